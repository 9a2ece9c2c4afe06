#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/ComponentLists.h"
#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioChannel.h"
#include "platform/audio/PropertyObservers.h"
#include "platform/services/NodeWindowHost.h"

namespace sb {
class AudioController;
class DispatchQueue;
class RoutingController;
class RoutingReceiverPort;
class RoutingSenderPort;
}  // namespace sb

class AEInputChannel;
class AERemoteAudioUnit;
class FilePlayer;
class RemoteAU;
namespace sb {
class NodeInstance;
struct Error;
}  // namespace sb

// The audio engine: builds the engine controller around the shared file player,
// decides when the engine runs and may stop, routes the source channel to the
// level receiver and the recorder, watches the routing service and answers
// hosted nodes. The application delegate owns it and hands it to the screens
// that play or record. Main thread, unless said otherwise.
//
// The first engine made while none lives is the live one: the few class
// operations below reach it, for code that is not handed the engine.
class AudioEngine {
public:
    static constexpr const char* RemoteTogglePlayNotification = "AudioEngineRemoteTogglePlay";
    static constexpr const char* RemoteToggleRecordNotification = "AudioEngineRemoteToggleRecord";
    static constexpr const char* RemoteRewindNotification = "AudioEngineRemoteRewind";
    static constexpr const char* UpdatedIAAGraphNotification = "AudioEngineUpdatedIAAGraph";
    // The audio server (JACK) went away; posted before the routing states follow.
    static constexpr const char* AudioServerStoppedNotification = "AudioEngineAudioServerStopped";

    // Remote-control event values of hosted nodes.
    static constexpr std::uint32_t kRemoteControlEventTogglePlayPause = 1;
    static constexpr std::uint32_t kRemoteControlEventToggleRecord = 2;
    static constexpr std::uint32_t kRemoteControlEventRewind = 3;

    // The player is the one shared by the document view and the library previews.
    explicit AudioEngine(std::shared_ptr<FilePlayer> player);
    // Stops the engine and takes its channels back; the live engine also
    // releases the audio session.
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // What the engine needs of the application, set by its owner before setup.
    // Unset, the application counts as in the foreground and the calls do nothing.
    std::function<bool()> isApplicationInBackground;
    std::function<void(bool disabled)> setIdleTimerDisabled;
    std::function<void(const std::string& url)> openURL;
    // Shows an alert ("Microphone access", the audio server's loss): title, message
    // and a call for its dismissal.
    using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                              std::function<void()> dismissed)>;
    AlertPresenter presentAlert;
    // Opens the interface of the node running in the slot (set by the screen that shows the slots).
    std::function<void(int slot)> showNodeInterface;

    // Builds everything and starts the engine on the backend, or on the sound
    // device (the null backend when none opens) when none is given. True when
    // the engine controller exists.
    bool setup(std::unique_ptr<sb::AudioBackend> backend = nullptr);
    // Activates the session and starts the engine when it is not running; true
    // when the engine runs afterwards, false (after a log line) when it did not start.
    bool start();
    // Stops the engine unless something needs audio; true when it stopped.
    bool maybeStop();

    const std::shared_ptr<FilePlayer>& filePlayer() const { return player_; }
    std::shared_ptr<sb::AudioController> audioController() const { return controller_; }
    std::shared_ptr<sb::RoutingController> audiobusController() const { return routing_; }
    std::shared_ptr<sb::RoutingReceiverPort> receiverPort() const { return receiverPort_; }
    std::shared_ptr<sb::RoutingSenderPort> senderPort() const { return senderPort_; }
    std::shared_ptr<AEInputChannel> inputChannel() const { return inputChannel_; }
    std::shared_ptr<sb::AudioChannel> sourceChannel() const { return sourceChannel_; }
    std::shared_ptr<sb::AudioReceiver> levelReceiver() const { return levelReceiver_; }

    // The recorder is held weakly; the engine gives it the source channel's
    // output after the level receiver.
    void setRecorder(const std::shared_ptr<sb::AudioReceiver>& recorder);
    std::shared_ptr<sb::AudioReceiver> recorder() const { return recorder_.lock(); }
    void setRecState(bool recording) { recState_.store(recording); }
    bool recState() const { return recState_.load(); }
    float recLevel() const { return recLevel_.load(); }
    void setRecLevel(float level) { recLevel_.store(level); }
    // Audio thread: the recorder's position in frames, for the transport answer.
    void setRecordedPosition(double frames) { recordedPosition_.store(frames, std::memory_order_relaxed); }

    void setMonitoring(bool on);
    bool isMonitoring() const;
    void updateAutoMonitoring(bool forConnectionChange);
    bool abConnectedToSelf() const;
    // A node runs in one of the four slots.
    bool iaaRunning() const;
    // Sets a slot's running unit directly, leaving its chosen component alone.
    void setRunningUnitAtSlot(std::shared_ptr<sb::AudioChannel> unit, int slot);
    std::shared_ptr<sb::AudioChannel> runningUnitAtSlot(int slot) const;
    // The slot's running node while it is of that component, else null.
    AERemoteAudioUnit* nodeAtSlot(int slot, const RemoteAU* rau) const;
    // The plug-in's own window open for the slot, or null.
    sb::NodeWindowHost::Window* nodeWindowAtSlot(int slot) const;

    // Hosted-node slots: 0 is the source, 1-3 are effects in order. A component is
    // in one slot at most; choosing it for another slot empties the first one.
    // The running units follow at the next updateIaaUnits().
    void setRauAtSlot(std::shared_ptr<RemoteAU> rau, int slot);
    std::shared_ptr<RemoteAU> rauAtSlot(int slot) const;
    // Rebuilds the source chain from the slots, reusing running units of the same
    // component. Answers the status of the last node that could not be created
    // (its slot is emptied), 0 when all were.
    int updateIaaUnits();
    // The same, with the nodes that are not running yet created and set up on the
    // node-loading queue; the chain is rebuilt on the main thread once they are
    // ready, and `done` (optional) gets the status there.
    void updateIaaUnitsInBackground(std::function<void(int status)> done);
    std::shared_ptr<AERemoteAudioUnit> createIaaUnit(const std::shared_ptr<RemoteAU>& rau, sb::Error* error);
    void addAudioUnitPropertyListeners(sb::NodeInstance* unit);
    // Shows "Sorry" with the failure's text.
    void reportIaaError(int status);
    static std::string iaaErrorMessage(int status);
    bool sourceIsFilePlayer() const;
    // A routing application that can be launched when routed (JACK has none), else
    // the node's own window, else its controls, else an alert naming the node.
    void gotoIaaApp(int slot);
    // Asks for record permission; the block gets the answer on the main thread.
    void checkMicAccess(std::function<void(bool granted)> block);
    bool autoPlayNext() const { return autoPlayNext_; }
    void setAutoPlayNext(bool on) { autoPlayNext_ = on; }
    bool isMicrophoneAlertShown() const { return micAlertShown_; }

    // Reacts to an observed change of the routing controller, the receiver port or the engine.
    void observeValueForKeyPath(const std::string& keyPath, const void* object);
    void onConnectionChanged();
    void onAudiobusSessionChanged();

    // Any thread: a hosted node's remote-control event, handed to the main thread.
    void remoteControlEvent(std::uint32_t value);
    // A hosted node's transport question, on the node's thread. Writes only
    // where a place is given; answers 0.
    int hostTransportState(bool* isPlaying, bool* isRecording, double* samplePosition) const;

    void addFilePlayer();
    void addLevelController();
    void removeLevelController();
    void addRecorder();
    void removeRecorder(const std::shared_ptr<sb::AudioReceiver>& recorder);

    // ---- hosted-node lists ----
    // Made by setup, over the shared node registry.
    ComponentLists* componentLists() const { return lists_.get(); }
    // Rebuilds the installed and downloadable lists.
    void refreshAUList();
    // Nodes were installed or removed: the registry looks again, then the lists.
    void componentRegistrationsChanged();
    // Fetches the maker's node list when due (on becoming active).
    void maybeFetchDownloadableIaaList();
    static const std::shared_ptr<RemoteAU>& fakePlayerRau() { return RemoteAU::filePlayerEntry(); }

    // The live engine, or null.
    static AudioEngine* live() { return live_.load(); }

private:
    bool inBackground() const;
    static bool autoMonitorSetting();
    void observe(sb::PropertyObservers& observers, const std::string& key, const void* object);
    // The JACK server went (false) or the engine is back on one (true).
    void audioServerChanged(bool running);
    // A node made ahead for a component, or why it could not be.
    struct PreparedUnit {
        std::shared_ptr<RemoteAU> rau;
        std::shared_ptr<AERemoteAudioUnit> unit;
        sb::Error error;
    };
    int rebuildIaaUnits(bool reuse, std::vector<PreparedUnit>* prepared = nullptr);
    // Any thread: creates and sets up the node; createIaaUnit() finishes it on the main thread.
    std::shared_ptr<AERemoteAudioUnit> makeIaaUnit(const std::shared_ptr<RemoteAU>& rau, sb::Error* error);
    std::shared_ptr<AERemoteAudioUnit> finishIaaUnit(std::shared_ptr<AERemoteAudioUnit> unit,
                                                     const std::shared_ptr<RemoteAU>& rau);
    void connectionChanged(const sb::NodeInstance* unit, std::uint32_t value);
    // Opens (or brings forward) the plug-in's own interface for the slot; false when
    // there is none this desktop can show.
    bool openNodeWindow(int slot, AERemoteAudioUnit& node);
    // While the slot's window is open, the node's outputs reach it at the window's rate.
    void sendNodeOutputsToWindow(int slot);
    // Windows whose node left its slot, or that the user closed, go.
    void closeGoneNodeWindows();
    // A control value set on a node of the component reaches the window open for it.
    void showControlInNodeWindow(const RemoteAU& rau, std::uint32_t port, float value);

    static std::atomic<AudioEngine*> live_;

    std::shared_ptr<FilePlayer> player_;
    std::shared_ptr<sb::AudioController> controller_;
    std::shared_ptr<sb::RoutingController> routing_;
    std::shared_ptr<sb::RoutingReceiverPort> receiverPort_;
    std::shared_ptr<sb::RoutingSenderPort> senderPort_;
    std::shared_ptr<AEInputChannel> inputChannel_;
    std::shared_ptr<sb::AudioChannel> sourceChannel_;
    std::shared_ptr<sb::AudioReceiver> levelReceiver_;
    std::weak_ptr<sb::AudioReceiver> recorder_;
    std::array<std::shared_ptr<sb::AudioChannel>, 4> units_;
    std::array<std::shared_ptr<RemoteAU>, 4> raus_;
    struct NodeWindow {
        std::shared_ptr<RemoteAU> rau;
        std::unique_ptr<sb::NodeWindowHost::Window> window;
        std::uint64_t serial = 0;  // which opening this is, for its output timer
    };
    std::array<NodeWindow, 4> nodeWindows_;
    std::uint64_t nodeWindowSerial_ = 0;
    bool windowWriting_ = false;  // a window is setting a value
    std::atomic<float> recLevel_{1.0f};
    std::atomic<bool> recState_{false};
    std::atomic<double> recordedPosition_{0};
    std::unique_ptr<ComponentLists> lists_;
    bool autoPlayNext_ = false;
    bool micAlertShown_ = false;
    std::vector<std::pair<sb::PropertyObservers*, sb::PropertyObservers::Token>> observations_;
    // Calls that arrive on the main loop later check it, so they never reach a gone engine.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    // Creates nodes off the main thread, one at a time; let go (and joined) first on destruction.
    std::shared_ptr<sb::DispatchQueue> loadQueue_;
};

// Audio thread: the recorder's position in frames, given to the live engine.
void SetRecordedPosition(double frames);
