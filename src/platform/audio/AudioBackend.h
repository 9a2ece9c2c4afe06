#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"

namespace sb {

struct AudioBackendConfig {
    double sampleRate = 44100;
    std::uint32_t framesPerBuffer = 512;
    std::uint32_t inputChannels = 2;
    std::uint32_t outputChannels = 2;
    bool followHardwareRate = true;
};

// What a backend learned about its device; reported on the main thread.
struct AudioDeviceInfo {
    double sampleRate = 0;
    std::uint32_t framesPerBuffer = 0;
    bool inputAvailable = false;
    std::string name;
};

// Drives the engine's render cycle from a device, a pacing thread or a test.
// The render function may be called on any one thread at a time, with
// non-interleaved float buffers (input may be null).
class AudioBackend {
public:
    using RenderFunction = std::function<void(const float* const* input, std::uint32_t inputChannels,
                                              float* const* output, std::uint32_t outputChannels,
                                              std::uint32_t frames)>;
    using DeviceFunction = std::function<void(const AudioDeviceInfo&)>;

    virtual ~AudioBackend() = default;
    virtual std::string name() const = 0;
    // Main thread; never waits for a device. The device function is called on the
    // main thread whenever the device's rate, buffer or input changes.
    virtual Status start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) = 0;
    // Main thread; never waits for a device. The render function may still be
    // called for a moment; the controller ignores those calls.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Whether the device offers a capture gain that the controller's input gain sets.
    virtual bool inputGainAvailable() const { return false; }
    // Main thread. The device's own capture gain, 0 to 1, where it has one (a sound
    // card's capture volume); the engine then leaves the input's samples alone.
    virtual std::optional<float> deviceInputGain() const { return std::nullopt; }
    // False when the device has no gain of its own: the engine scales the input instead.
    virtual bool setDeviceInputGain(float) { return false; }
};

}  // namespace sb
