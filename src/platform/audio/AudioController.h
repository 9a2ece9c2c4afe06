#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioChannel.h"
#include "platform/audio/AudioStreamDescription.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/MidiEvent.h"
#include "platform/audio/PropertyObservers.h"
#include "platform/audio/SpscQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace sb {

class RoutingReceiverPort;
class RoutingSenderPort;
class Timer;

// The real-time engine: channels with render callbacks, volume, pan and mute;
// filters per channel; receivers of the device input (run before the channels
// of the same cycle) and of each channel's output (after its filters, in place:
// what a receiver changes is what is heard).
//
// Every change is made on the main thread and handed to the audio thread
// through preallocated lock-free queues; what the audio thread lets go of is
// released back on the main thread. The audio thread never allocates, locks,
// logs or waits. While the engine is stopped the main thread applies changes
// itself, so message exchanges also complete then.
class AudioController : public std::enable_shared_from_this<AudioController> {
public:
    static constexpr std::uint32_t kOptionEnableInput = 1u << 0;
    static constexpr std::uint32_t kOptionEnableOutput = 1u << 1;
    static constexpr std::uint32_t kOptionUseHardwareSampleRate = 1u << 3;
    static constexpr std::uint32_t kOptionAllowMixingWithOtherApps = 1u << 5;

    // Observable properties.
    static constexpr const char* kAudioDescriptionKey = "audioDescription";
    static constexpr const char* kPreferredBufferDurationKey = "preferredBufferDuration";
    static constexpr const char* kCurrentBufferDurationKey = "currentBufferDuration";
    static constexpr const char* kAudioInputAvailableKey = "audioInputAvailable";
    static constexpr const char* kInputGainKey = "inputGain";
    static constexpr const char* kUseMeasurementModeKey = "useMeasurementMode";
    static constexpr const char* kRunningKey = "running";
    // Notified after every report of the device (rate, buffer, input), changed or not.
    static constexpr const char* kDeviceReportKey = "deviceReport";

    // Posted with the controller as object when the audio session is interrupted and when it may resume.
    static constexpr const char* SessionInterruptionBeganNotification =
        "AudioControllerSessionInterruptionBeganNotification";
    static constexpr const char* SessionInterruptionEndedNotification =
        "AudioControllerSessionInterruptionEndedNotification";

    // format: float32, non-interleaved, 1 or 2 channels. A null backend argument
    // means the device (PortAudio, with the pacing thread when no device opens).
    static Result<std::shared_ptr<AudioController>> create(const AudioStreamDescription& format, std::uint32_t options,
                                                           std::unique_ptr<AudioBackend> backend = nullptr);
    ~AudioController();
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    // Starts the backend; the error when it does not start. Never waits for a device.
    Status start();
    void stop();
    bool running() const { return running_.load(); }
    AudioBackend& backend() { return *backend_; }
    std::uint32_t options() const { return options_; }

    const AudioStreamDescription& audioDescription() const { return format_; }
    // Replaces the stream format and asks the session for its rate; a running
    // engine reopens its device at the new rate (a device that refuses it and is
    // followed brings its own rate back). The channel layout cannot change. An
    // error, with the old format back, when the format is refused or the device
    // does not restart.
    Status setAudioDescription(const AudioStreamDescription& format);
    const AudioStreamDescription& inputAudioDescription() const { return inputFormat_; }
    // How many times the device has reported itself; a start answers with a report,
    // at once or later, so a caller can tell when the device has answered a change.
    std::uint64_t deviceReports() const { return deviceReports_; }
    PropertyObservers& observers() { return observers_; }

    // Session settings.
    double preferredBufferDuration() const { return preferredBufferDuration_; }
    void setPreferredBufferDuration(double seconds);
    double currentBufferDuration() const { return currentBufferDuration_; }
    bool audioInputAvailable() const { return inputAvailable_; }
    bool inputGainAvailable() const { return backend_->inputGainAvailable(); }
    // The device's own capture gain where it has one, else the engine's gain on the input.
    float inputGain() const;
    void setInputGain(float gain);
    bool useMeasurementMode() const { return measurementMode_; }
    void setUseMeasurementMode(bool on);
    bool avoidMeasurementModeForBuiltInSpeaker() const { return avoidMeasurementForSpeaker_; }
    void setAvoidMeasurementModeForBuiltInSpeaker(bool v) { avoidMeasurementForSpeaker_ = v; }
    bool boostBuiltInMicGainInMeasurementMode() const { return boostMicInMeasurement_; }
    void setBoostBuiltInMicGainInMeasurementMode(bool v) { boostMicInMeasurement_ = v; }

    // Channels, filters and receivers. The controller keeps what it is given
    // until the audio thread has let go of it after removal.
    void addChannels(const std::vector<std::shared_ptr<AudioChannel>>& channels);
    void removeChannels(const std::vector<std::shared_ptr<AudioChannel>>& channels);
    std::vector<std::shared_ptr<AudioChannel>> channels() const;
    void addFilter(std::shared_ptr<AudioFilter> filter, const std::shared_ptr<AudioChannel>& channel);
    void removeFilter(const std::shared_ptr<AudioFilter>& filter, const std::shared_ptr<AudioChannel>& channel);
    std::vector<std::shared_ptr<AudioFilter>> filters(const std::shared_ptr<AudioChannel>& channel) const;
    void addInputReceiver(std::shared_ptr<AudioReceiver> receiver);
    void removeInputReceiver(const std::shared_ptr<AudioReceiver>& receiver);
    void addOutputReceiver(std::shared_ptr<AudioReceiver> receiver, const std::shared_ptr<AudioChannel>& channel);
    void removeOutputReceiver(const std::shared_ptr<AudioReceiver>& receiver,
                              const std::shared_ptr<AudioChannel>& channel);
    std::vector<std::shared_ptr<AudioReceiver>> outputReceivers(const std::shared_ptr<AudioChannel>& channel) const;

    // Routing ports: while the receiver port is connected, input receivers get
    // its audio in place of the device's; the sender port gets a copy of the
    // bound channel's output after its filters.
    void setRoutingReceiverPort(std::shared_ptr<RoutingReceiverPort> port);
    void setRoutingSenderPort(std::shared_ptr<RoutingSenderPort> port, std::shared_ptr<AudioChannel> channel);

    // Runs `audio` on the audio thread (or here while stopped), then `response`
    // on the main thread, always asynchronously; either may be empty.
    void performAsynchronousMessageExchange(std::function<void()> audio, std::function<void()> response);

    // Audio thread: copies up to kMainMessageBytes bytes and calls fn(context,
    // data, length) on the main thread. False when the queue is full.
    static constexpr std::size_t kMainMessageBytes = 64;
    using MainMessageFunction = void (*)(void* context, const void* data, std::size_t length);
    bool sendMessageToMainThread(MainMessageFunction fn, void* context, const void* data, std::size_t length);

    // Main thread: runs the responses and messages that arrived and releases
    // what the audio thread let go of. A timer calls it while the engine runs.
    void pollMessages();

    // The engine's MIDI input, for the instrument of the source channel. One
    // producer thread at a time (the device's MIDI input, or a test) pushes events
    // for the next cycle, each at its frame of that cycle; a frame past the cycle's
    // end counts as its last frame. The audio thread takes them at the start of
    // every cycle, so events never wait for a later one.
    MidiEventQueue& midiInput() { return midiInput_; }
    bool pushMidiEvent(const MidiEvent& event) { return midiInput_.push(event); }
    // Audio thread, while a channel renders: the MIDI events of the slice being
    // rendered, in frame order, their frames counted from the slice's start.
    std::span<const MidiEvent> midiEvents() const { return {sliceMidi_.get(), sliceMidiCount_}; }

    // Frames rendered since the first start (the time stamps' sample time).
    double sampleTime() const { return sampleTime_.load(); }

    struct Graph;

private:
    AudioController(const AudioStreamDescription& format, std::uint32_t options, std::unique_ptr<AudioBackend> backend);
    struct ModelChannel {
        std::shared_ptr<AudioChannel> channel;
        std::vector<std::shared_ptr<AudioFilter>> filters;
        std::vector<std::shared_ptr<AudioReceiver>> receivers;
    };
    struct Command {
        enum Type : std::uint8_t { GraphChange, Message } type;
        void* ptr;
    };
    struct MainMessage {
        MainMessageFunction fn;
        void* context;
        std::size_t length;
        unsigned char data[kMainMessageBytes];
    };
    struct PendingMessage;

    ModelChannel* findModel(const AudioChannel* c);
    const ModelChannel* findModel(const AudioChannel* c) const;
    void publish();
    void send(Command c);
    void drainCommands();  // the audio thread, or the main thread while stopped
    void renderCycle(const float* const* in, std::uint32_t inChannels, float* const* out, std::uint32_t outChannels,
                     std::uint32_t frames);
    void renderSlice(const float* const* in, std::uint32_t inChannels, float* const* out, std::uint32_t outChannels,
                     std::uint32_t offset, std::uint32_t frames);
    void takeCycleMidi(std::uint32_t frames);
    void selectSliceMidi(std::uint32_t offset, std::uint32_t frames);
    void holdAudioThread();
    void deviceChanged(const AudioDeviceInfo& info);
    void applySampleRate(double rate);
    AudioBackendConfig backendConfig() const;
    static int produce(void* token, AudioBufferList& audio, std::uint32_t frames);

    AudioStreamDescription format_, inputFormat_;
    std::uint32_t options_;
    std::unique_ptr<AudioBackend> backend_;
    PropertyObservers observers_;
    double preferredBufferDuration_ = 0;
    double currentBufferDuration_ = 0;
    bool inputAvailable_ = false;
    std::uint64_t deviceReports_ = 0;
    std::atomic<float> inputGain_{1.0f};
    std::atomic<float> softwareGain_{1.0f};  // what the engine applies to the input
    bool measurementMode_ = false;
    bool avoidMeasurementForSpeaker_ = true;
    bool boostMicInMeasurement_ = true;
    std::uint64_t observerInterruptBegan_ = 0, observerInterruptEnded_ = 0;

    // Main thread.
    std::vector<ModelChannel> model_;
    std::vector<std::shared_ptr<AudioReceiver>> inputReceivers_;
    std::shared_ptr<RoutingReceiverPort> receiverPort_;
    std::shared_ptr<RoutingSenderPort> senderPort_;
    std::shared_ptr<AudioChannel> senderChannel_;
    std::size_t outstanding_ = 0;  // commands sent and not yet returned
    std::shared_ptr<Timer> pollTimer_;

    // Between the threads.
    SpscQueue<Command> commands_{256};
    SpscQueue<Command> returned_{256};
    SpscQueue<MainMessage> mainMessages_{128};
    static constexpr std::size_t kMidiEventsPerCycle = 1024;
    MidiEventQueue midiInput_{kMidiEventsPerCycle};
    std::atomic<bool> running_{false};
    std::atomic<int> inCycle_{0};
    std::atomic<double> sampleTime_{0};

    // Audio thread (or the main thread while stopped).
    Graph* current_ = nullptr;
    std::vector<float> scratch_;  // channel, input and mix buffers
    AudioBufferList channelList_, inputList_, mixList_;
    std::unique_ptr<MidiEvent[]> cycleMidi_, sliceMidi_;
    std::size_t cycleMidiCount_ = 0, sliceMidiCount_ = 0;
};

}  // namespace sb
