/*
 * Simulates an audio device for tests. start() keeps the render callback and reports a device
 * description built from the test settings, either at once or posted to the main run loop. pull()
 * then drives one render cycle on the caller's thread into two owned output vectors. Input buffers
 * reach the callback only when input was available at start().
 */
#include "platform/audio/ManualAudioBackend.h"

#include "platform/foundation/RunLoop.h"

namespace sb {

Status ManualAudioBackend::start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) {
    if (failStart_) return makeError("The test device does not open.");
    render_ = std::move(render);
    inputChannels_ = inputAvailable_ ? config.inputChannels : 0;
    running_ = true;
    if (device) {
        AudioDeviceInfo info;
        // The device's own rate is reported only when the engine follows the hardware and the
        // device was not set to accept any rate. For example, a requested 48000 with following on
        // and deviceRate_ 44100 reports 44100.
        info.sampleRate = config.followHardwareRate && !followsRate_ ? deviceRate_ : config.sampleRate;
        info.framesPerBuffer = fixedFrames_ ? fixedFrames_ : config.framesPerBuffer;
        info.inputAvailable = inputAvailable_;
        info.name = "manual";
        // The posted lambda holds its own copies of device and info, so the report does not depend
        // on start()'s locals.
        if (reportsLater_) RunLoop::main().post([device, info] { device(info); });
        else device(info);
    }
    return {};
}

bool ManualAudioBackend::pull(std::uint32_t frames, const std::vector<std::vector<float>>* input) {
    if (!running_ || !render_) return false;
    for (auto& o : out_) o.assign(frames, 0.0f);
    float* out[2] = {out_[0].data(), out_[1].data()};
    const float* in[8] = {};
    std::uint32_t inCount = 0;
    if (input && inputChannels_ > 0) {
        for (const auto& ch : *input) {
            // Stops at eight channels or at the first buffer shorter than the cycle, so the
            // callback never reads past a buffer's end.
            if (inCount == 8 || ch.size() < frames) break;
            in[inCount++] = ch.data();
        }
    }
    render_(inCount ? in : nullptr, inCount, out, 2, frames);
    return true;
}

}  // namespace sb
