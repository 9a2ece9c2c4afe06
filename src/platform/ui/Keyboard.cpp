/*
 * Posts the keyboard's show and hide through the shared Application, using a frame built from the
 * main screen. HandOver objects raise a static counter, and while that counter is above zero
 * inputDidEnd keeps the keyboard up during a first-responder switch.
 */
#include "platform/ui/Keyboard.h"

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace sb {

Rect Keyboard::frame() {
    Rect screen = Screen::main().bounds();
    bool landscape = screen.width() > screen.height();
    // Pad heights are 352 in landscape and 264 in portrait; other idioms use 162 and 216. For
    // example, a 375×667 screen is portrait, so the height is 216 and the frame's y is 451.
    double height = Screen::main().idiom() == UserInterfaceIdiom::Pad ? (landscape ? 352 : 264) : (landscape ? 162 : 216);
    return {0, screen.height() - height, screen.width(), height};
}

bool Keyboard::isShown() { return Application::shared().isKeyboardShown(); }

void Keyboard::inputDidBegin() { Application::shared().keyboardWillShow(frame(), kAnimationDuration); }

void Keyboard::inputDidEnd() {
    if (handingOver_ > 0 || !isShown()) return;
    Application::shared().keyboardWillHide(kAnimationDuration);
}

Keyboard::HandOver::HandOver() { ++handingOver_; }
Keyboard::HandOver::~HandOver() { --handingOver_; }

}  // namespace sb
