#pragma once
#include <string>

#include "platform/audio/NodeRegistry.h"

// How a node's control input is bounded, placed on a slider and written out.
namespace nodecontrols {

// Within the range; a switch is at one end, a choice at its nearest named value, a whole-number
// input rounded; not a number gives the default.
float boundedValue(const sb::NodeControlPort& port, float value);
// 0 at the minimum to 1 at the maximum; on a log scale for a logarithmic input with a positive range.
double positionForValue(const sb::NodeControlPort& port, float value);
float valueForPosition(const sb::NodeControlPort& port, double position);
// "On"/"Off", the scale point's label, or the number with its unit.
std::string valueText(const sb::NodeControlPort& port, float value);
// "0 – 1 ms, default 0.5".
std::string rangeText(const sb::NodeControlPort& port);

}  // namespace nodecontrols
