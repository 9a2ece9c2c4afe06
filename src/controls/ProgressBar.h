#pragma once
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

// The progress box's bar: a rounded grey trough filled from the left with the
// "progress_texture" pattern; while running the pattern moves one point every
// 0.06 s.
class ProgressBar : public sb::View {
public:
    explicit ProgressBar(const sb::Rect& frame = {});
    ~ProgressBar() override;
    std::string className() const override { return "ProgressBar"; }

    // Starts the moving pattern unless it already runs; fades the bar in.
    void start();
    // Stops the pattern and shows the bar full and dimmed.
    void stop();
    bool isRunning() const { return timer_ != nullptr; }

    double progress() const { return progress_; }
    // The filled fraction, kept within 0 to 1 (not a number counts as 0).
    void setProgress(double progress);
    double phase() const { return phase_; }
    // The timer's step: the phase runs 0, 11, 10, ..., 1, 0.
    void updatePhase();
    const std::shared_ptr<sb::Timer>& timer() const { return timer_; }

    // Width of the filled part in points.
    double filledWidth() const;
    void draw(sb::Context& ctx, const sb::Rect& rect) override;

    static constexpr double kPhaseInterval = 0.06;
    static constexpr double kFadeDuration = 0.3;

private:
    double phase_ = 0;
    double progress_ = 1.0;
    std::shared_ptr<sb::Timer> timer_;
    sb::Image texture_;
};
