/*
 * Builds and runs the app's audio engine. It creates the controller on a backend (a running JACK
 * server when one answers), the routing receiver and sender ports, a muted input channel that
 * serves as the source, the file player channel, and a receiver that scales the source by the
 * recording level. It then keeps all of these in step with routing, buffer-duration and format
 * changes, which it hears through property observers that dispatch to observeValueForKeyPath.
 * Hosted nodes in slots may open their own windows: writes from a window go to whatever unit runs
 * that component in the slot at that moment, and a repeating timer per window carries the node's
 * outputs back. Callbacks that may outlive the engine hold a weak token of lifetime_ and do
 * nothing once it has expired.
 */
#include "audio/AudioEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/AERemoteAudioUnit.h"
#include "audio/AEInputChannel.h"
#include "audio/FilePlayer.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/BlockAudioReceiver.h"
#include "platform/audio/JackAudioBackend.h"
#include "platform/audio/RoutingController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

using namespace sb;

// Holds at most one engine: the first one constructed, until it is destroyed. SetRecordedPosition
// reaches the engine through this pointer.
std::atomic<AudioEngine*> AudioEngine::live_{nullptr};

namespace {

constexpr std::uint32_t kOptions = AudioController::kOptionEnableInput | AudioController::kOptionEnableOutput |
                                   AudioController::kOptionUseHardwareSampleRate |
                                   AudioController::kOptionAllowMixingWithOtherApps;

}  // namespace

// When the key was never stored, the answer is true, which matches the registered default;
// otherwise the stored boolean decides.
bool AudioEngine::autoMonitorSetting() {
    // Registered as YES by the recorder; absent means the registered default.
    auto v = UserDefaults::standard().objectForKey("recording.abmonitor");
    return v ? UserDefaults::standard().boolForKey("recording.abmonitor") : true;
}

AudioEngine::AudioEngine(std::shared_ptr<FilePlayer> player) : player_(std::move(player)) {
    AudioEngine* none = nullptr;
    // Succeeds only when no engine is live, so a second engine made while another lives is never
    // registered and never resets the session on destruction.
    live_.compare_exchange_strong(none, this);
}

AudioEngine::~AudioEngine() {
    loadQueue_.reset();  // a node being made finishes before the engine goes
    // The observation tokens are removed before the controller is stopped, so the stops below
    // cannot call back into this engine through them.
    for (auto& [observers, token] : observations_) observers->remove(token);
    observations_.clear();
    if (controller_) {
        player_->stop();
        controller_->stop();
        controller_->removeChannels(controller_->channels());
        // Messages still queued refer to this engine; they run now, not later.
        controller_->pollMessages();
        if (setIdleTimerDisabled) setIdleTimerDisabled(false);
    }
    // The live engine's session goes back to the state it had before the engine took it.
    AudioEngine* self = this;
    // Only the engine that registered itself as live clears the slot and resets the shared
    // session.
    if (live_.compare_exchange_strong(self, nullptr)) AudioSession::shared().reset();
}

// False when the application has not supplied the callback.
bool AudioEngine::inBackground() const { return isApplicationInBackground && isApplicationInBackground(); }

// Each registration keeps the observers and their token so that the destructor can remove it. The
// observed object is passed back so that observeValueForKeyPath can tell the sources apart.
void AudioEngine::observe(PropertyObservers& observers, const std::string& key, const void* object) {
    observations_.emplace_back(&observers, observers.add(key, [this, object](const std::string& k) {
        observeValueForKeyPath(k, object);
    }));
}

bool AudioEngine::setup(std::unique_ptr<AudioBackend> backend) {
    // A running JACK server is the device and the routing service; else the sound device.
    if (!backend) backend = JackAudioBackend::openForEngine();
    // A failure is logged and leaves controller_ null; every later method checks for that.
    auto created = AudioController::create(AudioStreamDescription::float32(44100, 2, false), kOptions, std::move(backend));
    if (!created) {
        logf("Could not create the audio controller: %s", created.error().message.c_str());
        return false;
    }
    controller_ = *created;
    controller_->setAvoidMeasurementModeForBuiltInSpeaker(false);
    controller_->setBoostBuiltInMicGainInMeasurementMode(false);
    // Asks for 512 frames per cycle at the current rate; at 44100 Hz that is about 11.6 ms. The
    // buffer length the device actually grants is reported through kCurrentBufferDurationKey.
    controller_->setPreferredBufferDuration(512.0 / controller_->audioDescription().sampleRate);
    observe(controller_->observers(), AudioController::kAudioDescriptionKey, controller_.get());
    observe(controller_->observers(), AudioController::kCurrentBufferDurationKey, controller_.get());
    observations_.emplace_back(&controller_->observers(),
                               controller_->observers().add(AudioController::kRunningKey, [this](const std::string&) {
                                   logf("AudioUnit: IsRunningCallback: %d", controller_->running() ? 1 : 0);
                               }));
    // The engine starts before the routing ports and channels are added. Those are attached to the
    // controller while it is already running.
    start();

    routing_ = std::make_shared<RoutingController>();
    routing_->setConnectionPanelPosition(0);
    receiverPort_ = std::make_shared<RoutingReceiverPort>("Audio Input", "Recording Input");
    routing_->addReceiverPort(receiverPort_);
    controller_->setRoutingReceiverPort(receiverPort_);
    receiverPort_->setClientFormat(controller_->audioDescription());
    // The component description below identifies the sender port to routing peers.
    AudioComponentDescription desc;
    desc.componentType = fourCC("aurg");
    desc.componentSubType = fourCC("SnBd");
    desc.componentManufacturer = fourCC("tbrx");
    senderPort_ = std::make_shared<RoutingSenderPort>("Audio Output", "Playback Output", desc);
    routing_->addSenderPort(senderPort_);
    senderPort_->setAllowsConnectionsToSelf(true);
    // Only the JACK backend takes the routing ports, MIDI input and server handler; other backends
    // skip this block.
    if (auto* jack = dynamic_cast<JackAudioBackend*>(&controller_->backend())) {
        jack->bindRouting(routing_, receiverPort_, senderPort_);
        jack->setMidiInput(&controller_->midiInput());
        std::weak_ptr<int> alive = lifetime_;
        jack->setServerHandler([this, alive](bool running) {
            if (!alive.expired()) audioServerChanged(running);
        });
    }

    // The input channel begins muted, which means monitoring is off. It is the source that the
    // recorder and the level receiver are attached to.
    inputChannel_ = std::make_shared<AEInputChannel>(controller_.get());
    inputChannel_->setChannelMuted(true);
    controller_->addChannels({inputChannel_});
    controller_->addInputReceiver(inputChannel_);
    sourceChannel_ = inputChannel_;

    // Scales every frame of every buffer of the source in place by recLevel_, read once per cycle.
    // For example, a level of 0.5 halves each sample.
    levelReceiver_ = std::make_shared<BlockAudioReceiver>(
        [this](const void*, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& audio) {
            const float level = recLevel_.load(std::memory_order_relaxed);
            for (std::uint32_t b = 0; b < audio.numberBuffers; ++b) {
                float* p = audio.buffers[b];
                for (std::uint32_t i = 0; i < frames; ++i) p[i] *= level;
            }
        });

    addFilePlayer();
    // The level receiver is attached through the controller's asynchronous message exchange rather
    // than directly during setup.
    controller_->performAsynchronousMessageExchange(nullptr, [this] { addLevelController(); });

    observe(routing_->observers(), RoutingController::kConnectedKey, routing_.get());
    observe(routing_->observers(), RoutingController::kMemberOfActiveSessionKey, routing_.get());
    observe(receiverPort_->observers(), RoutingPort::kConnectedKey, receiverPort_.get());

    // The cached node list is loaded first so that lists exist at once; the refresh then brings
    // them up to date.
    lists_ = std::make_unique<ComponentLists>(NodeRegistry::shared());
    lists_->loadCachedNodeList();
    refreshAUList();
    // Always true here, because the failure case returned earlier.
    return controller_ != nullptr;
}

void AudioEngine::audioServerChanged(bool running) {
    // A returning server is only logged; nothing is reconnected here.
    if (running) {
        logLine("The audio server is back");
        return;
    }
    NotificationCenter::defaultCenter().post(AudioServerStoppedNotification);
    const std::string message = "The audio server stopped. Sonabinder will reconnect when it is back.";
    // Without an alert presenter, the message goes to the log instead.
    if (presentAlert) presentAlert("Sorry", message, nullptr);
    else logf("Sorry: %s", message.c_str());
}

void AudioEngine::refreshAUList() {
    if (lists_) lists_->refreshAUList();
}

void AudioEngine::componentRegistrationsChanged() {
    logLine("Got kAudioComponentRegistrationsChangedNotification notification");
    if (auto registry = NodeRegistry::shared()) registry->refresh();
    refreshAUList();
}

void AudioEngine::maybeFetchDownloadableIaaList() {
    if (lists_) lists_->maybeFetchDownloadableIaaList();
}

// Returns false only when there is no controller or its start fails. A controller that is already
// running is left as it is.
bool AudioEngine::start() {
    if (!controller_) return false;
    (void)AudioSession::shared().setActive(true);
    logf("Audio engine already running: %s", controller_->running() ? "YES" : "NO");
    bool ok = true;
    if (!controller_->running()) {
        if (auto s = controller_->start(); s) {
            // The file player's graph is started only when the controller was started by this
            // call.
            player_->startGraph();
        } else {
            logf("Could not start the audio engine: %s", s.error().message.c_str());
            ok = false;
        }
    }
    if (setIdleTimerDisabled) setIdleTimerDisabled(true);
    return ok;
}

// Each check below names something that still needs audio: a routing connection, an active routing
// session, recording, playback, a hosted node, or live input monitoring. Returns true only when
// the engine was actually stopped.
bool AudioEngine::maybeStop() {
    logLine("Maybe stopping...");
    if (!controller_) return false;
    if (routing_ && routing_->isConnected()) return false;
    if ((routing_ && routing_->isMemberOfActiveSession()) || recState_.load()) return false;
    if (player_->isPlaying()) return false;
    if (iaaRunning()) return false;
    if (sourceChannel_ && sourceChannel_ == inputChannel_ && !inputChannel_->isChannelMuted()) return false;
    controller_->stop();
    player_->stopGraph();
    if (setIdleTimerDisabled) setIdleTimerDisabled(false);
    (void)AudioSession::shared().setActive(false);
    return true;
}

// Setting the same recorder again does nothing. Otherwise the old recorder is detached from the
// source before the new one is attached. The recorder is held weakly.
void AudioEngine::setRecorder(const std::shared_ptr<AudioReceiver>& recorder) {
    logf("setRecorder: %p", static_cast<void*>(recorder.get()));
    auto old = recorder_.lock();
    if (old == recorder) return;
    removeRecorder(old);
    recorder_ = recorder;
    addRecorder();
}

// Does nothing when the recorder has expired or there is no source channel.
void AudioEngine::addRecorder() {
    auto r = recorder_.lock();
    if (!r || !controller_ || !sourceChannel_) return;
    logLine("Adding recorder");
    controller_->addOutputReceiver(r, sourceChannel_);
}

void AudioEngine::removeRecorder(const std::shared_ptr<AudioReceiver>& recorder) {
    if (!recorder || !controller_ || !sourceChannel_) return;
    logLine("Removing recorder");
    controller_->removeOutputReceiver(recorder, sourceChannel_);
}

void AudioEngine::addLevelController() {
    if (!controller_ || !sourceChannel_ || !levelReceiver_) return;
    logf("Adding level controller %p", static_cast<void*>(levelReceiver_.get()));
    controller_->addOutputReceiver(levelReceiver_, sourceChannel_);
}

void AudioEngine::removeLevelController() {
    if (!controller_ || !sourceChannel_ || !levelReceiver_) return;
    logLine("Removing level controller");
    controller_->removeOutputReceiver(levelReceiver_, sourceChannel_);
}

// Monitoring means the source channel is unmuted.
void AudioEngine::setMonitoring(bool on) {
    if (sourceChannel_) sourceChannel_->setChannelMuted(!on);
}

bool AudioEngine::isMonitoring() const { return sourceChannel_ && !sourceChannel_->isChannelMuted(); }

// Does nothing when auto-monitoring is off. With slot 0 empty and a connection change, monitoring
// follows the receiver's connection. Otherwise monitoring is only switched off, never on, when no
// node runs, the file player is not the source and nothing is connected.
void AudioEngine::updateAutoMonitoring(bool forConnectionChange) {
    if (!autoMonitorSetting()) return;
    logLine("auto-monitor...");
    const bool connected = receiverPort_ && receiverPort_->isConnected();
    if (!units_[0] && forConnectionChange) {
        setMonitoring(connected);
        return;
    }
    if (!iaaRunning() && !sourceIsFilePlayer() && !connected) setMonitoring(false);
}

bool AudioEngine::abConnectedToSelf() const {
    return receiverPort_ && receiverPort_->isConnected() && receiverPort_->isConnectedToSelf();
}

bool AudioEngine::iaaRunning() const {
    for (const auto& u : units_)
        if (u) return true;
    return false;
}

// A slot outside the range of units_ is ignored.
void AudioEngine::setRunningUnitAtSlot(std::shared_ptr<AudioChannel> unit, int slot) {
    if (slot >= 0 && slot < int(units_.size())) units_[std::size_t(slot)] = std::move(unit);
}

bool AudioEngine::sourceIsFilePlayer() const {
    return sourceChannel_ && sourceChannel_ == std::static_pointer_cast<AudioChannel>(player_);
}

void AudioEngine::gotoIaaApp(int slot) {
    // Only a routing application that can be launched is brought forward; JACK's
    // peers cannot, so under JACK the slot's own interface opens also while routed.
    if (receiverPort_ && receiverPort_->isConnected() && routing_) {
        // Only the first peer that carries the routing service's name and has a launch URL is
        // opened.
        for (const auto& peer : routing_->connectedPeers()) {
            if (peer.name == RoutingController::kServiceName && !peer.launchURL.empty()) {
                if (openURL) openURL(peer.launchURL);
                return;
            }
        }
    }
    // A hosted plug-in has no program of its own to bring forward: its own interface
    // stands for it, else its controls; one without controls is named with its class.
    auto* node = dynamic_cast<AERemoteAudioUnit*>(runningUnitAtSlot(slot).get());
    // The node's own window is tried first, then the panel of controls and presets, and finally an
    // alert naming the component.
    if (node && openNodeWindow(slot, *node)) return;
    if (node && showNodeInterface && (!node->controlPorts().empty() || !node->presets().empty())) {
        showNodeInterface(slot);
        return;
    }
    // rauAtSlot is asked only for slots 0 to 3.
    auto rau = slot >= 0 && slot < 4 ? rauAtSlot(slot) : nullptr;
    if (!rau || !rau->comp || !presentAlert) return;
    // The alert text is the class label, then a newline and the manufacturer when one is set. With
    // an empty label, the text is the manufacturer alone.
    std::string message = rau->comp->classLabel;
    if (!rau->comp->manufacturerName.empty()) {
        message += (message.empty() ? "" : "\n") + rau->comp->manufacturerName;
    }
    presentAlert(rau->name, message, nullptr);
}

// Returns the running unit only when it runs the same component as rau. A null rau, an empty slot
// or another component gives null.
AERemoteAudioUnit* AudioEngine::nodeAtSlot(int slot, const RemoteAU* rau) const {
    auto* unit = dynamic_cast<AERemoteAudioUnit*>(runningUnitAtSlot(slot).get());
    return unit && rau && unit->rau()->isEqual(rau) ? unit : nullptr;
}

NodeWindowHost::Window* AudioEngine::nodeWindowAtSlot(int slot) const {
    if (slot < 0 || slot >= int(nodeWindows_.size())) return nullptr;
    const auto& open = nodeWindows_[std::size_t(slot)];
    return open.window && open.window->isOpen() ? open.window.get() : nullptr;
}

bool AudioEngine::openNodeWindow(int slot, AERemoteAudioUnit& node) {
    NodeWindowHost* host = NodeWindowHost::shared();
    // The window keeps no unit pointer; it is keyed by slot and component.
    if (!host || slot < 0 || slot >= int(nodeWindows_.size()) || !node.audioUnit()) return false;
    NodeWindow& open = nodeWindows_[std::size_t(slot)];
    // A window that is already open for the same component is brought forward instead of being
    // opened again.
    if (open.window && open.window->isOpen() && open.rau && node.rau()->isEqual(open.rau.get())) {
        open.window->present();
        return true;
    }
    std::vector<NodeWindowHost::Interface> interfaces;
    for (const auto& i : node.audioUnit()->interfaces())
        interfaces.push_back({i.uri, i.typeUri, i.bundlePath, i.binaryPath, i.updateRate});
    // The window host chooses which of the node's interfaces it can show. When it can show none,
    // the caller falls back to the controls panel.
    const NodeWindowHost::Interface* ui = host->showable(interfaces);
    if (!ui) return false;
    NodeWindowHost::Values values;
    // The window starts from the values each control port uses now.
    for (const auto& port : node.controlPorts()) values.emplace_back(port.index, node.controlValue(port.index));
    const std::shared_ptr<RemoteAU> rau = node.rau();
    // Changes go to whichever unit runs the component in the slot then (a rebuild re-creates it).
    std::weak_ptr<int> alive = lifetime_;
    auto write = [this, alive, slot, rau](std::uint32_t port, float value) {
        if (alive.expired()) return;
        AERemoteAudioUnit* unit = nodeAtSlot(slot, rau.get());
        if (!unit) return;
        // The window knows what it set; it is not told again.
        const bool echoing = windowWriting_;
        windowWriting_ = true;
        unit->setControlValue(port, value);
        windowWriting_ = echoing;
    };
    // 44100 stands in when there is no controller.
    const double rate = controller_ ? controller_->audioDescription().sampleRate : 44100;
    auto writeEvent = [this, alive, slot, rau](std::uint32_t port, const void* atom, std::uint32_t size) {
        if (alive.expired()) return;
        AERemoteAudioUnit* unit = nodeAtSlot(slot, rau.get());
        // An event is dropped when it exceeds kMaxInterfaceEventBytes (1024) or the unit's queue
        // is full. A drop is logged and nothing else happens.
        if (unit && !unit->sendInterfaceEvent(port, atom, size))
            logf("An event of %s's window was dropped (%u bytes)", rau->name.c_str(), unsigned(size));
    };
    auto window = host->show(rau->comp->identifier, *ui, rau->name, rate, values, std::move(write), std::move(writeEvent));
    if (!window) {
        logLine("The plug-in's own interface did not open: " + window.error().message);
        return false;
    }
    // Output keeping starts before the timer does, so the first tick already finds outputs.
    node.listenToOutputs();
    // The serial grows with each window opened, which tells a slot's older timers that they are
    // stale.
    open = {rau, std::move(*window), ++nodeWindowSerial_};
    sendNodeOutputsToWindow(slot);
    return true;
}

// Expects the slot to be in range and its window set, as openNodeWindow leaves it. The timer
// repeats at the window's update rate; at 30 Hz it fires about every 33 ms.
void AudioEngine::sendNodeOutputsToWindow(int slot) {
    NodeWindow& open = nodeWindows_[std::size_t(slot)];
    const double rate = open.window->updateRate();
    std::weak_ptr<int> alive = lifetime_;
    const std::uint64_t serial = open.serial;
    std::vector<std::pair<std::uint32_t, float>> values;
    RunLoop::main().scheduleTimer(1.0 / rate, true, [this, alive, slot, serial, values](Timer& timer) mutable {
        // The timer ends itself once the engine has gone or the slot holds a window with another
        // serial.
        if (alive.expired() || nodeWindows_[std::size_t(slot)].serial != serial) {
            timer.invalidate();
            return;
        }
        NodeWindow& shown = nodeWindows_[std::size_t(slot)];
        AERemoteAudioUnit* unit = shown.window && shown.window->isOpen() ? nodeAtSlot(slot, shown.rau.get()) : nullptr;
        // While the window is closed or the slot runs another component, the tick does nothing but
        // the timer stays.
        if (!unit) return;
        unit->listenToOutputs();  // the unit of a rebuilt slot too
        // Events in order; of the values only the newest per port.
        values.clear();
        unit->takeOutputs([&](std::uint32_t port, bool atom, const void* data, std::uint32_t size) {
            if (atom) {
                shown.window->portEvent(port, data, size);
                return;
            }
            float v = 0;
            // At most the bytes of one float are copied; a shorter payload leaves the rest of v
            // zero.
            std::memcpy(&v, data, std::min<std::size_t>(size, sizeof v));
            // Values for the same port overwrite each other, keeping the port's first position.
            // For example, port 3 giving 0.1 and then 0.4 reaches the window once, as 0.4.
            auto at = std::find_if(values.begin(), values.end(), [&](const auto& e) { return e.first == port; });
            if (at == values.end()) values.emplace_back(port, v);
            else at->second = v;
        });
        for (const auto& [port, v] : values) shown.window->portChanged(port, v);
    });
}

// Shows the value in every open window of the same component, unless the change came from a window
// itself.
void AudioEngine::showControlInNodeWindow(const RemoteAU& rau, std::uint32_t port, float value) {
    if (windowWriting_) return;
    for (const NodeWindow& open : nodeWindows_)
        if (open.window && open.window->isOpen() && open.rau && open.rau->isEqual(&rau))
            open.window->portChanged(port, value);
}

void AudioEngine::closeGoneNodeWindows() {
    for (std::size_t i = 0; i < nodeWindows_.size(); ++i) {
        NodeWindow& open = nodeWindows_[i];
        // Resetting the entry drops the window whose slot no longer runs its component or whose
        // window has closed.
        if (open.window && (!open.window->isOpen() || !nodeAtSlot(int(i), open.rau.get()))) open = {};
    }
}

void AudioEngine::checkMicAccess(std::function<void(bool granted)> block) {
    std::weak_ptr<int> alive = lifetime_;
    AudioSession::shared().requestRecordPermission([this, alive, block = std::move(block)](bool granted) {
        // The answer is handled on the main run loop, and only while the engine lives.
        RunLoop::main().post([this, alive, block, granted] {
            if (alive.expired()) return;
            if (block) block(granted);
            logf("Mic access granted: %d", granted ? 1 : 0);
            // The caller's block runs on every answer. The alert is shown only on denial, and
            // never while an earlier one is still up.
            if (granted || micAlertShown_) return;
            if (!presentAlert) {
                logLine("Microphone access is denied; no alert can be shown yet");
                return;
            }
            micAlertShown_ = true;
            presentAlert("Microphone access",
                         "This app requires microphone access to function properly, but you have disabled it. "
                         "Please enable it again for this app in Settings > Privacy > Microphone",
                         [this, alive] {
                             // Dismissing the alert allows the next denial to show it again.
                             if (!alive.expired()) micAlertShown_ = false;
                         });
        });
    });
}

// Dispatches first by the observed object, then by key; other combinations are ignored.
void AudioEngine::observeValueForKeyPath(const std::string& keyPath, const void* object) {
    if (object == routing_.get()) {
        if (keyPath == RoutingController::kConnectedKey) onConnectionChanged();
        else if (keyPath == RoutingController::kMemberOfActiveSessionKey) onAudiobusSessionChanged();
    } else if (object == receiverPort_.get() && keyPath == RoutingPort::kConnectedKey) {
        updateAutoMonitoring(true);
    } else if (object == controller_.get() && keyPath == AudioController::kCurrentBufferDurationKey) {
        // Nodes are told the engine's cycle when made: another cycle makes them anew.
        const std::uint32_t block = AERemoteAudioUnit::engineBlockLength(controller_.get());
        // Nodes are rebuilt only when some running node's block length differs from the new cycle.
        // For example, a cycle of 256 frames rebuilds nodes made with 512.
        if (std::any_of(units_.begin(), units_.end(), [block](const auto& u) {
                const auto* node = dynamic_cast<const AERemoteAudioUnit*>(u.get());
                return node && node->blockLength() != block;
            })) {
            // A nonzero status from the rebuild is reported; zero passes silently.
            if (const int status = rebuildIaaUnits(false)) reportIaaError(status);
        }
    } else if (object == controller_.get() && keyPath == AudioController::kAudioDescriptionKey) {
        if (receiverPort_) receiverPort_->setClientFormat(controller_->audioDescription());
        if (senderPort_) senderPort_->setClientFormat(controller_->audioDescription());
        // Nodes are made for one rate: a new rate makes them anew.
        if (std::any_of(raus_.begin(), raus_.end(), [](const auto& r) { return r != nullptr; })) {
            if (const int status = rebuildIaaUnits(false)) reportIaaError(status);
        }
    }
}

void AudioEngine::onConnectionChanged() {
    const bool connected = routing_ && routing_->isConnected();
    logf("onConnectionChanged: %d", connected ? 1 : 0);
    // A connection starts the engine. A disconnection stops playback and tries to stop the engine,
    // but only while the app is in the background.
    if (connected) {
        start();
    } else if (inBackground()) {
        player_->stop();
        NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, player_.get());
        maybeStop();
    }
    updateAutoMonitoring(true);
}

void AudioEngine::onAudiobusSessionChanged() {
    logf("memberOfActiveAudiobusSession changed: %d", routing_ && routing_->isMemberOfActiveSession() ? 1 : 0);
    // Only in the background can leaving the session stop the engine.
    if (inBackground()) maybeStop();
}

void AudioEngine::remoteControlEvent(std::uint32_t value) {
    // The event is handled on the main run loop, whatever thread delivers it. Unknown values are
    // only logged.
    RunLoop::main().post([value] {
        auto& nc = NotificationCenter::defaultCenter();
        switch (value) {
            case kRemoteControlEventTogglePlayPause:
                logLine("Got IAA host TogglePlayPause");
                nc.post(RemoteTogglePlayNotification);
                break;
            case kRemoteControlEventToggleRecord:
                logLine("Got IAA host ToggleRecord");
                nc.post(RemoteToggleRecordNotification);
                break;
            case kRemoteControlEventRewind:
                logLine("Got IAA host Rewind");
                nc.post(RemoteRewindNotification);
                break;
            default: logf("REMOTE: unknown event: %d", int(value)); break;
        }
    });
}

int AudioEngine::hostTransportState(bool* isPlaying, bool* isRecording, double* samplePosition) const {
    const bool recording = recState_.load();
    if (isRecording) *isRecording = recording;
    const FilePlayer& player = *player_;
    // While recording, the host is told that audio is playing and the position is the recorded
    // position rather than the player's. The return value is always 0.
    if (isPlaying) *isPlaying = recording ? true : FilePlayerIsPlaying(player);
    if (samplePosition) *samplePosition = recording ? recordedPosition_.load() : FilePlayerCurrentSampleTime(player);
    return 0;
}

void AudioEngine::addFilePlayer() {
    if (!controller_) return;
    logLine("Adding FilePlayer");
    auto player = player_;
    controller_->addChannels({player});
    // The sender port is bound to the player through a message exchange after the player's channel
    // has been added, and only when the controller and port still exist then.
    controller_->performAsynchronousMessageExchange(nullptr, [this, player] {
        if (controller_ && senderPort_) controller_->setRoutingSenderPort(senderPort_, player);
    });
}

void SetRecordedPosition(double frames) {
    // Does nothing while no engine is live.
    if (auto* engine = AudioEngine::live()) engine->setRecordedPosition(frames);
}

