#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/NullAudioBackend.h"

namespace sb {

class AlsaCaptureVolume;
class DispatchQueue;

// The sound device through PortAudio. Every PortAudio call runs on a device
// queue of its own, so the main thread never waits for a device: start() sets
// the null backend pacing at once and hands the render cycle over to the device
// when its stream runs. When no device opens the null backend keeps time.
class PortAudioBackend : public AudioBackend {
public:
    PortAudioBackend();
    ~PortAudioBackend() override;
    std::string name() const override { return "portaudio"; }
    Status start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }
    // The device stream has taken over from the pacing thread.
    bool deviceActive() const { return deviceLive_.load(); }
    // The default capture device's mixer volume, where it has one.
    bool inputGainAvailable() const override { return captureVolume() != nullptr; }
    std::optional<float> deviceInputGain() const override;
    bool setDeviceInputGain(float gain) override;

    struct Stream;

private:
    void openOnDeviceQueue(std::uint64_t generation, AudioBackendConfig config, RenderFunction render,
                           DeviceFunction device);
    void closeOnDeviceQueue();
    // Opened on first use (main thread); null without a capture volume.
    AlsaCaptureVolume* captureVolume() const;

    std::shared_ptr<DispatchQueue> deviceQueue_;
    std::mutex nullMutex_;  // start and stop of the pacing thread (main thread and device queue)
    NullAudioBackend null_;
    RenderFunction render_;  // main thread
    std::unique_ptr<Stream> stream_;  // device queue only
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> deviceLive_{false};
    mutable std::unique_ptr<AlsaCaptureVolume> captureVolume_;
    mutable bool captureVolumeLooked_ = false;
};

}  // namespace sb
