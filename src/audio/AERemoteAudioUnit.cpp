/*
 * Wraps a hosted node instance as an engine channel or filter. initWithRemoteAudioUnit
 * instantiates the node, sets its block length and formats, initializes it and reads its control
 * ports and presets. The main thread changes controls and sends interface events through
 * single-producer queues. Each render or filter call on the audio thread drains those queues
 * first, then feeds MIDI or the pulled input to the node. When outputs are wanted, it copies the
 * node's outputs into a ring, which the main thread empties with takeOutputs.
 */
#include "audio/AERemoteAudioUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/NodeControlScale.h"
#include "audio/RemoteAU.h"
#include "platform/audio/AudioController.h"
#include "platform/foundation/Log.h"

using namespace sb;

namespace {

// "%s:%d: %s result %d %08X %4.4s" for a failing call; true when it did not fail.
bool check(int result, const char* operation, int line) {
    // Anything but zero is logged as decimal, as hex and as four characters made from its bytes,
    // highest first.
    if (result == 0) return true;
    const auto code = std::uint32_t(result);
    const char chars[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    logf("%s:%d: %s result %d %08X %4.4s", "AERemoteAudioUnit.cpp", line, operation, result, code, chars);
    return false;
}
// Adds the calling line to each log line.
#define CHECK(result, operation) check((result), (operation), __LINE__)

// Room for what an on-screen keyboard sends between two cycles, and more.
constexpr std::size_t kInterfaceEventsQueued = 64;
// Room for the outputs of the cycles between two looks of a window (meters, scopes).
constexpr std::size_t kOutputRingBytes = std::size_t(1) << 19;

// What precedes each output in the ring.
struct OutputHeader {
    // Each ring message is this header followed by a float for a value or by the atom's bytes for
    // an event; takeOutputs splits it again.
    std::uint32_t port;
    std::uint32_t atom;  // 1 for an atom event, 0 for a value
};

// Writes a render's outputs into the ring; what does not fit is dropped.
class RingSink : public NodeOutputSink {
public:
    explicit RingSink(MessageRing& ring) : ring_(ring) {}
    void controlOutput(std::uint32_t port, float value) override {
        const OutputHeader h{port, 0};
        (void)ring_.write(&h, sizeof h, &value, sizeof value);
    }
    void atomOutput(std::uint32_t port, const void* atom, std::uint32_t size) override {
        const OutputHeader h{port, 1};
        (void)ring_.write(&h, sizeof h, atom, size);
    }

private:
    MessageRing& ring_;
};

// Fixed size, so it can be copied whole through the main-thread message queue and checked by its
// length on arrival.
struct RenderFailure {
    int status;
    char name[56];
};

// Main thread: a message of any other length is ignored, and the name is terminated again before
// it is printed.
void logRenderFailure(void*, const void* data, std::size_t length) {
    if (length != sizeof(RenderFailure)) return;
    RenderFailure f;
    std::memcpy(&f, data, sizeof f);
    f.name[sizeof f.name - 1] = 0;
    CHECK(f.status, "AudioUnitRender");
    logf("   when rendering %s", f.name);
}

}  // namespace

AERemoteAudioUnit::AERemoteAudioUnit(std::shared_ptr<RemoteAU> rau, AudioController* audioController)
    : audioController_(audioController), rau_(std::move(rau)) {}

std::shared_ptr<AERemoteAudioUnit> AERemoteAudioUnit::initWithRemoteAudioUnit(std::shared_ptr<RemoteAU> rau,
                                                                              AudioController* audioController,
                                                                              const PreInitializeBlock& block,
                                                                              Error* error) {
    // A null description fails with the unsupported-type code before any object is made.
    if (!rau) {
        setError(error, "Couldn't create audio unit", kNodeErrUnsupportedType);
        return nullptr;
    }
    std::shared_ptr<AERemoteAudioUnit> unit(new AERemoteAudioUnit(std::move(rau), audioController));
    if (!unit->setup(block, error)) return nullptr;
    // A new unit starts at full volume, centred, unmuted and playing.
    unit->setChannelVolume(1.0f);
    unit->setChannelPan(0);
    unit->setChannelMuted(false);
    unit->setChannelPlaying(true);
    return unit;
}

AERemoteAudioUnit::~AERemoteAudioUnit() {
    logf("Uninitializing and disposing %s", rau_->name.c_str());
    // The instance is uninitialized before it is released; a failure is only logged.
    if (audioUnit_) CHECK(audioUnit_->uninitialize(), "AudioUnitUninitialize");
    audioUnit_.reset();
}

bool AERemoteAudioUnit::setup(const PreInitializeBlock& block, Error* error) {
    logf("AERemoteAudioUnit setup: %s", rau_->name.c_str());
    // When an instance exists already, only the steps below it run again.
    if (!audioUnit_) {
        auto created = NodeRegistry::shared()->instantiate(rau_->desc);
        if (!created) {
            CHECK(created.error().code, "AudioComponentInstanceNew");
            logf("Could not create %s: %s", rau_->name.c_str(), created.error().message.c_str());
            // A creation error with code zero is reported as kNodeErrFailed, so a failure never
            // carries zero.
            setError(error, "Couldn't create audio unit", created.error().code ? created.error().code : kNodeErrFailed);
            return false;
        }
        audioUnit_ = std::move(*created);
    }
    // These two CHECKs only log; setup goes on when they fail.
    CHECK(audioUnit_->setMaximumFramesPerSlice(kMaximumFramesPerSlice), "AudioUnitSetProperty(kAudioUnitProperty_MaximumFramesPerSlice)");
    blockLength_ = engineBlockLength(audioController_);
    CHECK(audioUnit_->setBlockLength(blockLength_), "AudioUnitSetProperty(blockLength)");

    const AudioStreamDescription format =
        audioController_ ? audioController_->audioDescription() : AudioStreamDescription::float32(44100, 2, false);
    // Clamped to 1..kMaxBuffers, e.g. a format that reports 0 channels gives 1.
    channels_ = std::min<std::uint32_t>(std::max<std::uint32_t>(format.channelsPerFrame, 1), AudioBufferList::kMaxBuffers);
    if (int r = audioUnit_->setOutputFormat(format); !CHECK(r, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)")) {
        setError(error, "Couldn't set output audio description", r);
        return false;
    }
    // Only a filter gets an input format and an input store.
    if (rau_->isFilter()) {
        if (int r = audioUnit_->setInputFormat(format);
            !CHECK(r, "AudioUnitSetProperty(kAudioUnitProperty_StreamFormat)")) {
            setError(error, "Couldn't set input audio description", r);
            return false;
        }
        // The input the node pulls: room for the largest render call, made here, never on the audio thread.
        // The engine hands out stereo buffer lists even for a mono format.
        const std::uint32_t buffers = std::max<std::uint32_t>(channels_, 2);
        // One store split into slices of kMaximumFramesPerSlice floats, one per buffer; a mono
        // format still gets two slices.
        inputStore_.assign(std::size_t(kMaximumFramesPerSlice) * buffers, 0.0f);
        inputList_.numberBuffers = buffers;
        for (std::uint32_t b = 0; b < buffers; ++b) inputList_.buffers[b] = inputStore_.data() + b * kMaximumFramesPerSlice;
    }
    // The caller's block sees the instance after the formats are set and before initialize.
    if (block) block(*audioUnit_);
    if (int r = audioUnit_->initialize(); !CHECK(r, "AudioUnitInitialize")) {
        setError(error, "Couldn't initialize unit", r);
        return false;
    }
    readControls();
    return true;
}

void AERemoteAudioUnit::readControls() {
    // Each port's value and pending flag share the port's position in controlPorts_. The change
    // queue holds positions, not port indices, and has room for every port at once, with at least
    // 2.
    controlPorts_ = audioUnit_->controlPorts();
    presets_ = audioUnit_->presets();
    const std::size_t n = controlPorts_.size();
    controlValues_ = std::make_unique<std::atomic<float>[]>(n);
    controlPending_ = std::make_unique<std::atomic<bool>[]>(n);
    controlChanges_ = std::make_unique<SpscQueue<std::uint32_t>>(std::max<std::size_t>(n, 2));
    interfaceEvents_ = std::make_unique<SpscQueue<InterfaceEvent>>(kInterfaceEventsQueued);
    for (std::size_t i = 0; i < n; ++i) {
        controlValues_[i].store(controlPorts_[i].defaultValue);
        controlPending_[i].store(false);
    }
}

namespace {
// Linear search by port index; ports.size() means no port has that index.
std::size_t positionOf(const std::vector<NodeControlPort>& ports, std::uint32_t index) {
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].index == index) return i;
    return ports.size();
}
}  // namespace

float AERemoteAudioUnit::controlValue(std::uint32_t index) const {
    const std::size_t i = positionOf(controlPorts_, index);
    // An unknown index reads as 0.
    return i < controlPorts_.size() ? controlValues_[i].load() : 0.0f;
}

float AERemoteAudioUnit::setControlValue(std::uint32_t index, float value) {
    const std::size_t i = positionOf(controlPorts_, index);
    if (i >= controlPorts_.size()) return 0.0f;
    const float v = nodecontrols::boundedValue(controlPorts_[i], value);
    controlValues_[i].store(v);
    // Only the first change since the last drain queues the position, and later ones just replace
    // the value. The queue therefore never holds a position twice, and the audio thread applies
    // the newest value; e.g. three quick moves of one control queue one entry.
    if (!controlPending_[i].exchange(true)) (void)controlChanges_->push(std::uint32_t(i));
    if (controlObserver_) controlObserver_(index, v);
    return v;
}

bool AERemoteAudioUnit::sendInterfaceEvent(std::uint32_t port, const void* atom, std::uint32_t size) {
    // Fails before setup, for an empty event, for one larger than kMaxInterfaceEventBytes, or when
    // the queue is full.
    if (!interfaceEvents_ || !atom || size == 0 || size > kMaxInterfaceEventBytes) return false;
    InterfaceEvent e;
    e.port = port;
    e.size = size;
    std::memcpy(e.atom, atom, size);
    return interfaceEvents_->push(e);
}

// Audio thread: each queued event goes to the node at frame 0 of this cycle; if the node refuses
// one, it is dropped.
void AERemoteAudioUnit::deliverInterfaceEvents() {
    if (!interfaceEvents_) return;
    InterfaceEvent e;
    while (interfaceEvents_->pop(e)) (void)audioUnit_->addAtomEvent(e.port, 0, e.atom, e.size);
}

void AERemoteAudioUnit::resetControlValues() {
    // Goes through setControlValue, so each reset is bounded, queued and reported to the observer.
    for (const auto& port : controlPorts_) setControlValue(port.index, port.defaultValue);
}

bool AERemoteAudioUnit::applyPreset(const std::string& identifier) {
    // Only presets the node listed at setup apply; their values are then set one by one, like user
    // changes.
    const bool known = std::any_of(presets_.begin(), presets_.end(),
                                   [&](const NodePreset& p) { return p.identifier == identifier; });
    if (!known) return false;
    for (const auto& [index, value] : audioUnit_->presetValues(identifier)) setControlValue(index, value);
    return true;
}

void AERemoteAudioUnit::takeControlValuesFrom(const AERemoteAudioUnit& other) {
    // Only ports that both units have are copied; the rest keep their values.
    for (const auto& port : other.controlPorts_) {
        if (positionOf(controlPorts_, port.index) < controlPorts_.size())
            setControlValue(port.index, other.controlValue(port.index));
    }
}

void AERemoteAudioUnit::applyControlChanges() {
    if (!controlChanges_) return;
    std::uint32_t i;
    while (controlChanges_->pop(i)) {
        // The flag is cleared before the value is read, so a change made meanwhile queues the
        // position again and is not lost.
        controlPending_[i].store(false);
        audioUnit_->setControlValue(controlPorts_[i].index, controlValues_[i].load());
    }
}

std::uint32_t AERemoteAudioUnit::engineBlockLength(const AudioController* controller) {
    if (!controller) return kMaximumFramesPerSlice;
    const double rate = controller->audioDescription().sampleRate;
    // The device's buffer once it runs, else the one asked for.
    double seconds = controller->currentBufferDuration();
    if (seconds <= 0) seconds = controller->preferredBufferDuration();
    // E.g. 0.005 s at 48000 Hz gives 240 frames. Results above kMaximumFramesPerSlice are capped,
    // and zero or negative ones fall back to it.
    const long frames = std::lround(seconds * rate);
    if (frames <= 0) return kMaximumFramesPerSlice;
    return std::uint32_t(std::min<long>(frames, long(kMaximumFramesPerSlice)));
}

void AERemoteAudioUnit::listenToOutputs() {
    // Made once. The flag is stored with release after the ring exists, so the audio thread's
    // acquire load in keepOutputs sees a complete ring.
    if (outputs_) return;
    outputs_ = std::make_unique<MessageRing>(kOutputRingBytes);
    // Scratch space as large as the ring, so any single message fits.
    outputMessage_ = std::make_unique<std::uint8_t[]>(outputs_->capacity());
    outputsWanted_.store(true, std::memory_order_release);
}

void AERemoteAudioUnit::takeOutputs(
    const std::function<void(std::uint32_t port, bool atom, const void* data, std::uint32_t size)>& to) {
    if (!outputs_) return;
    // Only what is there now: a busy node cannot keep the main thread here.
    std::size_t left = outputs_->readable();
    std::uint32_t size = 0;
    while (left > 0 && outputs_->read(outputMessage_.get(), outputs_->capacity(), size)) {
        // Each message uses up its size plus the size field, e.g. 24 readable bytes and a 12-byte
        // message leave 8; messages written meanwhile wait for the next call.
        left -= std::min(left, sizeof size + std::size_t(size));
        // A message shorter than a header is skipped.
        if (size < sizeof(OutputHeader)) continue;
        OutputHeader h;
        std::memcpy(&h, outputMessage_.get(), sizeof h);
        to(h.port, h.atom != 0, outputMessage_.get() + sizeof h, std::uint32_t(size - sizeof h));
    }
}

void AERemoteAudioUnit::keepOutputs() {
    // Nothing is written until listenToOutputs has run.
    if (!outputsWanted_.load(std::memory_order_acquire)) return;
    RingSink sink(*outputs_);
    audioUnit_->readOutputs(sink);
}

void AERemoteAudioUnit::setError(Error* error, const std::string& message, int result) {
    if (!error) return;
    *error = Error{result, message};
}

void AERemoteAudioUnit::reportRenderFailure(AudioController& controller, int status) {
    // Only a change of status is reported, so a node failing every cycle sends one message; a
    // return to zero is recorded without a message.
    if (status == lastRenderStatus_) return;
    lastRenderStatus_ = status;
    if (status == 0) return;
    RenderFailure f{status, {}};
    // The name is cut to fit, leaving a terminating zero.
    const std::size_t n = std::min(rau_->name.size(), sizeof f.name - 1);
    std::memcpy(f.name, rau_->name.data(), n);
    (void)controller.sendMessageToMainThread(logRenderFailure, nullptr, &f, sizeof f);  // a full queue drops the line
}

void AERemoteAudioUnit::render(AudioController& controller, const AudioTimeStamp& time, std::uint32_t frames,
                               AudioBufferList& audio) {
    // Controls and interface events reach the node before it renders, so a change takes effect in
    // this cycle.
    applyControlChanges();
    deliverInterfaceEvents();
    // The engine's MIDI input plays the source.
    for (const MidiEvent& e : controller.midiEvents()) (void)audioUnit_->addMidiEvent(e.frame, e.bytes, e.size);
    const int status = audioUnit_->render(time, nullptr, audio, frames);
    // On failure the output is silence and no outputs are collected.
    if (status != 0) clearBuffers(audio, 0, frames);
    else keepOutputs();
    reportRenderFailure(controller, status);
}

int AERemoteAudioUnit::filter(AudioController& controller, AudioProducer producer, void* producerToken,
                              const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio) {
    applyControlChanges();
    deliverInterfaceEvents();
    currentProducer_ = producer;
    currentProducerToken_ = producerToken;
    int status = kNodeErrFailed;
    // A call longer than the input store, or one on a unit without an input list, fails and
    // outputs silence.
    if (frames <= kMaximumFramesPerSlice && inputList_.numberBuffers > 0) {
        // Cleared first, so whatever the producer does not write stays silent.
        clearBuffers(inputList_, 0, frames);
        status = currentProducer_(currentProducerToken_, inputList_, frames);
        if (status == 0) status = audioUnit_->render(time, &inputList_, audio, frames);
    }
    if (status != 0) clearBuffers(audio, 0, frames);
    else keepOutputs();
    reportRenderFailure(controller, status);
    // The node's status goes only to reportRenderFailure; the engine always gets 0.
    return 0;
}
