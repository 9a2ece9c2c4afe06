#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioChannel.h"
#include "platform/audio/MessageRing.h"
#include "platform/audio/NodeRegistry.h"
#include "platform/audio/SpscQueue.h"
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

    // ---- controls (main thread) ----
    // The node's control inputs and presets, read once at set-up.
    const std::vector<sb::NodeControlPort>& controlPorts() const { return controlPorts_; }
    const std::vector<sb::NodePreset>& presets() const { return presets_; }
    // The value the node now uses (or will from its next render) for the port number.
    float controlValue(std::uint32_t index) const;
    // Bounds the value to the port (range, toggled, integer) and hands it to the
    // audio thread, which takes it at the start of a render. Answers the value set.
    float setControlValue(std::uint32_t index, float value);
    // Every control input back to its default.
    void resetControlValues();
    // The preset's values; false when the node has no such preset.
    bool applyPreset(const std::string& identifier);
    // The values of another unit of the same component (the one this replaces).
    void takeControlValuesFrom(const AERemoteAudioUnit& other);

    // Told of every value set above (main thread), for the node's own window.
    void setControlObserver(std::function<void(std::uint32_t index, float value)> observer) {
        controlObserver_ = std::move(observer);
    }

    // ---- events (main thread) ----
    // An atom event (header and body, `size` bytes in all) from the node's own
    // interface for its atom input `port`, delivered at frame 0 of the next render.
    // False when it is too large or the queue is full.
    static constexpr std::uint32_t kMaxInterfaceEventBytes = 1024;
    bool sendInterfaceEvent(std::uint32_t port, const void* atom, std::uint32_t size);

    // ---- outputs (main thread) ----
    // From now on each render's control outputs and atom output events are kept
    // for takeOutputs(), as long as there is room for them.
    void listenToOutputs();
    // The outputs kept since the last call, oldest first: a value (atom false;
    // `data` is a float) or an atom event (header and body).
    void takeOutputs(const std::function<void(std::uint32_t port, bool atom, const void* data, std::uint32_t size)>& to);

    // The block length the node was told: the engine's cycle when it was made.
    std::uint32_t blockLength() const { return blockLength_; }
    // The engine's cycle in frames now (its device's buffer), at most the maximum slice.
    static std::uint32_t engineBlockLength(const sb::AudioController* controller);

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
    void readControls();
    // Audio thread: the values changed since the last render reach the node.
    void applyControlChanges();
    // Audio thread: what the interface sent since the last render, at its start.
    void deliverInterfaceEvents();
    // Audio thread, after a render: its outputs to the ring, when someone listens.
    void keepOutputs();

    sb::AudioController* audioController_;
    std::shared_ptr<RemoteAU> rau_;
    std::unique_ptr<sb::NodeInstance> audioUnit_;
    std::uint32_t channels_ = 2;
    std::vector<float> inputStore_;  // the effect's input, pulled from the producer
    sb::AudioBufferList inputList_;
    sb::AudioProducer currentProducer_ = nullptr;
    void* currentProducerToken_ = nullptr;
    int lastRenderStatus_ = 0;  // audio thread only

    // Control values: the newest value per port and a pending mark; a port's
    // position is queued only when it was not pending, so the queue never fills.
    std::vector<sb::NodeControlPort> controlPorts_;
    std::vector<sb::NodePreset> presets_;
    std::unique_ptr<std::atomic<float>[]> controlValues_;
    std::unique_ptr<std::atomic<bool>[]> controlPending_;
    std::unique_ptr<sb::SpscQueue<std::uint32_t>> controlChanges_;
    std::function<void(std::uint32_t, float)> controlObserver_;

    struct InterfaceEvent {
        std::uint32_t port;
        std::uint32_t size;
        alignas(8) unsigned char atom[kMaxInterfaceEventBytes];
    };
    std::unique_ptr<sb::SpscQueue<InterfaceEvent>> interfaceEvents_;

    std::uint32_t blockLength_ = 0;
    // Made on the main thread before outputsWanted_ is set; the audio thread writes, the main thread reads.
    std::unique_ptr<sb::MessageRing> outputs_;
    std::unique_ptr<std::uint8_t[]> outputMessage_;  // main thread
    std::atomic<bool> outputsWanted_{false};
};
