/*
 * Holds the screen-free rules of the Trim & Fade panel. A tempo is read from digits before "bpm"
 * in a file name, is checked against the 1 to 999 range, and becomes a snap time in seconds per
 * beat. The panel's fade, clock, length and nudge texts and values are formatted or looked up
 * here. Utils::findBpmInString shares the name parsing but gives 0 instead of the 120 default.
 */
#include "document/TrimPanel.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <regex>

#include "platform/foundation/Paths.h"

namespace TrimPanel {

// NaN and infinity fail isfinite, so they count as out of range like 0 or 1000.
static bool inRange(double bpm) { return std::isfinite(bpm) && bpm >= kMinBpm && bpm <= kMaxBpm; }

// The digits before "bpm" in the name without its extension, as a number; 0 when
// there are none. Digits too many for a double give infinity, which no range takes.
static double bpmInName(const std::string& path, const std::regex& pattern) {
    // Only the last component without its extension is searched: "/a/loop 96bpm.wav" becomes "loop
    // 96bpm".
    const std::string name = sb::deletingPathExtension(sb::lastPathComponent(path));
    std::smatch m;
    // regex_search takes the first match in the name, so "96bpm 120bpm" gives 96.
    if (!std::regex_search(name, m, pattern)) return 0;
    const std::string digits = m[1].str();
    double value = 0;
    // The capture group holds only digits, so from_chars either parses it or overflows.
    const auto ec = std::from_chars(digits.data(), digits.data() + digits.size(), value).ec;
    // HUGE_VAL is returned on overflow because inRange rejects it, so the caller falls back to its
    // own default.
    if (ec == std::errc::result_out_of_range) return HUGE_VAL;
    return ec == std::errc() ? value : 0;
}

float guessBpm(const std::string& path) {
    // Static, so the pattern is compiled once on first use; icase also accepts "BPM" and "Bpm".
    static const std::regex pattern("([0-9]+)[-_ ]?bpm", std::regex::icase);
    const double bpm = bpmInName(path, pattern);
    // For example "beat 96bpm" gives 96, while "beat 2000bpm" or a name with no tempo gives 120.
    return inRange(bpm) ? static_cast<float>(bpm) : static_cast<float>(kDefaultBpm);
}

double openingBpm(const std::string& path, double storedBpm) {
    // A tempo in the name wins over the stored setting; findBpmInString returns 0 when there is
    // none.
    if (const float named = Utils::findBpmInString(path); named > 0) return named;
    // The setting is a 32-bit float.
    const double stored = static_cast<float>(storedBpm);
    // For example, a stored 0 or 1500 is out of range and falls through to guessBpm.
    if (inRange(stored)) return stored;
    return guessBpm(path);
}

// 120 bpm gives 0.5 seconds per beat; an out-of-range tempo also snaps at 0.5 s.
double snapTimeForBpm(double bpm) { return 60.0 / (inRange(bpm) ? bpm : kDefaultBpm); }

// Exactly 0 shows "OFF" and never "0 ms".
std::string fadeTimeText(double seconds) {
    if (seconds == 0) return "OFF";
    char buf[64];
    // Below one second the text is in whole milliseconds, so 0.0034 gives "3 ms"; from one second
    // up it is seconds to three places, so 1.5 gives "1.500 s".
    if (seconds < 1) std::snprintf(buf, sizeof buf, "%.0f ms", seconds * 1000);
    else std::snprintf(buf, sizeof buf, "%.3f s", seconds);
    return buf;
}

// For example 75.25 seconds gives "01:15.250"; minutes are not wrapped into hours.
std::string clockText(double seconds) {
    // NaN, infinite and negative times show as "00:00.000".
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The cap keeps the cast to long long within range.
    seconds = std::min(seconds, 1e9);
    const auto whole = static_cast<long long>(seconds);
    // The milliseconds are truncated, not rounded.
    const int millis = static_cast<int>((seconds - std::trunc(seconds)) * 1000);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02d.%03d", whole / 60, static_cast<int>(whole % 60), millis);
    return buf;
}

// With snap on, a 2-second selection at 0.5 s per beat gives "4 beats"; %g drops a zero fraction
// and shows a partial beat as a decimal.
std::string lengthText(double start, double end, bool snap, double snapTime) {
    const double length = end - start;
    // A snap time that is not above 0, or is NaN, falls back to the clock text instead of dividing
    // by it.
    if (!snap || !(snapTime > 0)) return clockText(length);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g beats", length / snapTime);
    return buf;
}

// Both the start buttons (tag -1 to -6) and the end buttons (tag 1 to 6) map to the same button
// index, so tag -1 and tag 1 both give -100 and tag 4 gives +1.
int nudgeMilliseconds(int tag) {
    if (tag <= -1 && tag >= -6) return kNudgeSteps[-tag - 1].milliseconds;
    if (tag >= 1 && tag <= 6) return kNudgeSteps[tag - 1].milliseconds;
    return 0;
}

}  // namespace TrimPanel

// Shares bpmInName with guessBpm, but its pattern differs and a missing or out-of-range tempo
// gives 0 instead of 120, which is how openingBpm tells that the name has no tempo.
float Utils::findBpmInString(const std::string& pathOrName) {
    static const std::regex pattern("([0-9]+([0-9]+)?)[-_ ]?bpm", std::regex::icase);
    const double bpm = TrimPanel::bpmInName(pathOrName, pattern);
    return TrimPanel::inRange(bpm) ? static_cast<float>(bpm) : 0.0f;
}
