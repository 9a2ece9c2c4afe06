/*
 * Runs view property animations against the main run loop's clock. runBlock pushes a group onto
 * blocks_ while the caller's changes run, so those changes can find it through currentGroup and
 * register their view with track. A group that collected views moves to running_, and a repeating
 * timer starts. Each tick finishes the groups past their end, which strips their animations from
 * the views and runs the completions, then redraws every window. In between, progress and
 * interpolate turn a time into the value that is drawn.
 */
#include "platform/ui/Animator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace sb {

namespace {

// Bits 4 and 5 hold the timing curve and bits 8 to 10 the transition kind, matching the
// AnimationOptions layout.
constexpr unsigned kCurveMask = 3u << 4;
constexpr unsigned kTransitionMask = 7u << 8;

// x(t) of a cubic Bézier from (0,0) to (1,1) with control points (x1,y1), (x2,y2):
// solve for the parameter with Newton steps (bisection as the fallback), answer y.
double bezier(double x, double x1, double y1, double x2, double y2) {
    auto coord = [](double t, double p1, double p2) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    auto slope = [](double t, double p1, double p2) {
        double u = 1 - t;
        return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
    };
    // Newton steps from t = x, at most 8. For example, ease in-out at x = 0.5 meets the tolerance
    // at once, since coord(0.5, 0.42, 0.58) = 0.5, and answers y = 0.5. A near-flat slope ends
    // Newton early and falls back to bisection.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double err = coord(t, x1, x2) - x;
        if (std::abs(err) < 1e-7) return coord(t, y1, y2);
        double d = slope(t, x1, x2);
        if (std::abs(d) < 1e-6) break;
        t -= err / d;
    }
    // Bisection narrows [lo, hi] around the parameter whose x matches, with at most 40 halvings;
    // it starts from t = x rather than the midpoint.
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 40; ++i) {
        double v = coord(t, x1, x2);
        if (std::abs(v - x) < 1e-7) break;
        if (v < x) lo = t;
        else hi = t;
        t = (lo + hi) / 2;
    }
    return coord(t, y1, y2);
}

// A damped spring that settles within the duration: 1 - envelope * oscillation.
double springValue(double elapsed, double duration, double damping, double v0) {
    // The floor keeps zeta * duration away from zero in the division below.
    double zeta = std::max(damping, 0.01);
    if (zeta < 1.0) {
        // This omega makes the envelope exp(-zeta*omega*t) reach 1/1000 exactly at t = duration,
        // so the spring is within 0.1% when progress() snaps to 1.
        double omega = std::log(1000.0) / (zeta * duration);
        double wd = omega * std::sqrt(1 - zeta * zeta);
        double decay = std::exp(-zeta * omega * elapsed);
        return 1 - decay * (std::cos(wd * elapsed) + (zeta * omega - v0) / wd * std::sin(wd * elapsed));
    }
    double omega = 9.23 / duration;  // (1 + wT) e^(-wT) = 0.001
    // This is the critically damped form used for zeta >= 1. The factor 9.23 comes from 10.23 *
    // e^-9.23 ≈ 0.001, and at elapsed 0 the value is 0 for any v0.
    return 1 - std::exp(-omega * elapsed) * (1 + (omega - v0) * elapsed);
}

template <class T>
T lerp(const T& a, const T& b, double p) {
    return a + (b - a) * p;
}

}  // namespace

double AnimationGroup::progress(double t) const {
    // A zero or negative duration counts as done, and the delay before start shows no movement. At
    // or after the end the result is exactly 1, so a spring lands on the model value whatever
    // overshoot remains.
    if (duration <= 0) return 1;
    double elapsed = t - start;
    if (elapsed <= 0) return 0;
    if (elapsed >= duration) return 1;
    if (spring) return springValue(elapsed, duration, damping, initialVelocity);
    double x = elapsed / duration;
    // Only the curve bits count. Ease in-out is 0 and is handled by default, like any unlisted
    // value.
    switch (curve & kCurveMask) {
        case AnimationOptionCurveLinear: return x;
        case AnimationOptionCurveEaseIn: return bezier(x, 0.42, 0, 1, 1);
        case AnimationOptionCurveEaseOut: return bezier(x, 0, 0, 0.58, 1);
        default: return bezier(x, 0.42, 0, 0.58, 1);
    }
}

Animator& Animator::shared() {
    static Animator a;
    return a;
}

double Animator::now() const { return RunLoop::main().now(); }

AnimationValue Animator::interpolate(const AnimationValue& from, const AnimationValue& to, double p) {
    // Values of different kinds can't be blended, so the end value shows at once.
    if (from.index() != to.index()) return to;
    return std::visit(
        [&](const auto& f) -> AnimationValue {
            using T = std::decay_t<decltype(f)>;
            const T& t = std::get<T>(to);
            if constexpr (std::is_same_v<T, double>) {
                return lerp(f, t, p);
            } else if constexpr (std::is_same_v<T, Point>) {
                return Point{lerp(f.x, t.x, p), lerp(f.y, t.y, p)};
            } else if constexpr (std::is_same_v<T, Rect>) {
                return Rect{lerp(f.origin.x, t.origin.x, p), lerp(f.origin.y, t.origin.y, p),
                            lerp(f.size.width, t.size.width, p), lerp(f.size.height, t.size.height, p)};
            } else if constexpr (std::is_same_v<T, AffineTransform>) {
                return AffineTransform{lerp(f.a, t.a, p), lerp(f.b, t.b, p),   lerp(f.c, t.c, p),
                                       lerp(f.d, t.d, p), lerp(f.tx, t.tx, p), lerp(f.ty, t.ty, p)};
            } else {
                // Color is the remaining alternative and blends itself.
                return f.interpolate(t, p);
            }
        },
        from);
}

std::shared_ptr<AnimationGroup> Animator::currentGroup() const {
    // Inside performWithoutAnimation every change is immediate, even within a block.
    if (suppressed_ > 0 || blocks_.empty()) return nullptr;
    return blocks_.back();
}

void Animator::track(const std::shared_ptr<AnimationGroup>& group, const std::shared_ptr<View>& view) {
    // Comparing locked weak pointers keeps each view once per group; an expired entry matches
    // nothing.
    for (const auto& w : group->views)
        if (w.lock() == view) return;
    group->views.push_back(view);
}

void Animator::runBlock(double duration, double delay, unsigned options, bool spring, double damping,
                        double velocity, const std::function<void()>& animations,
                        std::function<void(bool)> completion) {
    auto postCompletion = [](std::function<void(bool)> c) {
        if (c) RunLoop::main().post([c = std::move(c)] { c(true); });
    };
    // The shortcut applies only outside other blocks. A nested zero-duration block still gets a
    // group and inherits the outer timing below.
    if (duration <= 0 && delay <= 0 && blocks_.empty()) {
        if (animations) animations();
        postCompletion(std::move(completion));
        return;
    }
    auto g = std::make_shared<AnimationGroup>();
    // A negative delay or duration counts as zero.
    g->start = now() + std::max(0.0, delay);
    g->duration = std::max(0.0, duration);
    g->curve = options & kCurveMask;
    g->spring = spring;
    g->damping = damping;
    g->initialVelocity = velocity;
    if (!blocks_.empty()) {
        const AnimationGroup& outer = *blocks_.back();
        // For example, a 0.1 s block nested in a 0.3 s block that starts at time 5 runs from 5 for
        // 0.3 s unless it sets OverrideInheritedDuration. The curve and spring settings are
        // inherited separately.
        if (!(options & AnimationOptionOverrideInheritedDuration)) {
            g->start = outer.start;
            g->duration = outer.duration;
        }
        if (!(options & AnimationOptionOverrideInheritedCurve)) {
            g->curve = outer.curve;
            g->spring = outer.spring;
            g->damping = outer.damping;
            g->initialVelocity = outer.initialVelocity;
        }
    }
    g->completion = std::move(completion);
    blocks_.push_back(g);
    // The group is current only while animations runs; popping it right after sends later changes
    // to the enclosing block, if any.
    if (animations) animations();
    blocks_.pop_back();
    if (g->views.empty()) {
        // Nothing moved: the platform reports completion on the next turn of the loop.
        postCompletion(std::move(g->completion));
        return;
    }
    start(g);
}

void Animator::runTransition(const std::shared_ptr<View>& view, double duration, unsigned options,
                             const std::function<void()>& animations, std::function<void(bool)> completion) {
    unsigned kind = options & kTransitionMask;
    // Without a view, a duration or a kind, the changes apply at once, and the completion still
    // comes on the next loop turn, always with true.
    if (!view || duration <= 0 || kind == AnimationOptionTransitionNone) {
        performWithoutAnimation([&] {
            if (animations) animations();
        });
        if (completion) RunLoop::main().post([c = std::move(completion)] { c(true); });
        return;
    }
    // The snapshot is taken before the changes so the transition can show the old picture giving
    // way to the new content.
    Image before = view->snapshot(Screen::main().scale());
    // The changes run unanimated so they don't join an enclosing block; only the transition
    // animates the view.
    performWithoutAnimation([&] {
        if (animations) animations();
    });
    auto g = std::make_shared<AnimationGroup>();
    g->start = now();
    g->duration = duration;
    g->curve = options & kCurveMask;
    g->completion = std::move(completion);
    g->views.push_back(view);
    view->transition_ = ViewTransition{before, kind, g};
    start(g);
}

void Animator::performWithoutAnimation(const std::function<void()>& fn) {
    // A counter rather than a flag lets these calls nest, and the catch restores it when fn
    // throws.
    ++suppressed_;
    try {
        fn();
    } catch (...) {
        --suppressed_;
        throw;
    }
    --suppressed_;
}

void Animator::start(const std::shared_ptr<AnimationGroup>& group) {
    running_.push_back(group);
    markWindowsDirty();
    // The loop may have dropped the timer (a test switching clocks discards pending work).
    if (!timer_ || !timer_->isValid())
        timer_ = RunLoop::main().scheduleTimer(1.0 / 60.0, true, [this](Timer&) { tick(); });
}

void Animator::tick() {
    double t = now();
    // Due groups are gathered first because finish erases from running_, which would upset a loop
    // over it.
    std::vector<std::shared_ptr<AnimationGroup>> due;
    for (const auto& g : running_)
        if (t >= g->start + g->duration) due.push_back(g);
    for (const auto& g : due) finish(g, true);
    // Windows redraw every tick so presentation values follow the clock even when nothing
    // finished.
    markWindowsDirty();
    if (running_.empty() && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void Animator::finish(const std::shared_ptr<AnimationGroup>& group, bool finished) {
    // The flag makes finish idempotent, so a group reached from both tick and finishAll ends only
    // once.
    if (group->finished) return;
    group->finished = true;
    std::erase(running_, group);
    for (const auto& w : group->views) {
        auto v = w.lock();
        if (!v) continue;
        // Dropping the group's animations and transition makes each live view draw its model
        // value.
        std::erase_if(v->animations_, [&](const PropertyAnimation& a) { return a.group == group; });
        if (v->transition_ && v->transition_->group == group) v->transition_.reset();
        v->setNeedsDisplay();
    }
    if (group->completion) {
        // The completion is moved out before the call so it runs at most once, even if it starts
        // new animations.
        auto c = std::move(group->completion);
        c(finished);
    }
}

void Animator::finishAll() {
    // Completions may start new animations; those finish too, within reason.
    for (int round = 0; round < 100 && !running_.empty(); ++round) {
        // The loop walks a copy because finish edits running_. The 100-round cap stops completions
        // that keep starting animations from looping forever.
        auto all = running_;
        for (const auto& g : all) finish(g, true);
    }
    if (running_.empty() && timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

void Animator::markWindowsDirty() {
    for (Window* w : Application::shared().windows()) w->setNeedsDisplay();
}

}  // namespace sb
