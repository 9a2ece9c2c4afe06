#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioBackend.h"

namespace sb {

// No device: a thread that runs the render cycle paced in real time and drops
// the output, so the engine keeps time on a machine without sound.
class NullAudioBackend : public AudioBackend {
public:
    NullAudioBackend() = default;
    ~NullAudioBackend() override;
    std::string name() const override { return "null"; }
    Status start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) override;
    // Joins the pacing thread (it never waits longer than one buffer).
    void stop() override;
    bool isRunning() const override { return running_.load(); }
    // Cycles run since the last start.
    std::uint64_t cycles() const { return cycles_.load(); }

private:
    void run(AudioBackendConfig config, RenderFunction render);
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint64_t> cycles_{0};
};

}  // namespace sb
