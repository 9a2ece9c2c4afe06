/*
 * Draws the filled part of the bar as a pattern that a repeating run-loop timer shifts by one
 * point per tick. start() and stop() own that timer, while setProgress and updatePhase only store
 * state and ask for a redraw.
 */
#include "controls/ProgressBar.h"

#include <algorithm>
#include <cmath>

using namespace sb;

ProgressBar::ProgressBar(const Rect& frame) : View(frame), texture_(Image::named("progress_texture")) {
    setCornerRadius(2);
    setClipsToBounds(true);
    setBackgroundColor(Color::whiteLevel(0.25));
}

ProgressBar::~ProgressBar() {
    if (timer_) timer_->invalidate();
}

void ProgressBar::start() {
    if (timer_) return;
    View::animate(kFadeDuration, [this] { setAlpha(1.0); });
    std::weak_ptr<View> weak = weak_from_this();
    // The timer holds only a weak reference, so it never keeps the bar alive, and it invalidates
    // itself once the bar is gone.
    timer_ = RunLoop::main().scheduleTimer(kPhaseInterval, true, [weak](Timer& t) {
        if (auto self = weak.lock()) static_cast<ProgressBar&>(*self).updatePhase();
        else t.invalidate();
    });
}

void ProgressBar::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    progress_ = 1.0;
    setNeedsDisplay();
    View::animate(kFadeDuration, [this] { setAlpha(0.2); });
}

void ProgressBar::setProgress(double progress) {
    progress_ = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
    setNeedsDisplay();
}

void ProgressBar::updatePhase() {
    phase_ -= 1;
    // Counting down from 0 wraps to 11, so the pattern cycles through 12 offsets.
    if (phase_ < 0) phase_ = 11;
    setNeedsDisplay();
}

double ProgressBar::filledWidth() const { return roundHalfAway(bounds().width() * progress_); }

void ProgressBar::draw(Context& ctx, const Rect& rect) {
    double w = filledWidth();
    // Nothing is drawn when the width rounds to zero or the image failed to load.
    if (w <= 0 || !texture_) return;
    ctx.save();
    // The pattern's phase shifts the tiles, not the filled rectangle.
    ctx.translate(phase_, 0);
    ctx.fillRectWithPattern({-phase_, 0, w, bounds().height()}, texture_);
    ctx.restore();
}
