#pragma once
#include <optional>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

namespace sb {

// Font and colour of bar texts; what is not set comes from the bar's defaults.
struct TextAttributes {
    std::optional<Font> font;
    std::optional<Color> color;
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

// Black bars default to light text on a dark background.
enum class BarStyle { Default, Black };

// The look of a navigation bar in one of its states (standard, compact, scroll edge).
struct NavigationBarAppearance {
    bool opaqueBackground = true;
    std::optional<Color> backgroundColor;
    TextAttributes titleTextAttributes;
    TextAttributes buttonTextAttributes;
    TextAttributes doneButtonTextAttributes;
    friend bool operator==(const NavigationBarAppearance&, const NavigationBarAppearance&) = default;
};

}  // namespace sb
