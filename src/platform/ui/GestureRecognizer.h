#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/Touch.h"

namespace sb {

class View;
class Window;

// Recognizes a gesture from the touches of its view (and the view's subviews).
// Touches reach recognizers before the touched view; a recognizer that recognizes
// cancels the view's touches when cancelsTouchesInView is set (the default).
class GestureRecognizer {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    using Action = std::function<void(GestureRecognizer&)>;

    GestureRecognizer() = default;
    explicit GestureRecognizer(Action action) { addTarget(std::move(action)); }
    virtual ~GestureRecognizer() = default;
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    virtual const char* className() const { return "GestureRecognizer"; }

    void addTarget(Action action) { actions_.push_back(std::move(action)); }
    void removeAllTargets() { actions_.clear(); }

    State state() const { return state_; }
    View* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    // Disabling cancels a gesture in progress.
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
    // The touched view gets its touchesBegan only once this recognizer has failed.
    bool delaysTouchesBegan() const { return delaysTouchesBegan_; }
    void setDelaysTouchesBegan(bool d) { delaysTouchesBegan_ = d; }
    // Asked before the recognizer leaves the possible state; false makes it fail.
    std::function<bool(GestureRecognizer&)> shouldBegin;

    // Location of the current (or last) touch in a view's coordinates (nullptr: window).
    Point locationInView(const View* v) const;

    // Fed by the window.
    virtual void touchesBegan(const Touch& t) { lastTouch_ = t; }
    virtual void touchesMoved(const Touch& t) { lastTouch_ = t; }
    virtual void touchesEnded(const Touch& t) { lastTouch_ = t; }
    virtual void touchesCancelled(const Touch& t);
    // Back to Possible after a gesture ended, failed or was cancelled.
    virtual void reset();

    bool isActive() const { return state_ == State::Began || state_ == State::Changed; }
    bool hasRecognized() const { return state_ == State::Began || state_ == State::Changed || state_ == State::Ended; }
    bool isFinished() const {
        return state_ == State::Ended || state_ == State::Cancelled || state_ == State::Failed;
    }

protected:
    // Moves to a state: asks shouldBegin (and the touched view) when leaving Possible,
    // runs the actions for Began/Changed/Ended/Cancelled and tells the window.
    void setState(State s);
    const Touch& lastTouch() const { return lastTouch_; }

private:
    friend class View;
    friend class Window;
    void attach(View* v) { view_ = v; }

    State state_ = State::Possible;
    View* view_ = nullptr;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    bool delaysTouchesBegan_ = false;
    std::vector<Action> actions_;
    Touch lastTouch_;
    // Set by the window while a touch is tracked.
    Window* tracker_ = nullptr;
};

}  // namespace sb
