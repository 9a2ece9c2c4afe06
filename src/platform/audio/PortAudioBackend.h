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
    // Waits at most for a device cycle under way, so that no late one renders
    // beside the next start's pacing thread.
    void stop() override;
    bool isRunning() const override { return running_.load(); }
    // The device stream has taken over from the pacing thread.
    bool deviceActive() const { return deviceLive_.load(); }
    // The default capture device's mixer volume, where it has one.
    bool inputGainAvailable() const override { return captureVolume() != nullptr; }
    std::optional<float> deviceInputGain() const override;
    bool setDeviceInputGain(float gain) override;

    // One cycle of the device stream (its callback thread): the render function
    // while the device has taken over, silence otherwise.
    void deviceCycle(const RenderFunction& render, const float* const* input, std::uint32_t inputChannels,
                     float* const* output, std::uint32_t outputChannels, std::uint32_t frames);
    // Tests: the device takes over from the pacing thread, as a stream that started does.
    void takeOverForTesting() { (void)takeOver(generation_.load()); }

    struct Stream;

private:
    void openOnDeviceQueue(std::uint64_t generation, AudioBackendConfig config, RenderFunction render,
                           DeviceFunction device);
    void closeOnDeviceQueue();
    // Opened on first use (main thread); null without a capture volume.
    AlsaCaptureVolume* captureVolume() const;
    // The pacing thread stops and the device renders, unless a stop or a newer start came first.
    bool takeOver(std::uint64_t generation);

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
    std::atomic<int> inDeviceCycle_{0};
};

}  // namespace sb
