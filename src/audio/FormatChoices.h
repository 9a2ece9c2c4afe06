#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/ui/SegmentedControl.h"

// The values behind the segments of the recording and conversion format controls.
namespace formatchoices {

inline constexpr std::array<std::int64_t, 2> kChannels = {2, 1};
inline constexpr std::array<std::int64_t, 3> kBits = {16, 24, 32};
inline constexpr std::array<std::int64_t, 6> kBitRates = {96000, 128000, 160000, 192000, 256000, 320000};
inline constexpr std::array<std::int64_t, 6> kSampleRates = {96000, 48000, 44100, 22050, 11025, 8000};

// The segment that stands for `value`, or no segment.
template <std::size_t N>
int segmentOf(const std::array<std::int64_t, N>& table, std::int64_t value) {
    auto it = std::find(table.begin(), table.end(), value);
    return it == table.end() ? sb::SegmentedControl::kNoSegment : int(it - table.begin());
}

// The value a segment stands for; none for no segment.
template <std::size_t N>
std::optional<std::int64_t> valueOf(const std::array<std::int64_t, N>& table, int segment) {
    if (segment < 0 || segment >= int(N)) return std::nullopt;
    return table[std::size_t(segment)];
}

}  // namespace formatchoices
