/*
 * Splits the engine between a main thread and an audio thread that share only lock-free queues and
 * atomics. The main thread keeps a model of channels, filters, receivers and routing ports;
 * publish copies each change into an immutable Graph and sends it as a command. drainCommands
 * swaps it in at a slice boundary, on the audio thread or, while stopped, on the main thread, and
 * returns the old one, which pollMessages (a 10 ms timer, or a posted task) deletes. renderSlice
 * takes input, runs each channel through its filters and receivers, and mixes it with smoothed
 * volume and pan.
 */
#include "platform/audio/AudioController.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/audio/AudioSession.h"
#include "platform/audio/PortAudioBackend.h"
#include "platform/audio/RoutingPort.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace sb {

namespace {
// The input, mix and output lists always carry two buffers; a one-channel format is copied into
// the second buffer before mixing.
constexpr std::uint32_t kEngineChannels = 2;
}

// What the audio thread renders: an immutable copy of the main thread's model.
struct AudioController::Graph {
    // Token i is the producer below filter i: calling it runs filter i-1 with token i-1, and token
    // 0 renders the channel itself. With two filters, filters[1] gets token 1, whose producer runs
    // filters[0], whose producer renders the channel.
    struct Token {
        AudioController* controller;
        const void* entry;
        std::size_t index;  // the producer below filter `index`
    };
    struct Entry {
        std::shared_ptr<AudioChannel> channel;
        std::vector<std::shared_ptr<AudioFilter>> filters;
        std::vector<std::shared_ptr<AudioReceiver>> receivers;
        std::vector<Token> tokens;
    };
    std::vector<Entry> channels;
    std::vector<std::shared_ptr<AudioReceiver>> inputReceivers;
    std::shared_ptr<RoutingReceiverPort> receiverPort;
    std::shared_ptr<RoutingSenderPort> senderPort;
    const AudioChannel* senderChannel = nullptr;
    // Set by renderSlice for each slice and read by produce, so every stage of a slice sees the
    // same time stamp.
    AudioTimeStamp time;  // of the slice being rendered
};

// `audio` runs wherever commands are drained; `response` runs later on the main thread in
// pollMessages.
struct AudioController::PendingMessage {
    std::function<void()> audio;
    std::function<void()> response;
};

Result<std::shared_ptr<AudioController>> AudioController::create(const AudioStreamDescription& format,
                                                                 std::uint32_t options,
                                                                 std::unique_ptr<AudioBackend> backend) {
    if (!format.isFloat() || !format.isNonInterleaved() || format.channelsPerFrame < 1 ||
        format.channelsPerFrame > kEngineChannels || format.sampleRate <= 0)
        return makeError("The engine renders one or two channels of non-interleaved 32-bit float.");
    if (!backend) backend = std::make_unique<PortAudioBackend>();
    // Held by a shared_ptr because start, stop and message posting take weak_from_this, which
    // needs shared ownership.
    return std::shared_ptr<AudioController>(new AudioController(format, options, std::move(backend)));
}

AudioController::AudioController(const AudioStreamDescription& format, std::uint32_t options,
                                 std::unique_ptr<AudioBackend> backend)
    : format_(format), inputFormat_(format), options_(options), backend_(std::move(backend)) {
    // The default preferred buffer is 512 frames, about 11.6 ms at 44100 Hz.
    preferredBufferDuration_ = 512.0 / format.sampleRate;
    currentBufferDuration_ = preferredBufferDuration_;
    // One block of floats for three lists of two channels: list l, channel c starts at (l*2+c)
    // times the slice limit, so the mix list's right channel starts at 5 times it.
    scratch_.assign(std::size_t(kMaximumFramesPerSlice) * kEngineChannels * 3, 0.0f);
    AudioBufferList* lists[3] = {&channelList_, &inputList_, &mixList_};
    for (int l = 0; l < 3; ++l) {
        // Both buffers are assigned even for one channel, so mono rendering can copy its left
        // channel into buffers[1].
        lists[l]->numberBuffers = format.channelsPerFrame;
        for (std::uint32_t c = 0; c < kEngineChannels; ++c)
            lists[l]->buffers[c] = scratch_.data() + (std::size_t(l) * kEngineChannels + c) * kMaximumFramesPerSlice;
    }
    // The input list always has two buffers; renderSlice fills both even from a one-channel
    // device.
    inputList_.numberBuffers = kEngineChannels;
    // Preallocated so that taking MIDI on the audio thread never allocates.
    cycleMidi_ = std::make_unique<MidiEvent[]>(kMidiEventsPerCycle);
    sliceMidi_ = std::make_unique<MidiEvent[]>(kMidiEventsPerCycle);
    // An empty graph, so a cycle before the first publish still has something to render.
    current_ = new Graph();
    AudioSession::shared().setPreferredSampleRate(format.sampleRate);
    auto& nc = NotificationCenter::defaultCenter();
    observerInterruptBegan_ =
        nc.addObserver(this, AudioSession::InterruptionBeganNotification, &AudioSession::shared(),
                       [this](const Notification&) {
                           NotificationCenter::defaultCenter().post(SessionInterruptionBeganNotification, this);
                       });
    observerInterruptEnded_ =
        nc.addObserver(this, AudioSession::InterruptionEndedNotification, &AudioSession::shared(),
                       [this](const Notification&) {
                           NotificationCenter::defaultCenter().post(SessionInterruptionEndedNotification, this);
                       });
}

AudioController::~AudioController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    // No observer is told: they may be gone already.
    holdAudioThread();
    backend_->stop();
    backend_.reset();
    if (pollTimer_) pollTimer_->invalidate();
    // Both queues may still own graphs and messages; they are freed here without running any
    // message's functions.
    Command c;
    while (commands_.pop(c)) {
        if (c.type == Command::GraphChange) delete static_cast<Graph*>(c.ptr);
        else delete static_cast<PendingMessage*>(c.ptr);
    }
    while (returned_.pop(c)) {
        if (c.type == Command::GraphChange) delete static_cast<Graph*>(c.ptr);
        else delete static_cast<PendingMessage*>(c.ptr);
    }
    delete current_;
}

AudioBackendConfig AudioController::backendConfig() const {
    AudioBackendConfig c;
    c.sampleRate = format_.sampleRate;
    // Example: a preferred 0.01 s at 48000 Hz asks for 480 frames, clamped to 16 up to the slice
    // limit.
    c.framesPerBuffer = std::uint32_t(std::clamp(std::lround(preferredBufferDuration_ * format_.sampleRate), 16L,
                                                 long(kMaximumFramesPerSlice)));
    c.inputChannels = (options_ & kOptionEnableInput) ? format_.channelsPerFrame : 0;
    c.outputChannels = kEngineChannels;
    c.followHardwareRate = options_ & kOptionUseHardwareSampleRate;
    return c;
}

Status AudioController::start() {
    if (running_.load()) return {};
    // Whatever the main thread queued while stopped goes first.
    drainCommands();
    // The device callback and the timer hold only a weak reference; the render function captures
    // `this`, which the destructor keeps valid by stopping the backend first.
    std::weak_ptr<AudioController> weak = weak_from_this();
    auto render = [this](const float* const* in, std::uint32_t inCh, float* const* out, std::uint32_t outCh,
                         std::uint32_t frames) { renderCycle(in, inCh, out, outCh, frames); };
    auto device = [weak](const AudioDeviceInfo& info) {
        if (auto self = weak.lock()) self->deviceChanged(info);
    };
    // Set before the backend starts so its first cycles render rather than write silence; cleared
    // again if the start fails.
    running_.store(true);
    Status s = backend_->start(backendConfig(), render, device);
    if (!s) {
        running_.store(false);
        return s;
    }
    if (!pollTimer_ || !pollTimer_->isValid()) {
        pollTimer_ = RunLoop::main().scheduleTimer(0.01, true, [weak](Timer&) {
            if (auto self = weak.lock()) self->pollMessages();
        });
    }
    observers_.notify(kRunningKey);
    return {};
}

// renderCycle raises inCycle_ before it reads running_, so once this sees zero any later cycle
// reads false and only writes silence.
void AudioController::holdAudioThread() {
    running_.store(false);
    // A cycle takes a fraction of a buffer; wait for the one under way to end.
    while (inCycle_.load() != 0) std::this_thread::yield();
}

void AudioController::stop() {
    if (!running_.load()) return;
    holdAudioThread();
    backend_->stop();
    if (pollTimer_) pollTimer_->invalidate();
    pollTimer_.reset();
    // Nothing runs on the audio side now: apply what is queued and answer it.
    drainCommands();
    std::weak_ptr<AudioController> weak = weak_from_this();
    RunLoop::main().post([weak] {
        if (auto self = weak.lock()) self->pollMessages();
    });
    observers_.notify(kRunningKey);
}

void AudioController::deviceChanged(const AudioDeviceInfo& info) {
    if (info.framesPerBuffer && info.sampleRate > 0) {
        // Example: 256 frames at 48000 Hz gives a current buffer duration of about 5.3 ms.
        const double d = info.framesPerBuffer / info.sampleRate;
        if (d != currentBufferDuration_) {
            currentBufferDuration_ = d;
            observers_.notify(kCurrentBufferDurationKey);
        }
    }
    if (info.inputAvailable != inputAvailable_) {
        inputAvailable_ = info.inputAvailable;
        observers_.notify(kAudioInputAvailableKey);
    }
    if ((options_ & kOptionUseHardwareSampleRate) && info.sampleRate > 0 && info.sampleRate != format_.sampleRate)
        applySampleRate(info.sampleRate);
    // Counted and announced on every report, even one that changed nothing.
    ++deviceReports_;
    observers_.notify(kDeviceReportKey);
}

void AudioController::applySampleRate(double rate) {
    // Observers reconfigure their units while no cycle runs.
    const bool wasRunning = running_.load();
    // The backend keeps running; only cycles are held while observers react, then running_ is
    // restored.
    if (wasRunning) holdAudioThread();
    format_.sampleRate = rate;
    inputFormat_.sampleRate = rate;
    observers_.notify(kAudioDescriptionKey);
    if (wasRunning) running_.store(true);
}

Status AudioController::setAudioDescription(const AudioStreamDescription& format) {
    // The channel count must equal the current one; only the rate may differ.
    if (!format.isFloat() || !format.isNonInterleaved() || format.channelsPerFrame != format_.channelsPerFrame ||
        !std::isfinite(format.sampleRate) || format.sampleRate <= 0)
        return makeError("The engine renders its own channel layout of non-interleaved 32-bit float only.");
    AudioSession::shared().setPreferredSampleRate(format.sampleRate);
    if (format == format_) return {};
    const AudioStreamDescription old = format_;
    const bool wasRunning = running_.load();
    if (wasRunning) stop();
    format_ = format;
    inputFormat_.sampleRate = format.sampleRate;
    observers_.notify(kAudioDescriptionKey);
    if (!wasRunning) return {};
    // On a failed restart the old format is put back and started again, and the first error is
    // still what is returned.
    Status s = start();
    if (!s) {
        format_ = old;
        inputFormat_.sampleRate = old.sampleRate;
        observers_.notify(kAudioDescriptionKey);
        if (auto again = start(); !again)
            logf("Could not restart the audio engine: %s", again.error().message.c_str());
    }
    return s;
}

void AudioController::setPreferredBufferDuration(double seconds) {
    if (seconds <= 0 || seconds == preferredBufferDuration_) return;
    preferredBufferDuration_ = seconds;
    observers_.notify(kPreferredBufferDurationKey);
    if (running_.load()) {
        stop();
        if (auto s = start(); !s) logf("Could not restart the audio engine: %s", s.error().message.c_str());
    } else {
        // When stopped, the current duration follows the preferred one as the backend would round
        // it: 0.005 s at 48000 Hz becomes 240 frames, 0.005 s.
        currentBufferDuration_ = backendConfig().framesPerBuffer / format_.sampleRate;
        observers_.notify(kCurrentBufferDurationKey);
    }
}

// The device's own gain wins when the backend reports one.
float AudioController::inputGain() const { return backend_->deviceInputGain().value_or(inputGain_.load()); }

void AudioController::setInputGain(float gain) {
    gain = std::clamp(gain, 0.0f, 1.0f);
    if (gain == inputGain()) return;
    // When the device applies the gain, samples pass unscaled (1.0), so the gain is never applied
    // twice.
    softwareGain_.store(backend_->setDeviceInputGain(gain) ? 1.0f : gain);
    inputGain_.store(gain);
    observers_.notify(kInputGainKey);
}

void AudioController::setUseMeasurementMode(bool on) {
    if (on == measurementMode_) return;
    measurementMode_ = on;
    observers_.notify(kUseMeasurementModeKey);
}

// ---- model (main thread)

AudioController::ModelChannel* AudioController::findModel(const AudioChannel* c) {
    for (auto& m : model_)
        if (m.channel.get() == c) return &m;
    return nullptr;
}

const AudioController::ModelChannel* AudioController::findModel(const AudioChannel* c) const {
    for (const auto& m : model_)
        if (m.channel.get() == c) return &m;
    return nullptr;
}

void AudioController::addChannels(const std::vector<std::shared_ptr<AudioChannel>>& channels) {
    bool changed = false;
    for (const auto& c : channels) {
        // Null channels and channels already in the model are skipped; one publish covers the
        // whole batch.
        if (!c || findModel(c.get())) continue;
        c->setupWithAudioController(*this);
        model_.push_back({c, {}, {}});
        changed = true;
    }
    if (changed) publish();
}

void AudioController::removeChannels(const std::vector<std::shared_ptr<AudioChannel>>& channels) {
    std::vector<std::shared_ptr<AudioChannel>> removed;
    for (const auto& c : channels) {
        if (!c) continue;
        const auto before = model_.size();
        // Matching is by shared_ptr equality, so a channel named twice in the list is removed and
        // reported once.
        std::erase_if(model_, [&](const ModelChannel& m) { return m.channel == c; });
        if (model_.size() != before) removed.push_back(c);
    }
    if (removed.empty()) return;
    publish();
    // Torn down once the audio thread has stopped rendering them.
    performAsynchronousMessageExchange(nullptr, [removed] {
        for (const auto& c : removed) c->teardown();
    });
}

std::vector<std::shared_ptr<AudioChannel>> AudioController::channels() const {
    std::vector<std::shared_ptr<AudioChannel>> out;
    for (const auto& m : model_) out.push_back(m.channel);
    return out;
}

void AudioController::addFilter(std::shared_ptr<AudioFilter> filter, const std::shared_ptr<AudioChannel>& channel) {
    auto* m = findModel(channel.get());
    // A filter is added at most once per channel, and a channel missing from the model is ignored.
    if (!m || !filter || std::find(m->filters.begin(), m->filters.end(), filter) != m->filters.end()) return;
    m->filters.push_back(std::move(filter));
    publish();
}

void AudioController::removeFilter(const std::shared_ptr<AudioFilter>& filter,
                                   const std::shared_ptr<AudioChannel>& channel) {
    auto* m = findModel(channel.get());
    if (!m || std::erase(m->filters, filter) == 0) return;
    publish();
}

std::vector<std::shared_ptr<AudioFilter>> AudioController::filters(const std::shared_ptr<AudioChannel>& channel) const {
    const auto* m = findModel(channel.get());
    return m ? m->filters : std::vector<std::shared_ptr<AudioFilter>>{};
}

void AudioController::addInputReceiver(std::shared_ptr<AudioReceiver> receiver) {
    if (!receiver || std::find(inputReceivers_.begin(), inputReceivers_.end(), receiver) != inputReceivers_.end())
        return;
    inputReceivers_.push_back(std::move(receiver));
    publish();
}

void AudioController::removeInputReceiver(const std::shared_ptr<AudioReceiver>& receiver) {
    if (std::erase(inputReceivers_, receiver)) publish();
}

void AudioController::addOutputReceiver(std::shared_ptr<AudioReceiver> receiver,
                                        const std::shared_ptr<AudioChannel>& channel) {
    auto* m = findModel(channel.get());
    if (!m || !receiver || std::find(m->receivers.begin(), m->receivers.end(), receiver) != m->receivers.end()) return;
    m->receivers.push_back(std::move(receiver));
    publish();
}

void AudioController::removeOutputReceiver(const std::shared_ptr<AudioReceiver>& receiver,
                                           const std::shared_ptr<AudioChannel>& channel) {
    auto* m = findModel(channel.get());
    if (m && std::erase(m->receivers, receiver)) publish();
}

std::vector<std::shared_ptr<AudioReceiver>> AudioController::outputReceivers(
    const std::shared_ptr<AudioChannel>& channel) const {
    const auto* m = findModel(channel.get());
    return m ? m->receivers : std::vector<std::shared_ptr<AudioReceiver>>{};
}

void AudioController::setRoutingReceiverPort(std::shared_ptr<RoutingReceiverPort> port) {
    receiverPort_ = std::move(port);
    publish();
}

void AudioController::setRoutingSenderPort(std::shared_ptr<RoutingSenderPort> port,
                                           std::shared_ptr<AudioChannel> channel) {
    senderPort_ = std::move(port);
    senderChannel_ = std::move(channel);
    publish();
}

void AudioController::publish() {
    auto* g = new Graph();
    g->channels.reserve(model_.size());
    // The shared_ptrs are copied, so every object stays alive while any graph still holds it.
    for (const auto& m : model_) g->channels.push_back({m.channel, m.filters, m.receivers, {}});
    // Tokens are made only after every entry is in place, since they point at the entries and a
    // later push_back could move them.
    for (auto& e : g->channels)
        for (std::size_t i = 0; i < e.filters.size(); ++i) e.tokens.push_back({this, &e, i});
    g->inputReceivers = inputReceivers_;
    g->receiverPort = receiverPort_;
    g->senderPort = senderPort_;
    // Compared by address only; the controller's own shared_ptr keeps the channel alive.
    g->senderChannel = senderChannel_.get();
    send({Command::GraphChange, g});
}

void AudioController::performAsynchronousMessageExchange(std::function<void()> audio, std::function<void()> response) {
    send({Command::Message, new PendingMessage{std::move(audio), std::move(response)}});
    // When stopped, send has already run the audio part; the posted poll runs the response later,
    // never inside this call.
    if (!running_.load()) {
        std::weak_ptr<AudioController> weak = weak_from_this();
        RunLoop::main().post([weak] {
            if (auto self = weak.lock()) self->pollMessages();
        });
    }
}

void AudioController::send(Command c) {
    // outstanding_ counts commands not yet returned, which must stay below the queue's capacity.
    if (outstanding_ >= commands_.capacity()) pollMessages();
    // The audio thread empties the queue every cycle; give it a moment when the
    // main thread has queued a burst without polling.
    for (int i = 0; outstanding_ >= commands_.capacity() && i < 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pollMessages();
    }
    if (outstanding_ >= commands_.capacity()) {
        logLine("Audio engine: the audio thread does not take changes; applying on the main thread");
        holdAudioThread();
        drainCommands();
        pollMessages();
        // holdAudioThread cleared running_; it is restored from whether the backend still runs.
        running_.store(backend_->isRunning());
    }
    commands_.push(c);
    ++outstanding_;
    // While stopped no cycle drains the queue, so the command is applied at once here.
    if (!running_.load()) drainCommands();
}

void AudioController::drainCommands() {
    Command c;
    while (commands_.pop(c)) {
        if (c.type == Command::GraphChange) {
            Graph* old = current_;
            // The old graph rides back in the returned command, so the main thread deletes it,
            // never the audio thread.
            current_ = static_cast<Graph*>(c.ptr);
            c.ptr = old;
        } else {
            auto* m = static_cast<PendingMessage*>(c.ptr);
            if (m->audio) m->audio();
        }
        // Same capacity as the command queue and one return per command: never full.
        returned_.push(c);
    }
}

void AudioController::pollMessages() {
    Command c;
    // Every returned command lowers outstanding_, freeing room for send.
    while (returned_.pop(c)) {
        --outstanding_;
        if (c.type == Command::GraphChange) {
            delete static_cast<Graph*>(c.ptr);
        } else {
            std::unique_ptr<PendingMessage> m(static_cast<PendingMessage*>(c.ptr));
            if (m->response) m->response();
        }
    }
    MainMessage mm;
    while (mainMessages_.pop(mm)) mm.fn(mm.context, mm.data, mm.length);
}

bool AudioController::sendMessageToMainThread(MainMessageFunction fn, void* context, const void* data,
                                              std::size_t length) {
    // Data is copied into the message, up to kMainMessageBytes; false also when the queue is full.
    if (!fn || length > kMainMessageBytes) return false;
    MainMessage m;
    m.fn = fn;
    m.context = context;
    m.length = length;
    if (length) std::memcpy(m.data, data, length);
    return mainMessages_.push(m);
}

// ---- audio thread

int AudioController::produce(void* token, AudioBufferList& audio, std::uint32_t frames) {
    const auto* t = static_cast<const Graph::Token*>(token);
    const auto* e = static_cast<const Graph::Entry*>(t->entry);
    AudioController& c = *t->controller;
    // The bottom of the chain: cleared buffers, then the channel renders into them.
    if (t->index == 0) {
        clearBuffers(audio, 0, frames);
        e->channel->render(c, c.current_->time, frames, audio);
        return 0;
    }
    const std::size_t below = t->index - 1;
    return e->filters[below]->filter(c, &AudioController::produce, const_cast<Graph::Token*>(&e->tokens[below]),
                                     c.current_->time, frames, audio);
}

void AudioController::renderCycle(const float* const* in, std::uint32_t inChannels, float* const* out,
                                  std::uint32_t outChannels, std::uint32_t frames) {
    inCycle_.fetch_add(1);
    takeCycleMidi(frames);
    // MIDI has already been taken, so events that arrive while held are consumed and dropped, not
    // delivered later.
    if (!running_.load()) {
        for (std::uint32_t c = 0; c < outChannels; ++c) std::memset(out[c], 0, frames * sizeof(float));
        inCycle_.fetch_sub(1);
        return;
    }
    AudioThread::Scope scope;
    // Example: with a slice limit of 512, a 1000-frame buffer renders as 512 then 488 frames.
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, kMaximumFramesPerSlice);
        selectSliceMidi(done, n);
        renderSlice(in, inChannels, out, outChannels, done, n);
        done += n;
    }
    // No slice MIDI is left over for anything that reads it between cycles.
    sliceMidiCount_ = 0;
    inCycle_.fetch_sub(1);
}

void AudioController::takeCycleMidi(std::uint32_t frames) {
    cycleMidiCount_ = 0;
    MidiEvent e;
    while (cycleMidiCount_ < kMidiEventsPerCycle && midiInput_.pop(e)) {
        if (e.size == 0 || e.size > MidiEvent::kMaxBytes) continue;
        // An event past the buffer is moved to its last frame: frame 900 in a 512-frame cycle
        // becomes 511.
        e.frame = frames == 0 ? 0 : std::min(e.frame, frames - 1);
        // Insertion in frame order; events of one frame keep the order they came in.
        std::size_t at = cycleMidiCount_;
        // Events arriving at frames 5, 2, 2 end up as 2, 2, 5, the two at frame 2 in arrival
        // order.
        while (at > 0 && cycleMidi_[at - 1].frame > e.frame) {
            cycleMidi_[at] = cycleMidi_[at - 1];
            --at;
        }
        cycleMidi_[at] = e;
        ++cycleMidiCount_;
    }
}

void AudioController::selectSliceMidi(std::uint32_t offset, std::uint32_t frames) {
    sliceMidiCount_ = 0;
    for (std::size_t i = 0; i < cycleMidiCount_; ++i) {
        const MidiEvent& e = cycleMidi_[i];
        // Frames become slice-relative: with offset 512, an event at frame 600 is delivered at 88.
        if (e.frame < offset || e.frame >= offset + frames) continue;
        sliceMidi_[sliceMidiCount_] = e;
        sliceMidi_[sliceMidiCount_].frame -= offset;
        ++sliceMidiCount_;
    }
}

void AudioController::renderSlice(const float* const* in, std::uint32_t inChannels, float* const* out,
                                  std::uint32_t outChannels, std::uint32_t offset, std::uint32_t n) {
    // Graph changes and messages take effect only at slice boundaries.
    drainCommands();
    Graph& g = *current_;
    const double sampleTime = sampleTime_.load(std::memory_order_relaxed);
    g.time.sampleTime = sampleTime;
    g.time.hostTime = std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    g.time.flags = AudioTimeStamp::kSampleTimeValid | AudioTimeStamp::kHostTimeValid;

    // Input first, so that receivers of it can hand it to a channel of this cycle.
    bool haveInput = false;
    // A connected receiver port takes the place of the device input.
    if (g.receiverPort && g.receiverPort->isConnected()) {
        clearBuffers(inputList_, 0, n);
        g.receiverPort->ring().read(inputList_.buffers.data(), kEngineChannels, 0, n);
        haveInput = true;
    } else if (in && inChannels > 0 && (options_ & kOptionEnableInput)) {
        const float gain = softwareGain_.load(std::memory_order_relaxed);
        for (std::uint32_t c = 0; c < kEngineChannels; ++c) {
            // A one-channel device fills both engine channels from its only channel.
            const float* src = in[std::min(c, inChannels - 1)] + offset;
            float* dst = inputList_.buffers[c];
            for (std::uint32_t i = 0; i < n; ++i) dst[i] = src[i] * gain;
        }
        haveInput = true;
    }
    if (haveInput)
        for (const auto& r : g.inputReceivers) r->receive(*this, nullptr, g.time, n, inputList_);

    clearBuffers(mixList_, 0, n);
    for (auto& e : g.channels) {
        AudioChannel& ch = *e.channel;
        // Skipped channels keep their last gains, so a ramp resumes from them when playing again.
        if (!ch.isChannelPlaying()) continue;
        clearBuffers(channelList_, 0, n);
        if (e.filters.empty())
            ch.render(*this, g.time, n, channelList_);
        else
            e.filters.back()->filter(*this, &AudioController::produce, &e.tokens.back(), g.time, n, channelList_);
        // The sender port publishes the channel as rendered, before its receivers.
        if (g.senderPort && g.senderChannel == &ch && g.senderPort->isConnected()) {
            // Mono: left is copied to right so the port always gets two channels.
            if (format_.channelsPerFrame == 1) std::memcpy(channelList_.buffers[1], channelList_.buffers[0], n * 4);
            g.senderPort->ring().write(channelList_.buffers.data(), kEngineChannels, n);
        }
        // Receivers work in place: what they change is what is heard.
        for (const auto& r : e.receivers) r->receive(*this, &ch, g.time, n, channelList_);
        // Copied again because receivers may have changed the left channel.
        if (format_.channelsPerFrame == 1) std::memcpy(channelList_.buffers[1], channelList_.buffers[0], n * 4);

        // Volume and pan, once, moving smoothly from the last cycle's gains.
        const float vol = ch.isChannelMuted() ? 0.0f : ch.channelVolume();
        const float pan = ch.channelPan();
        // Pan only lowers the opposite side: volume 0.8 at pan 0.5 gives left 0.4, right 0.8.
        const float gl = vol * (pan > 0 ? 1 - pan : 1.0f);
        const float gr = vol * (pan < 0 ? 1 + pan : 1.0f);
        // -1 marks no previous cycle, so the first slice starts at its target without a ramp.
        const float l0 = ch.lastGainL_ < 0 ? gl : ch.lastGainL_;
        const float r0 = ch.lastGainR_ < 0 ? gr : ch.lastGainR_;
        ch.lastGainL_ = gl;
        ch.lastGainR_ = gr;
        // A channel silent before and after is still rendered and still reaches its receivers; it
        // is only left out of the mix.
        if (l0 == 0 && gl == 0 && r0 == 0 && gr == 0) continue;
        const float* cl = channelList_.buffers[0];
        const float* cr = channelList_.buffers[1];
        float* ml = mixList_.buffers[0];
        float* mr = mixList_.buffers[1];
        if (l0 == gl && r0 == gr) {
            for (std::uint32_t i = 0; i < n; ++i) {
                ml[i] += cl[i] * gl;
                mr[i] += cr[i] * gr;
            }
        } else {
            // Linear ramp over the slice: from 0 to 1 over 4 frames gives 0, 0.25, 0.5, 0.75, with
            // the target reached in the next slice.
            const float dl = (gl - l0) / float(n), dr = (gr - r0) / float(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                ml[i] += cl[i] * (l0 + dl * float(i));
                mr[i] += cr[i] * (r0 + dr * float(i));
            }
        }
    }
    // Output channels beyond two repeat the mix: channel c takes mix channel c modulo 2.
    for (std::uint32_t c = 0; c < outChannels; ++c)
        std::memcpy(out[c] + offset, mixList_.buffers[c % kEngineChannels], n * sizeof(float));
    sampleTime_.store(sampleTime + n, std::memory_order_relaxed);
}

}  // namespace sb
