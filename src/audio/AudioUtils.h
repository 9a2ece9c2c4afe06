#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioStreamDescription.h"
#include "platform/foundation/FileSystem.h"
#include "shared/ConversionFormat.h"

// The audio-file side of Utils: the recording format table (0 WAVE, 1 AIFF, 2 CAF,
// 3 M4A AAC, 4 M4A ALAC) and the offline operations convert, normalise and trim.
// The operations are synchronous and meant for a background queue; each writes its
// own temporary file, so several may run at once.
namespace Utils {

// Called on the operation's thread: 0.0 once before the first chunk, then after every chunk.
using ProgressBlock = std::function<void(double)>;

const std::vector<std::string>& recFormatNames();
// The lookups trust their index: callers pass 0 to 4.
std::string fileExtensionForRecFormat(std::int32_t format);
sb::FourCC fileTypeForRecFormat(std::int32_t format);
// The AAC bit rate chosen when none is (0).
inline constexpr std::uint32_t kDefaultAACBitRate = 128000;
// The bit rate an AAC file of that rate and channel count is written with: below
// 40 kHz at most 4 bits per sample frame, halved for mono.
std::uint32_t aacEncodeBitRate(std::uint32_t bitRate, double sampleRate, std::uint32_t channels);
// Completes a description whose sample rate and channels are set; false (after a
// log line) when the codec cannot describe the format.
bool setupASBD(sb::AudioStreamDescription& asbd, std::int32_t format, std::uint32_t bits);
// Eight log lines, one per field.
void printASBD(const sb::AudioStreamDescription& asbd);

// Normalise's arithmetic. NaN and the infinities count as silence: they are left
// out of the peak and written as 0. The peak of n samples, starting from `peak`:
float peakOf(const float* s, std::size_t n, float peak = 0);
// The gain that brings a peak to full scale; 1 for silence.
double normalizingGain(float peak);
// Each sample times gain: in single precision, or in double where the gain is
// beyond float (the peak of a few least-positive floats).
void scaleSamples(float* s, std::size_t n, double gain);

// Where a finished file goes. AtDest: dest itself, by each operation's own rule.
// FreeName: the free name for dest ("%@(%d).%@"), chosen as the file is moved and never
// replacing anything, so a file that took the name while the operation ran is kept.
enum class Placing { AtDest, FreeName };

// The written file: dest, which is never replaced (an existing one fails), or its free
// name. nullopt on failure.
std::optional<std::filesystem::path> convert(const std::filesystem::path& src, const std::filesystem::path& dest,
                                             const ConversionFormat& format,
                                             const ProgressBlock& progressBlock = nullptr,
                                             Placing placing = Placing::AtDest);
// The largest sample magnitude of a file, found elsewhere (a waveform read that took
// in every sample), with the stamp (size, times, device, inode) the file had then.
struct KnownPeak {
    float peak = 0;
    sb::files::FileStamp stamp;
};
// The written file: dest (replaced when it exists), or, when the source's own type
// cannot be written, a 16-bit WAVE file named like dest with the extension "wav",
// under a free name. nullopt on failure. A known peak spares the reading pass that
// finds it, as long as the source still has the stamp it was found with.
std::optional<std::filesystem::path> normalize(const std::filesystem::path& src, const std::filesystem::path& dest,
                                               const ProgressBlock& progressBlock = nullptr,
                                               const std::optional<KnownPeak>& knownPeak = std::nullopt);
// Times in seconds; nullopt when the range does not lie inside the file. Result as
// for normalize, or with Placing::FreeName under the free name for dest (or for its
// ".wav" name). Every operation fails when the source ends before it was read whole.
std::optional<std::filesystem::path> trim(const std::filesystem::path& src, const std::filesystem::path& dest,
                                          double start, double end, double fadeIn, double fadeOut,
                                          const ProgressBlock& progressBlock = nullptr,
                                          Placing placing = Placing::AtDest);

}  // namespace Utils
