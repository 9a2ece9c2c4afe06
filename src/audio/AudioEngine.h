#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioChannel.h"

namespace sb {
class AudioController;
class RoutingController;
class RoutingReceiverPort;
class RoutingSenderPort;
}  // namespace sb

class AEInputChannel;

// The process-wide audio engine: class operations over file-scope state, set
// up once at launch. It decides when the engine runs and may stop, routes the
// source channel to the level receiver and the recorder, watches the routing
// service and answers hosted nodes. Main thread, unless said otherwise.
class AudioEngine {
public:
    static constexpr const char* RemoteTogglePlayNotification = "AudioEngineRemoteTogglePlay";
    static constexpr const char* RemoteToggleRecordNotification = "AudioEngineRemoteToggleRecord";
    static constexpr const char* RemoteRewindNotification = "AudioEngineRemoteRewind";
    static constexpr const char* UpdatedIAAGraphNotification = "AudioEngineUpdatedIAAGraph";

    // Remote-control event values of hosted nodes.
    static constexpr std::uint32_t kRemoteControlEventTogglePlayPause = 1;
    static constexpr std::uint32_t kRemoteControlEventToggleRecord = 2;
    static constexpr std::uint32_t kRemoteControlEventRewind = 3;

    AudioEngine() = delete;

    // Builds everything and starts the engine on the sound device (or the null
    // backend when none opens). True when the engine controller exists.
    static bool setup();
    // The same on a given backend (tests use the manual one).
    static bool setup(std::unique_ptr<sb::AudioBackend> backend);
    // Activates the session and starts the engine when it is not running; true
    // when the engine runs afterwards, false (after a log line) when it did not start.
    static bool start();
    // Stops the engine unless something needs audio; true when it stopped.
    static bool maybeStop();

    static std::shared_ptr<sb::AudioController> audioController();
    static std::shared_ptr<sb::RoutingController> audiobusController();
    static std::shared_ptr<sb::RoutingReceiverPort> receiverPort();
    static std::shared_ptr<sb::RoutingSenderPort> senderPort();
    static std::shared_ptr<AEInputChannel> inputChannel();
    static std::shared_ptr<sb::AudioChannel> sourceChannel();
    static std::shared_ptr<sb::AudioReceiver> levelReceiver();

    // The recorder is held weakly; the engine gives it the source channel's
    // output after the level receiver.
    static void setRecorder(const std::shared_ptr<sb::AudioReceiver>& recorder);
    static std::shared_ptr<sb::AudioReceiver> recorder();
    static void setRecState(bool recording);
    static bool recState();
    static float recLevel();
    static void setRecLevel(float level);

    static void setMonitoring(bool on);
    static bool isMonitoring();
    static void updateAutoMonitoring(bool forConnectionChange);
    static bool abConnectedToSelf();
    // A node runs in one of the four slots.
    static bool iaaRunning();
    // The hosted-node slots register their running node instances here.
    static void setRunningUnitAtSlot(std::shared_ptr<sb::AudioChannel> unit, int slot);
    static bool sourceIsFilePlayer();
    static void gotoIaaApp(int slot);
    // Asks for record permission; the block gets the answer on the main thread.
    static void checkMicAccess(std::function<void(bool granted)> block);
    static bool autoPlayNext();
    static void setAutoPlayNext(bool on);

    // Shows the "Microphone access" alert: title, message and a call for its
    // dismissal. Set by the application once its alerts exist.
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              std::function<void()> dismissed)>;
    static void setAlertPresenter(AlertPresenter presenter);
    static bool isMicrophoneAlertShown();

    // Reacts to an observed change of the routing controller, the receiver port or the engine.
    static void observeValueForKeyPath(const std::string& keyPath, const void* object);
    static void onConnectionChanged();
    static void onAudiobusSessionChanged();

    // Any thread: a hosted node's remote-control event, handed to the main thread.
    static void remoteControlEvent(std::uint32_t value);
    // A hosted node's transport question, on the node's thread. Writes only
    // where a place is given; answers 0.
    static int hostTransportState(bool* isPlaying, bool* isRecording, double* samplePosition);

    static void addFilePlayer();
    static void addLevelController();
    static void removeLevelController();
    static void addRecorder();
    static void removeRecorder(const std::shared_ptr<sb::AudioReceiver>& recorder);

    // Tests: stops and forgets everything, so setup can run again.
    static void teardownForTesting();
};

// Audio thread: the recorder's position in frames, for the transport answer.
void SetRecordedPosition(double frames);
