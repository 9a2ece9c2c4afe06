#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioChannel.h"
#include "platform/audio/NodeRegistry.h"
#include "platform/foundation/Result.h"

namespace sb {
class AudioController;
}
class RemoteAU;

// A running hosted node: an engine channel when it is the source, a channel
// filter when it is an effect. Made and destroyed on the main thread; its
// render and filter functions run on the audio thread.
class AERemoteAudioUnit : public sb::AudioChannel, public sb::AudioFilter {
public:
    using PreInitializeBlock = std::function<void(sb::NodeInstance&)>;

    // Null (with the error, when a place is given) when the node cannot be set up.
    static std::shared_ptr<AERemoteAudioUnit> initWithRemoteAudioUnit(std::shared_ptr<RemoteAU> rau,
                                                                      sb::AudioController* audioController,
                                                                      const PreInitializeBlock& preInitializeBlock,
                                                                      sb::Error* error);
    ~AERemoteAudioUnit() override;
    AERemoteAudioUnit(const AERemoteAudioUnit&) = delete;
    AERemoteAudioUnit& operator=(const AERemoteAudioUnit&) = delete;

    const std::shared_ptr<RemoteAU>& rau() const { return rau_; }
    sb::NodeInstance* audioUnit() const { return audioUnit_.get(); }

    // Stores an error with the status as code and the message, when a place is given.
    static void setError(sb::Error* error, const std::string& message, int result);

    // Audio thread. A render that fails leaves silence.
    void render(sb::AudioController& controller, const sb::AudioTimeStamp& time, std::uint32_t frames,
                sb::AudioBufferList& audio) override;
    int filter(sb::AudioController& controller, sb::AudioProducer producer, void* producerToken,
               const sb::AudioTimeStamp& time, std::uint32_t frames, sb::AudioBufferList& audio) override;

private:
    AERemoteAudioUnit(std::shared_ptr<RemoteAU> rau, sb::AudioController* audioController);
    bool setup(const PreInitializeBlock& block, sb::Error* error);
    // Audio thread: a failed render is reported once to the main thread's log, not every cycle.
    void reportRenderFailure(sb::AudioController& controller, int status);

    sb::AudioController* audioController_;
    std::shared_ptr<RemoteAU> rau_;
    std::unique_ptr<sb::NodeInstance> audioUnit_;
    std::uint32_t channels_ = 2;
    std::vector<float> inputStore_;  // the effect's input, pulled from the producer
    sb::AudioBufferList inputList_;
    sb::AudioProducer currentProducer_ = nullptr;
    void* currentProducerToken_ = nullptr;
    int lastRenderStatus_ = 0;  // audio thread only
};
