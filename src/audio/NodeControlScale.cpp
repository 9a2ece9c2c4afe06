/*
 * Maps a control port's values between its range, a 0-to-1 slider position and display text.
 * boundedValue is the common step: positionForValue bounds before mapping and valueForPosition
 * bounds after, so a position always turns into a value the port accepts, such as a switch end or
 * a named point.
 */
#include "audio/NodeControlScale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using sb::NodeControlPort;

namespace nodecontrols {

namespace {

// A log mapping needs both ends positive and distinct; otherwise the callers fall back to linear.
bool onLogScale(const NodeControlPort& port) {
    return port.logarithmic && port.minimum > 0 && port.maximum > port.minimum;
}

std::string number(const NodeControlPort& port, float value) {
    if (port.integer || port.enumeration) return std::to_string(long(std::lround(value)));
    const double span = std::fabs(double(port.maximum) - double(port.minimum));
    const double magnitude = std::max(std::fabs(double(value)), span);
    // Decimals shrink as the magnitude grows, where magnitude is the larger of the value and the
    // span: on a 0–1 port, 0.5 gives magnitude 1 and prints "0.50"; on a 0–1000 port, 500 prints
    // "500".
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3;
    double v = value;
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;  // no "-0.00"
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string withUnit(const NodeControlPort& port, const std::string& text) {
    return port.unit.empty() ? text : text + " " + port.unit;
}

}  // namespace

float boundedValue(const NodeControlPort& port, float value) {
    if (std::isnan(value)) value = port.defaultValue;
    value = std::clamp(value, port.minimum, port.maximum);
    // A switch snaps to the nearer end; exactly the midpoint gives the minimum.
    if (port.toggled) return value > (port.minimum + port.maximum) / 2 ? port.maximum : port.minimum;
    if (port.enumeration && !port.scalePoints.empty()) {
        // The nearest named value; they need not be whole numbers.
        float best = port.scalePoints.front().first;
        for (const auto& [point, label] : port.scalePoints)
            if (std::fabs(point - value) < std::fabs(best - value)) best = point;
        return best;
    }
    // The second clamp keeps a rounded value in range when an end is not a whole number.
    if (port.integer || port.enumeration) value = std::clamp(std::round(value), port.minimum, port.maximum);
    return value;
}

double positionForValue(const NodeControlPort& port, float value) {
    const double v = boundedValue(port, value);
    // Example: on 20–20000, the value 632.5 gives log(31.6)/log(1000), about 0.5.
    if (onLogScale(port)) return std::log(v / port.minimum) / std::log(double(port.maximum) / port.minimum);
    const double span = double(port.maximum) - double(port.minimum);
    // A zero or inverted span puts every value at position 0.
    return span > 0 ? (v - port.minimum) / span : 0.0;
}

float valueForPosition(const NodeControlPort& port, double position) {
    position = std::clamp(std::isnan(position) ? 0.0 : position, 0.0, 1.0);
    double v;
    if (onLogScale(port)) v = port.minimum * std::pow(double(port.maximum) / port.minimum, position);
    else v = port.minimum + position * (double(port.maximum) - double(port.minimum));
    return boundedValue(port, float(v));
}

std::string valueText(const NodeControlPort& port, float value) {
    // Uses the same midpoint rule as boundedValue; otherwise a label is used only when the value
    // equals a scale point exactly.
    if (port.toggled) return value > (port.minimum + port.maximum) / 2 ? "On" : "Off";
    for (const auto& [point, label] : port.scalePoints)
        if (point == value) return label;
    return withUnit(port, number(port, value));
}

std::string rangeText(const NodeControlPort& port) {
    return withUnit(port, number(port, port.minimum) + " \u2013 " + number(port, port.maximum)) + ", default " +
           valueText(port, port.defaultValue);
}

}  // namespace nodecontrols
