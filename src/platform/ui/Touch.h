#pragma once
#include <string>

#include "platform/graphics/Geometry.h"

namespace sb {

class View;
class Window;

// One finger (the desktop host's mouse is one finger). Locations are kept in
// window coordinates and converted on request.
struct Touch {
    enum class Phase { Began, Moved, Stationary, Ended, Cancelled };
    Phase phase = Phase::Began;
    Point windowLocation;
    Point previousWindowLocation;
    double timestamp = 0;  // run-loop clock seconds
    int tapCount = 1;
    View* view = nullptr;  // the view the touch began in
    Window* window = nullptr;

    Point locationIn(const View* v) const;
    Point previousLocationIn(const View* v) const;
};

// A key press from the keyboard. key names: "Return", "Escape", "Backspace",
// "Delete", "Tab", "Left", "Right", "Up", "Down", "Home", "End", or the character.
struct KeyEvent {
    std::string key;
    std::string text;  // the text the key types, if any
    bool shift = false;
    bool control = false;
    bool alt = false;
};

}  // namespace sb
