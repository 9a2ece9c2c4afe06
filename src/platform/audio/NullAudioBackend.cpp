/*
 * Renders on its own thread once per buffer period, paced against the steady clock, with no input
 * and with output that is thrown away. The running flag is changed under the mutex and waited on
 * with it, so stop() wakes the thread mid-wait. The join then waits at most for the render in
 * progress.
 */
#include "platform/audio/NullAudioBackend.h"

#include <chrono>

namespace sb {

NullAudioBackend::~NullAudioBackend() { stop(); }

Status NullAudioBackend::start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) {
    // Joins any earlier thread first, so only one pacing thread runs.
    stop();
    if (config.sampleRate <= 0 || config.framesPerBuffer == 0) return makeError("Invalid audio format.");
    running_ = true;
    cycles_ = 0;
    // The device callback runs on the caller's thread, right after the thread is launched.
    thread_ = std::thread([this, config, render = std::move(render)] { run(config, render); });
    if (device) {
        AudioDeviceInfo info;
        info.sampleRate = config.sampleRate;
        info.framesPerBuffer = config.framesPerBuffer;
        info.inputAvailable = false;
        info.name = "null";
        device(info);
    }
    return {};
}

void NullAudioBackend::stop() {
    {
        std::lock_guard lock(m_);
        running_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void NullAudioBackend::run(AudioBackendConfig config, RenderFunction render) {
    const std::uint32_t frames = config.framesPerBuffer;
    const std::uint32_t channels = config.outputChannels ? config.outputChannels : 2;
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    std::vector<float*> ptrs(channels);
    for (std::uint32_t c = 0; c < channels; ++c) ptrs[c] = out[c].data();
    // For example, 512 frames at 48000 Hz gives a period of about 10.7 ms.
    const auto period = std::chrono::duration<double>(frames / config.sampleRate);
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(m_);
    while (running_) {
        // The lock is released around render so stop() is not held up by a long render.
        lock.unlock();
        render(nullptr, 0, ptrs.data(), channels, frames);
        cycles_.fetch_add(1);
        lock.lock();
        // Deadlines advance by whole periods from the first one, so rounding does not accumulate
        // into drift.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        const auto now = std::chrono::steady_clock::now();
        // After a long stall, start pacing afresh rather than rendering a burst.
        if (next < now - std::chrono::milliseconds(200)) next = now;
        // The predicate catches a stop that happened while render ran unlocked.
        cv_.wait_until(lock, next, [this] { return !running_.load(); });
    }
}

}  // namespace sb
