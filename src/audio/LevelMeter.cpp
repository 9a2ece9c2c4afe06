/*
 * A view of two vertical meters, one per channel, showing average power as a striped green bar and
 * peak power as a 2-point marker, with dB labels and ticks beside them. A main run-loop timer
 * fires at kDisplayRate. Every kFrameInterval-th tick it polls the delegate, lets the levels rise
 * at once or fall by a fixed step, and asks for a redraw. layoutSubviews sets the meter frames and
 * rebuilds the labels and tick image that draw relies on.
 */
#include "audio/LevelMeter.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Screen.h"

using namespace sb;

namespace {

// Falls are in fractions of the bar height per update: a full average bar empties in 50 updates, a
// full peak in 100.
constexpr float kAverageFall = 0.02f;
constexpr float kPeakFall = 0.01f;

// Tick and label position of a level within a frame of top y0 and height h, on the half pixel.
float levelY(float y0, float h, float level) {
    // A higher level gives a smaller y, nearer the top. Adding 0.5 puts 1-point strokes on the
    // pixel centre.
    return 0.5f + roundHalfAwayF(y0 + h * (1.0f - (LevelMeter::kLowDb + level) / LevelMeter::kDbSpan));
}

// The bar's fill: green stripes two points high with a darker line between them.
const Image& greenStripe() {
    // Built once: a 1x3-point tile at scale 2, two bright rows over one dark row, repeated as the
    // bar's pattern.
    static const Image tile = Image::draw({1, 3}, 2.0, [](Context& ctx) {
        ctx.setFillColor(Color::rgba(0.25, 0.8, 0.25));
        ctx.fillRect({0, 0, 1, 2});
        ctx.setFillColor(Color::rgba(0.1, 0.4, 0.1));
        ctx.fillRect({0, 2, 1, 1});
    });
    return tile;
}

}  // namespace

LevelMeter::LevelMeter(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    setCornerRadius(4);
}

LevelMeter::~LevelMeter() { stopUpdating(); }

void LevelMeter::startUpdating() {
    if (displayLink_) return;
    frameCount_ = 0;
    std::weak_ptr<View> weak = weak_from_this();
    // The weak pointer lets a tick that outlives the view return before touching this.
    displayLink_ = RunLoop::main().scheduleTimer(1.0 / kDisplayRate, true, [this, weak](Timer&) {
        if (weak.expired()) return;
        if (++frameCount_ < kFrameInterval) return;
        frameCount_ = 0;
        updateLevels();
        setNeedsDisplay();
    });
}

void LevelMeter::stopUpdating() {
    if (displayLink_) displayLink_->invalidate();
    displayLink_.reset();
}

// With no delegate, average starts at zero and peak at the cached values, so the bars only fall. A
// mono source is shown on both bars. As an example, a current average of 0.5 with a new reading of
// 0.3 becomes 0.48, while a reading of 0.7 becomes 0.68.
void LevelMeter::updateLevels() {
    if (numberOfChannels_ < 1) return;
    std::array<float, 2> peak = cachedPeakPowerForChannel_;
    std::array<float, 2> avg{};
    if (auto d = delegate()) {
        peak[0] = fractionForLevel(d->peakPowerForChannel(0));
        avg[0] = fractionForLevel(d->averagePowerForChannel(0));
        if (numberOfChannels_ == 1) {
            peak[1] = peak[0];
            avg[1] = avg[0];
        } else {
            peak[1] = fractionForLevel(d->peakPowerForChannel(1));
            avg[1] = fractionForLevel(d->averagePowerForChannel(1));
        }
    }
    for (int c = 0; c < 2; ++c) {
        currentAveragePower_[c] = std::max(std::max(avg[c], currentAveragePower_[c]) - kAverageFall, 0.0f);
        currentPeakPower_[c] = std::max(std::max(peak[c], currentPeakPower_[c]) - kPeakFall, 0.0f);
    }
}

void LevelMeter::layoutSubviews() {
    const float W = float(bounds().width());
    const float H = float(bounds().height());
    // Both meters share the height inside the vertical borders. The right one mirrors the left
    // from the right edge, and each peak frame is its meter frame cut to 2 points high.
    const float h = H - 2 * meterVerticalBorder_;
    avgMeterFrame_[0] = Rect(meterHorizontalBorder_, meterVerticalBorder_, meterWidth_, h);
    avgMeterFrame_[1] = Rect(W - meterHorizontalBorder_ - meterWidth_, meterVerticalBorder_, meterWidth_, h);
    for (int c = 0; c < 2; ++c) {
        peakMeterFrame_[c] = avgMeterFrame_[c];
        peakMeterFrame_[c].size.height = 2;
    }

    for (auto& label : labels_) label->removeFromSuperview();
    labels_.clear();
    // Labels every 10 dB from -60 to 0 read as positive numbers, so -20 shows "20". Each is 20x10
    // points, centred on the view's middle and on its tick.
    for (int level = -60; level <= 0; level += 10) {
        const float y = levelY(meterVerticalBorder_, h, float(level));
        auto label = std::make_shared<Label>(Rect(W / 2 - 10, y - 5, 20, 10));
        label->setBackgroundColor(Color::clear());
        label->setTextColor(Color::whiteLevel(0.8));
        label->setFont(Font::boldSystem(12));
        label->setTextAlignment(TextAlignment::Center);
        label->setText(std::to_string(-level));
        addSubview(label);
        labels_.push_back(std::move(label));
    }

    // The tick image is redrawn at the new bounds and replaces the old one.
    if (ticksView_) ticksView_->removeFromSuperview();
    ticksView_ = std::make_shared<ImageView>(makeTicksImage());
    ticksView_->setFrame(bounds());
    addSubview(ticksView_);
}

Image LevelMeter::makeTicksImage() const {
    const Size size = bounds().size;
    if (size.width <= 0 || size.height <= 0) return {};
    // The frames are copied so the drawing closure does not read this. Ticks run every 2 dB from
    // -60 to +2 on both sides of each bar, leaving a 4-point gap, 14 long at multiples of 10 and 8
    // long otherwise. 0 dB is stroked again, longer and brighter.
    const auto frames = avgMeterFrame_;
    return Image::draw(size, Screen::main().scale(), [&frames](Context& ctx) {
        ctx.setLineWidth(1);
        auto strokes = [&ctx](const Rect& f, float y, double len) {
            const double x = f.origin.x, w = f.size.width;
            ctx.beginPath();
            ctx.moveTo(x - len, y);
            ctx.lineTo(x - 4, y);
            ctx.moveTo(x + w + 4, y);
            ctx.lineTo(x + w + len, y);
            ctx.strokePath();
        };
        for (const Rect& f : frames) {
            const float y0 = float(f.origin.y), h = float(f.size.height);
            ctx.setStrokeColor(Color::whiteLevel(0.4));
            for (int level = -60; level <= 2; level += 2)
                strokes(f, levelY(y0, h, float(level)), level % 10 == 0 ? 14 : 8);
            ctx.setStrokeColor(Color::whiteLevel(0.6));
            strokes(f, levelY(y0, h, 0), 20);
        }
    });
}

void LevelMeter::draw(Context& ctx, const Rect&) {
    if (numberOfChannels_ < 1) return;
    for (int c = 0; c < 2; ++c) {
        const Rect f = avgMeterFrame_[c];
        const double y0 = f.origin.y, h = f.size.height;
        ctx.setFillColor(Color::whiteLevel(0.1));
        ctx.fillRect(Rect(f.origin.x - 2, y0 - 2, f.size.width + 4, h + 4));

        // The bar top is clamped so it never rises above the frame, and a zero average puts it at
        // the bottom, so no bar is drawn.
        const double barTop = y0 + std::max(h * (1.0 - currentAveragePower_[c]), 0.0);
        if (barTop < y0 + h) ctx.fillRectWithPattern(Rect(f.origin.x, barTop, f.size.width, y0 + h - barTop), greenStripe());

        const bool over = currentPeakPower_[c] > kLowDb / kDbSpan;
        ctx.setFillColor(over ? Color::rgba(1, 0, 0) : Color::white());
        ctx.fillRect(Rect(peakMeterFrame_[c].origin.x, y0 + std::max(h * (1.0 - currentPeakPower_[c]), 0.0), 22, 2));
    }
}
