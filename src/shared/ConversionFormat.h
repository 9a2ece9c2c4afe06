#pragma once
#include <cstdint>

// A conversion target chosen in the conversion dialog: recording format index
// (0 WAVE, 1 AIFF, 2 CAF, 3 M4A AAC, 4 M4A ALAC), channels, which side a stereo
// source keeps when it becomes mono, bit depth, sample rate and AAC bit rate.
struct ConversionFormat {
    std::int32_t format = 0;
    std::int32_t channels = 2;
    std::int32_t stereomono = 0;  // 0 mix, 1 left, 2 right
    std::uint32_t bits = 16;
    std::int64_t samplerate = 44100;
    std::uint32_t bitrate = 128000;  // bit/s; 0 means 128000

    bool operator==(const ConversionFormat&) const = default;
};
