// Normalise's arithmetic on any samples (the bytes as floats, NaN and the
// infinities among them): the peak is finite and the largest finite magnitude,
// found the same in parts, and the scaled samples are finite, at most full scale
// (give or take the rounding of the gain), with every non-finite one 0.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "FuzzSupport.h"
#include "audio/AudioUtils.h"

// Full scale and two steps of float rounding above it.
constexpr float kFull = 1.0f + 2 * std::numeric_limits<float>::epsilon();

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<float> s(size / sizeof(float));
    if (!s.empty()) std::memcpy(s.data(), data, s.size() * sizeof(float));
    const float peak = Utils::peakOf(s.data(), s.size());
    FUZZ_CHECK(std::isfinite(peak) && peak >= 0);
    float largest = 0;
    for (float x : s)
        if (std::isfinite(x)) largest = std::max(largest, std::fabs(x));
    FUZZ_CHECK(peak == largest);
    // Found in parts, as long files are, the peak is the same.
    const std::size_t half = s.size() / 2;
    FUZZ_CHECK(Utils::peakOf(s.data() + half, s.size() - half, Utils::peakOf(s.data(), half)) == peak);

    const double gain = Utils::normalizingGain(peak);
    FUZZ_CHECK(std::isfinite(gain) && gain > 0);
    std::vector<float> out = s;
    Utils::scaleSamples(out.data(), out.size(), gain);
    float outPeak = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        FUZZ_CHECK(std::isfinite(out[i]) && std::fabs(out[i]) <= kFull);
        if (!std::isfinite(s[i])) FUZZ_CHECK(out[i] == 0.0f);
        outPeak = std::max(outPeak, std::fabs(out[i]));
    }
    // Anything but silence reaches full scale.
    FUZZ_CHECK(peak == 0 ? outPeak == 0 : std::fabs(outPeak - 1.0f) <= kFull - 1.0f);
    return 0;
}
