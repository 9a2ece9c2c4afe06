#include "audio/AudioEngine.h"

#include <atomic>

#include "audio/AEInputChannel.h"
#include "audio/FilePlayer.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/BlockAudioReceiver.h"
#include "platform/audio/RoutingController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

using namespace sb;

namespace {

std::shared_ptr<AudioController> gController;
std::shared_ptr<RoutingController> gRouting;
std::shared_ptr<RoutingReceiverPort> gReceiverPort;
std::shared_ptr<RoutingSenderPort> gSenderPort;
std::shared_ptr<AEInputChannel> gInputChannel;
std::shared_ptr<AudioChannel> gSourceChannel;
std::shared_ptr<AudioReceiver> gLevelReceiver;
std::weak_ptr<AudioReceiver> gRecorder;
std::array<std::shared_ptr<AudioChannel>, 4> gUnits;
std::atomic<float> gRecLevel{1.0f};
std::atomic<bool> gRecState{false};
std::atomic<double> gRecordedPosition{0};
bool gAutoPlayNext = false;
bool gMicAlertShown = false;
AudioEngine::AlertPresenter gAlertPresenter;
std::vector<std::pair<PropertyObservers*, PropertyObservers::Token>> gObservations;

constexpr std::uint32_t kOptions = AudioController::kOptionEnableInput | AudioController::kOptionEnableOutput |
                                   AudioController::kOptionUseHardwareSampleRate |
                                   AudioController::kOptionAllowMixingWithOtherApps;

bool applicationInBackground() { return Application::shared().state() == Application::State::Background; }

bool autoMonitorSetting() {
    // Registered as YES by the recorder; absent means the registered default.
    auto v = UserDefaults::standard().objectForKey("recording.abmonitor");
    return v ? UserDefaults::standard().boolForKey("recording.abmonitor") : true;
}

void observe(PropertyObservers& observers, const std::string& key, const void* object) {
    gObservations.emplace_back(&observers, observers.add(key, [object](const std::string& k) {
        AudioEngine::observeValueForKeyPath(k, object);
    }));
}

}  // namespace

bool AudioEngine::setup() { return setup(nullptr); }

bool AudioEngine::setup(std::unique_ptr<AudioBackend> backend) {
    auto created = AudioController::create(AudioStreamDescription::float32(44100, 2, false), kOptions, std::move(backend));
    if (!created) {
        logf("Could not create the audio controller: %s", created.error().message.c_str());
        return false;
    }
    gController = *created;
    gController->setAvoidMeasurementModeForBuiltInSpeaker(false);
    gController->setBoostBuiltInMicGainInMeasurementMode(false);
    gController->setPreferredBufferDuration(512.0 / gController->audioDescription().sampleRate);
    observe(gController->observers(), AudioController::kAudioDescriptionKey, gController.get());
    gObservations.emplace_back(&gController->observers(),
                               gController->observers().add(AudioController::kRunningKey, [](const std::string&) {
                                   logf("AudioUnit: IsRunningCallback: %d", gController->running() ? 1 : 0);
                               }));
    start();

    gRouting = std::make_shared<RoutingController>();
    gRouting->setConnectionPanelPosition(0);
    gReceiverPort = std::make_shared<RoutingReceiverPort>("Audio Input", "Recording Input");
    gRouting->addReceiverPort(gReceiverPort);
    gController->setRoutingReceiverPort(gReceiverPort);
    gReceiverPort->setClientFormat(gController->audioDescription());
    AudioComponentDescription desc;
    desc.componentType = fourCC("aurg");
    desc.componentSubType = fourCC("SnBd");
    desc.componentManufacturer = fourCC("tbrx");
    gSenderPort = std::make_shared<RoutingSenderPort>("Audio Output", "Playback Output", desc);
    gRouting->addSenderPort(gSenderPort);
    gSenderPort->setAllowsConnectionsToSelf(true);

    gInputChannel = std::make_shared<AEInputChannel>(gController.get());
    gInputChannel->setChannelMuted(true);
    gController->addChannels({gInputChannel});
    gController->addInputReceiver(gInputChannel);
    gSourceChannel = gInputChannel;

    gLevelReceiver = std::make_shared<BlockAudioReceiver>(
        [](const void*, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& audio) {
            const float level = gRecLevel.load(std::memory_order_relaxed);
            for (std::uint32_t b = 0; b < audio.numberBuffers; ++b) {
                float* p = audio.buffers[b];
                for (std::uint32_t i = 0; i < frames; ++i) p[i] *= level;
            }
        });

    addFilePlayer();
    gController->performAsynchronousMessageExchange(nullptr, [] { addLevelController(); });

    observe(gRouting->observers(), RoutingController::kConnectedKey, gRouting.get());
    observe(gRouting->observers(), RoutingController::kMemberOfActiveSessionKey, gRouting.get());
    observe(gReceiverPort->observers(), RoutingPort::kConnectedKey, gReceiverPort.get());
    return gController != nullptr;
}

bool AudioEngine::start() {
    if (!gController) return false;
    (void)AudioSession::shared().setActive(true);
    logf("Audio engine already running: %s", gController->running() ? "YES" : "NO");
    bool ok = true;
    if (!gController->running()) {
        if (auto s = gController->start(); s) {
            FilePlayer::sharedPlayer()->startGraph();
        } else {
            logf("Could not start the audio engine: %s", s.error().message.c_str());
            ok = false;
        }
    }
    Application::shared().setIdleTimerDisabled(true);
    return ok;
}

bool AudioEngine::maybeStop() {
    logLine("Maybe stopping...");
    if (!gController) return false;
    if (gRouting && gRouting->isConnected()) return false;
    if ((gRouting && gRouting->isMemberOfActiveSession()) || gRecState.load()) return false;
    if (FilePlayer::sharedPlayer()->isPlaying()) return false;
    if (iaaRunning()) return false;
    if (gSourceChannel && gSourceChannel == gInputChannel && !gInputChannel->isChannelMuted()) return false;
    gController->stop();
    FilePlayer::sharedPlayer()->stopGraph();
    Application::shared().setIdleTimerDisabled(false);
    (void)AudioSession::shared().setActive(false);
    return true;
}

std::shared_ptr<AudioController> AudioEngine::audioController() { return gController; }
std::shared_ptr<RoutingController> AudioEngine::audiobusController() { return gRouting; }
std::shared_ptr<RoutingReceiverPort> AudioEngine::receiverPort() { return gReceiverPort; }
std::shared_ptr<RoutingSenderPort> AudioEngine::senderPort() { return gSenderPort; }
std::shared_ptr<AEInputChannel> AudioEngine::inputChannel() { return gInputChannel; }
std::shared_ptr<AudioChannel> AudioEngine::sourceChannel() { return gSourceChannel; }
std::shared_ptr<AudioReceiver> AudioEngine::levelReceiver() { return gLevelReceiver; }

void AudioEngine::setRecorder(const std::shared_ptr<AudioReceiver>& recorder) {
    logf("setRecorder: %p", static_cast<void*>(recorder.get()));
    auto old = gRecorder.lock();
    if (old == recorder) return;
    removeRecorder(old);
    gRecorder = recorder;
    addRecorder();
}

std::shared_ptr<AudioReceiver> AudioEngine::recorder() { return gRecorder.lock(); }

void AudioEngine::addRecorder() {
    auto r = gRecorder.lock();
    if (!r || !gController || !gSourceChannel) return;
    logLine("Adding recorder");
    gController->addOutputReceiver(r, gSourceChannel);
}

void AudioEngine::removeRecorder(const std::shared_ptr<AudioReceiver>& recorder) {
    if (!recorder || !gController || !gSourceChannel) return;
    logLine("Removing recorder");
    gController->removeOutputReceiver(recorder, gSourceChannel);
}

void AudioEngine::addLevelController() {
    if (!gController || !gSourceChannel || !gLevelReceiver) return;
    logf("Adding level controller %p", static_cast<void*>(gLevelReceiver.get()));
    gController->addOutputReceiver(gLevelReceiver, gSourceChannel);
}

void AudioEngine::removeLevelController() {
    if (!gController || !gSourceChannel || !gLevelReceiver) return;
    logLine("Removing level controller");
    gController->removeOutputReceiver(gLevelReceiver, gSourceChannel);
}

void AudioEngine::setRecState(bool recording) { gRecState.store(recording); }
bool AudioEngine::recState() { return gRecState.load(); }
float AudioEngine::recLevel() { return gRecLevel.load(); }
void AudioEngine::setRecLevel(float level) { gRecLevel.store(level); }

void AudioEngine::setMonitoring(bool on) {
    if (gSourceChannel) gSourceChannel->setChannelMuted(!on);
}

bool AudioEngine::isMonitoring() { return gSourceChannel && !gSourceChannel->isChannelMuted(); }

void AudioEngine::updateAutoMonitoring(bool forConnectionChange) {
    if (!autoMonitorSetting()) return;
    logLine("auto-monitor...");
    const bool connected = gReceiverPort && gReceiverPort->isConnected();
    if (!gUnits[0] && forConnectionChange) {
        setMonitoring(connected);
        return;
    }
    if (!iaaRunning() && !sourceIsFilePlayer() && !connected) setMonitoring(false);
}

bool AudioEngine::abConnectedToSelf() { return gReceiverPort && gReceiverPort->isConnected() && gReceiverPort->isConnectedToSelf(); }

bool AudioEngine::iaaRunning() {
    for (const auto& u : gUnits)
        if (u) return true;
    return false;
}

void AudioEngine::setRunningUnitAtSlot(std::shared_ptr<AudioChannel> unit, int slot) {
    if (slot >= 0 && slot < int(gUnits.size())) gUnits[std::size_t(slot)] = std::move(unit);
}

bool AudioEngine::sourceIsFilePlayer() {
    return gSourceChannel && gSourceChannel == std::static_pointer_cast<AudioChannel>(FilePlayer::sharedPlayer());
}

void AudioEngine::gotoIaaApp(int slot) {
    if (gReceiverPort && gReceiverPort->isConnected() && gRouting) {
        for (const auto& peer : gRouting->connectedPeers()) {
            if (peer.name == "Audiobus") {
                Application::shared().openURL(peer.launchURL);
                return;
            }
        }
        return;
    }
    // A hosted node's own application is reached through its peer URL; none runs here yet.
    (void)slot;
}

void AudioEngine::checkMicAccess(std::function<void(bool granted)> block) {
    AudioSession::shared().requestRecordPermission([block = std::move(block)](bool granted) {
        RunLoop::main().post([block, granted] {
            if (block) block(granted);
            logf("Mic access granted: %d", granted ? 1 : 0);
            if (granted || gMicAlertShown) return;
            if (!gAlertPresenter) {
                logLine("Microphone access is denied; no alert can be shown yet");
                return;
            }
            gMicAlertShown = true;
            gAlertPresenter("Microphone access",
                            "This app requires microphone access to function properly, but you have disabled it. "
                            "Please enable it again for this app in Settings > Privacy > Microphone",
                            [] { gMicAlertShown = false; });
        });
    });
}

bool AudioEngine::autoPlayNext() { return gAutoPlayNext; }
void AudioEngine::setAutoPlayNext(bool on) { gAutoPlayNext = on; }
void AudioEngine::setAlertPresenter(AlertPresenter presenter) { gAlertPresenter = std::move(presenter); }
bool AudioEngine::isMicrophoneAlertShown() { return gMicAlertShown; }

void AudioEngine::observeValueForKeyPath(const std::string& keyPath, const void* object) {
    if (object == gRouting.get()) {
        if (keyPath == RoutingController::kConnectedKey) onConnectionChanged();
        else if (keyPath == RoutingController::kMemberOfActiveSessionKey) onAudiobusSessionChanged();
    } else if (object == gReceiverPort.get() && keyPath == RoutingPort::kConnectedKey) {
        updateAutoMonitoring(true);
    } else if (object == gController.get() && keyPath == AudioController::kAudioDescriptionKey) {
        if (gReceiverPort) gReceiverPort->setClientFormat(gController->audioDescription());
        if (gSenderPort) gSenderPort->setClientFormat(gController->audioDescription());
    }
}

void AudioEngine::onConnectionChanged() {
    const bool connected = gRouting && gRouting->isConnected();
    logf("onConnectionChanged: %d", connected ? 1 : 0);
    if (connected) {
        start();
    } else if (applicationInBackground()) {
        auto player = FilePlayer::sharedPlayer();
        player->stop();
        NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, player.get());
        maybeStop();
    }
    updateAutoMonitoring(true);
}

void AudioEngine::onAudiobusSessionChanged() {
    logf("memberOfActiveAudiobusSession changed: %d", gRouting && gRouting->isMemberOfActiveSession() ? 1 : 0);
    if (applicationInBackground()) maybeStop();
}

void AudioEngine::remoteControlEvent(std::uint32_t value) {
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

int AudioEngine::hostTransportState(bool* isPlaying, bool* isRecording, double* samplePosition) {
    const bool recording = gRecState.load();
    if (isRecording) *isRecording = recording;
    const FilePlayer& player = *FilePlayer::sharedPlayer();
    if (isPlaying) *isPlaying = recording ? true : FilePlayerIsPlaying(player);
    if (samplePosition) *samplePosition = recording ? gRecordedPosition.load() : FilePlayerCurrentSampleTime(player);
    return 0;
}

void AudioEngine::addFilePlayer() {
    if (!gController) return;
    logLine("Adding FilePlayer");
    auto player = FilePlayer::sharedPlayer();
    gController->addChannels({player});
    gController->performAsynchronousMessageExchange(nullptr, [player] {
        if (gController && gSenderPort) gController->setRoutingSenderPort(gSenderPort, player);
    });
}

void AudioEngine::teardownForTesting() {
    for (auto& [observers, token] : gObservations) observers->remove(token);
    gObservations.clear();
    if (gController) {
        auto player = FilePlayer::sharedPlayer();
        player->stop();
        gController->stop();
        gController->removeChannels(gController->channels());
        gController->pollMessages();
    }
    gController.reset();
    gRouting.reset();
    gReceiverPort.reset();
    gSenderPort.reset();
    gInputChannel.reset();
    gSourceChannel.reset();
    gLevelReceiver.reset();
    gRecorder.reset();
    gUnits = {};
    gRecLevel = 1.0f;
    gRecState = false;
    gRecordedPosition = 0;
    gAutoPlayNext = false;
    gMicAlertShown = false;
    gAlertPresenter = nullptr;
}

void SetRecordedPosition(double frames) { gRecordedPosition.store(frames, std::memory_order_relaxed); }
