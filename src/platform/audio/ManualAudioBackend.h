#pragma once
#include <optional>
#include <vector>

#include "platform/audio/AudioBackend.h"

namespace sb {

// Tests: nothing runs by itself; pull() runs one render cycle on the calling
// thread and keeps the output.
class ManualAudioBackend : public AudioBackend {
public:
    explicit ManualAudioBackend(double deviceRate = 44100, bool inputAvailable = true)
        : deviceRate_(deviceRate), inputAvailable_(inputAvailable) {}
    std::string name() const override { return "manual"; }
    Status start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) override;
    void stop() override { running_ = false; }
    bool isRunning() const override { return running_; }

    // One cycle of `frames` frames; input: one buffer per input channel, or none.
    // False (and nothing rendered) while stopped.
    bool pull(std::uint32_t frames, const std::vector<std::vector<float>>* input = nullptr);
    const std::vector<float>& left() const { return out_[0]; }
    const std::vector<float>& right() const { return out_[1]; }
    // Makes start() fail (a device that does not open).
    void setFailStart(bool fail) { failStart_ = fail; }
    // A device that opens at any rate the engine asks for; otherwise it runs at its
    // own rate whenever the engine follows the hardware.
    void setFollowsRequestedRate(bool follows) { followsRate_ = follows; }
    // A device whose buffer size another program holds: it reports that many frames
    // whatever the engine asks for. 0 follows the engine.
    void setFixedFramesPerBuffer(std::uint32_t frames) { fixedFrames_ = frames; }
    // A device that answers a start later, on the main loop, as a sound server does.
    void setReportsLater(bool later) { reportsLater_ = later; }
    void setInputGainAvailable(bool available) { gainAvailable_ = available; }
    bool inputGainAvailable() const override { return gainAvailable_ || deviceGain_.has_value(); }
    // A device with a capture volume of its own, at this value.
    void setDeviceGain(float gain) { deviceGain_ = gain; }
    std::optional<float> deviceInputGain() const override { return deviceGain_; }
    bool setDeviceInputGain(float gain) override {
        if (!deviceGain_) return false;
        deviceGain_ = gain;
        return true;
    }

private:
    double deviceRate_;
    bool inputAvailable_;
    bool running_ = false;
    bool failStart_ = false;
    bool followsRate_ = false;
    bool gainAvailable_ = false;
    bool reportsLater_ = false;
    std::optional<float> deviceGain_;
    std::uint32_t fixedFrames_ = 0;
    std::uint32_t inputChannels_ = 0;
    RenderFunction render_;
    std::vector<float> out_[2];
};

}  // namespace sb
