#pragma once
#include <string>

namespace Utils {
// The tempo written in a name: "loop 96bpm.wav" and "drums_120-BPM.caf" give 96 and
// 120. Looks at the last path component without its extension; 0 when the name has
// no tempo or one outside 1-999.
float findBpmInString(const std::string& pathOrName);
}  // namespace Utils

// The rules of the Trim & Fade panel that need no screen: the tempo read from a
// file name, the snap time, the fade and selection texts and the nudge steps.
namespace TrimPanel {

// Tempi outside this range are not taken from a name or from the stored setting.
constexpr double kMinBpm = 1;
constexpr double kMaxBpm = 999;
constexpr double kDefaultBpm = 120;

// The same for the document, falling back to 120.
float guessBpm(const std::string& path);
// The tempo the panel opens with: the name's, else the stored one when it is within
// range, else 120.
double openingBpm(const std::string& path, double storedBpm);
// Seconds per beat; bpm outside 1-999 (or not a number) counts as 120.
double snapTimeForBpm(double bpm);

// The fade steppers' text: "OFF", "3 ms", "1.500 s".
std::string fadeTimeText(double seconds);
// "mm:ss.mmm", whole parts truncated toward zero.
std::string clockText(double seconds);
// The selection's length: the clock text, or with snap on "%g beats" of the length
// in beats (the clock text when the snap time is not above 0).
std::string lengthText(double start, double end, bool snap, double snapTime);

// The nudge buttons, left to right: title, step in milliseconds and help text.
struct NudgeStep {
    const char* title;
    int milliseconds;
    const char* text;
};
inline constexpr NudgeStep kNudgeSteps[6] = {
    {"<<<", -100, "-100 milliseconds"}, {"<<", -10, "-10 milliseconds"}, {"<", -1, "-1 milliseconds"},
    {">", 1, "+1 milliseconds"},        {">>", 10, "+10 milliseconds"},  {">>>", 100, "+100 milliseconds"},
};
// A start button's tag is -1 - i, an end button's i + 1; 0 for an unknown tag.
int nudgeMilliseconds(int tag);

}  // namespace TrimPanel
