#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioStreamDescription.h"

namespace sbtest {

// Interleaved float samples with their rate and channel count.
struct Audio {
    double rate = 44100;
    int channels = 2;
    std::vector<float> samples;
    std::int64_t frames() const { return channels ? std::int64_t(samples.size()) / channels : 0; }
    float at(std::int64_t frame, int channel) const { return samples[std::size_t(frame * channels + channel)]; }
};

// A sine per channel (channel c at freq * (c + 1)), amplitude `amp`.
Audio sine(std::int64_t frames, int channels = 2, double rate = 44100, double freq = 441, float amp = 0.5f);

// Noise in an envelope of 16 steps, made by integer steps and exact float
// operations: the same samples on every machine. seed picks the sequence.
Audio noise(std::int64_t frames, int channels = 2, double rate = 44100, std::uint32_t seed = 1);
// FNV-1a over the samples' bit patterns: equal only for bit-identical audio.
std::uint64_t bitsHash(const float* samples, std::size_t count, std::uint64_t hash = 14695981039346656037ull);

// Integer linear PCM in the file type's byte order (float when bits is 32 and floatSamples).
sb::AudioStreamDescription pcmFormat(sb::FourCC fileType, double rate, int channels, int bits, bool floatSamples = false);

// Writes the samples through our own writer; throws on failure.
void writeFile(const std::filesystem::path& path, sb::FourCC fileType, const sb::AudioStreamDescription& fileFormat,
               const Audio& audio);
void writeWav(const std::filesystem::path& path, const Audio& audio, int bits = 16);
// MP3 through FFmpeg's LAME encoder (constant bit rate).
void writeMp3(const std::filesystem::path& path, const Audio& audio, int bitRate = 128000);

// The whole file as interleaved float at its own rate and channel count; nullopt when it cannot be read.
std::optional<Audio> readFile(const std::filesystem::path& path);

// Runs a program from PATH with fixed arguments (no shell); answers its exit status
// and standard output. nullopt when it could not be started.
struct ToolRun {
    int status = -1;
    std::string out;
};
std::optional<ToolRun> runTool(const std::vector<std::string>& argv);
bool toolAvailable(const std::string& name);

}  // namespace sbtest
