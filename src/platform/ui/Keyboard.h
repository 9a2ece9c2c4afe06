#pragma once
#include "platform/graphics/Geometry.h"

namespace sb {

// The virtual keyboard text inputs raise. It is not drawn; it stands at the bottom
// of the screen so that screens can make room for it, and its appearance and
// disappearance are posted through the application's keyboard notifications
// (userInfo "frame" and "duration").
class Keyboard {
public:
    static constexpr double kAnimationDuration = 0.25;

    // Where the keyboard stands while shown, in screen points.
    static Rect frame();
    static bool isShown();

    // A text input that became first responder shows the keyboard.
    static void inputDidBegin();
    // A text input that resigned hides it, unless another text input is taking
    // over the first responder at that moment (the keyboard then stays).
    static void inputDidEnd();

    // Held while a text input becomes first responder, so that the resigning one
    // leaves the keyboard up.
    class HandOver {
    public:
        HandOver();
        ~HandOver();
        HandOver(const HandOver&) = delete;
        HandOver& operator=(const HandOver&) = delete;
    };

private:
    static inline int handingOver_ = 0;
};

}  // namespace sb
