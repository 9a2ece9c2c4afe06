#pragma once
#include <array>
#include <memory>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace sb {
class Timer;
}

// Where a level meter reads its levels: 19 times log10 of an amplitude, per channel 0 or 1.
class LevelMeterDelegate {
public:
    virtual ~LevelMeterDelegate() = default;
    virtual float peakPowerForChannel(int channel) const = 0;
    virtual float averagePowerForChannel(int channel) const = 0;
};

// Two vertical bars with a peak line each, on a scale from -60 to +3 with tick
// marks and labels between them. While updating it polls its delegate on every
// second display frame; the bars follow a rise at once and fall a little per frame.
class LevelMeter : public sb::View {
public:
    static constexpr double kDisplayRate = 60;
    static constexpr int kFrameInterval = 2;
    static constexpr float kLowDb = 60;
    static constexpr float kDbSpan = 63;

    explicit LevelMeter(const sb::Rect& frame = {});
    ~LevelMeter() override;
    std::string className() const override { return "LevelMeter"; }

    int numberOfChannels() const { return numberOfChannels_; }
    void setNumberOfChannels(int n) { numberOfChannels_ = n; }
    std::shared_ptr<LevelMeterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LevelMeterDelegate> d) { delegate_ = std::move(d); }

    // Display frames on the main run loop's clock; every second one reads the levels and redraws.
    void startUpdating();
    void stopUpdating();
    bool isUpdating() const { return static_cast<bool>(displayLink_); }

    // The fraction of the bar height that a level takes.
    static float fractionForLevel(float level) { return (level + kLowDb) / kDbSpan; }
    // Reads the delegate's levels into the shown ones (what each redraw of the running meter does).
    void updateLevels();
    float currentAveragePower(int channel) const { return currentAveragePower_[channel & 1]; }
    float currentPeakPower(int channel) const { return currentPeakPower_[channel & 1]; }

    sb::Rect avgMeterFrame(int channel) const { return avgMeterFrame_[channel & 1]; }
    sb::Rect peakMeterFrame(int channel) const { return peakMeterFrame_[channel & 1]; }
    const std::vector<std::shared_ptr<sb::Label>>& labels() const { return labels_; }
    sb::Image makeTicksImage() const;

    void layoutSubviews() override;
    void draw(sb::Context& ctx, const sb::Rect& rect) override;

private:
    std::array<float, 2> cachedPeakPowerForChannel_{};
    std::array<sb::Rect, 2> avgMeterFrame_{};
    std::array<sb::Rect, 2> peakMeterFrame_{};
    float meterWidth_ = 22;
    float meterHorizontalBorder_ = 36;
    float meterVerticalBorder_ = 20;
    std::vector<std::shared_ptr<sb::Label>> labels_;
    std::array<float, 2> currentAveragePower_{};
    std::array<float, 2> currentPeakPower_{};
    std::shared_ptr<sb::Timer> displayLink_;
    int frameCount_ = 0;
    std::shared_ptr<sb::ImageView> ticksView_;
    int numberOfChannels_ = 0;
    std::weak_ptr<LevelMeterDelegate> delegate_;
};
