#pragma once
#include <optional>
#include <string>

namespace sb {

// An RGBA colour with components from 0 to 1 (not premultiplied).
struct Color {
    double r = 0, g = 0, b = 0, a = 0;

    static Color rgba(double r, double g, double b, double a = 1.0) { return {r, g, b, a}; }
    // A grey level with alpha, as the platform's white-level colours.
    static Color whiteLevel(double white, double alpha = 1.0) { return {white, white, white, alpha}; }
    // Hue, saturation and brightness from 0 to 1.
    static Color hsb(double hue, double saturation, double brightness, double alpha = 1.0);

    // The platform's named colours.
    static Color black() { return whiteLevel(0); }
    static Color white() { return whiteLevel(1); }
    static Color clear() { return whiteLevel(0, 0); }
    static Color gray() { return whiteLevel(0.5); }
    static Color darkGray() { return whiteLevel(1.0 / 3.0); }
    static Color lightGray() { return whiteLevel(2.0 / 3.0); }
    static Color red() { return {1, 0, 0, 1}; }
    static Color green() { return {0, 1, 0, 1}; }
    static Color blue() { return {0, 0, 1, 1}; }
    static Color cyan() { return {0, 1, 1, 1}; }
    static Color magenta() { return {1, 0, 1, 1}; }
    static Color yellow() { return {1, 1, 0, 1}; }
    static Color orange() { return {1, 0.5, 0, 1}; }
    static Color purple() { return {0.5, 0, 0.5, 1}; }
    static Color brown() { return {0.6, 0.4, 0.2, 1}; }

    Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
    bool isClear() const { return a <= 0; }
    friend bool operator==(const Color&, const Color&) = default;

    struct HSB {
        double hue, saturation, brightness, alpha;
    };
    HSB toHSB() const;
    // Linear mix: t = 0 gives this colour, 1 gives `to`.
    Color interpolate(const Color& to, double t) const;
    // Within `tolerance` on every component.
    bool near(const Color& o, double tolerance = 0.02) const;
    // "rgba(r, g, b, a)" with components 0-255 and alpha 0-1, for diagnostics and tree dumps.
    std::string toString() const;
};

}  // namespace sb
