#pragma once
#include <memory>
#include <string>

namespace sb {

// The capture volume of a sound card's mixer (its "Capture" element), as a
// fraction 0 to 1 of the element's range. Main thread.
class AlsaCaptureVolume {
public:
    // The mixer of an ALSA control device ("default", "hw:0"); null when it has
    // no capture volume (or no mixer at all).
    static std::unique_ptr<AlsaCaptureVolume> open(const std::string& device = "default");
    ~AlsaCaptureVolume();
    AlsaCaptureVolume(const AlsaCaptureVolume&) = delete;
    AlsaCaptureVolume& operator=(const AlsaCaptureVolume&) = delete;

    // The element's first channel, as a fraction of its range.
    float volume() const;
    // Every capture channel; false when the mixer refuses.
    bool setVolume(float fraction);

    // Range arithmetic: a raw value as a fraction, and a fraction as the nearest raw value.
    static float fractionOf(long value, long min, long max);
    static long valueOf(float fraction, long min, long max);

    struct Mixer;

private:
    explicit AlsaCaptureVolume(std::unique_ptr<Mixer> mixer);
    std::unique_ptr<Mixer> mixer_;
};

}  // namespace sb
