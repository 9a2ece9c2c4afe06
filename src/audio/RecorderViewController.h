#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/LevelMeter.h"
#include "audio/RAUViewController.h"
#include "platform/audio/AudioChannel.h"
#include "platform/audio/PropertyObservers.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ViewController.h"

class AudioEngine;
class MySlider;
class RemoteAU;
class ToggleButton;
namespace sb {
class ActivityIndicatorView;
class AudioFile;
class AudioRingBuffer;
class Button;
class Label;
class Timer;
class View;
}  // namespace sb

// The recorder: takes the source channel's output (after the slots' effects and
// the recording level) and writes it as a take in the recording format chosen in
// the defaults. The audio thread meters every buffer and copies the take into a
// preallocated ring; a writer thread drains the ring into the file. Every take
// gets its own temporary file in the sandbox's tmp folder, where the launch looks
// for lost takes. The screen shows the slots, the recording level, a level
// meter, the take's duration and the record, monitor and play buttons.
// Main thread, except receive().
class RecorderViewController : public sb::ViewController,
                               public sb::AudioReceiver,
                               public LevelMeterDelegate,
                               public RAUViewControllerDelegate {
public:
    // (finished, temporary file of the take, suggested name); once per finished take.
    using DoneBlock = std::function<void(bool finished, const std::filesystem::path& url, const std::string& name)>;

    // Seconds of audio the ring holds while the writer catches up.
    static constexpr double kRingSeconds = 10.0;

    // Tests: the ring's length for the takes that start afterwards; 0 restores kRingSeconds.
    static void setRingSecondsForTesting(double seconds);

    // Registers the recording defaults.
    static void load();

    explicit RecorderViewController(AudioEngine& engine);
    ~RecorderViewController() override;
    RecorderViewController(const RecorderViewController&) = delete;
    RecorderViewController& operator=(const RecorderViewController&) = delete;
    std::string className() const override { return "RecorderViewController"; }

    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }
    const DoneBlock& doneBlock() const { return doneBlock_; }
    const std::optional<std::filesystem::path>& recordURL() const { return recordURL_; }
    // Where the common end of a start or stop reports the new state (the screen and the record trigger).
    std::function<void(bool recording)> onRecStateChanged;

    // YES starts a take, NO asks the running take to stop.
    void setRecstate(bool state);
    void recPress();
    void toggleRecord() { recPress(); }
    // A running take is discarded when it finishes; without one the screen closes,
    // once a stopped take has been handed over.
    void cancelPress();
    void finishRecording(bool finished);
    std::string suggestedName() const;
    double recDuration() const;
    // The requested state.
    bool currentRecState() const;
    // The audio thread's state: a take is being written.
    bool isRecording() const;
    std::uint64_t recPosition() const { return recPosition_.load(std::memory_order_acquire); }
    float peakPowerForChannel(int channel) const override;
    float averagePowerForChannel(int channel) const override;

    // The recorder the live engine holds, or null.
    static std::shared_ptr<RecorderViewController> currentRecorder();
    // The full path of a take left over in the tmp folder, or nullopt.
    static std::optional<std::filesystem::path> hasUnfinishedRecording();
    // The encoder bit rate asked for a compressed take.
    static std::uint32_t encoderBitRate(std::uint32_t bitRate, double fileSampleRate, std::uint32_t channels);

    // ---- screen ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    unsigned supportedInterfaceOrientations() const override;
    // The summary of the recording defaults ("Stereo WAVE 44100 Hz • Normalize: on").
    static std::string infoText();
    // "mm:ss.hh"; minutes go on past 59.
    static std::string durationText(double seconds);
    void updateInfoLabel();
    void updateSlotButton(int slot);
    void slotPressed(int slot);
    void changeSlotPressed(int slot);
    void rauViewControllerSelectedRAU(RAUViewController& chooser, std::shared_ptr<RemoteAU> rau) override;
    // Puts the unit into the slot (null empties it); the node loads in the background.
    void loadRauToSlot(std::shared_ptr<RemoteAU> rau, int slot);
    // The open chooser's units, from the engine's lists as they are now.
    void fillChooser();
    void iaaGraphUpdated();
    void connectionChanged();
    void remoteTogglePlay();
    void filePlayerDidFinish();
    void playPressed();
    void monitorPress();
    void updateMonitorButton();
    void updateFilePlayerButtons();
    void levelSliderChanged();
    void updateRecDur();
    void menuPress();
    void settingsPress();

    LevelMeter* levelMeter() const { return levelMeter_.get(); }
    sb::Label* timeLabel() const { return timeLabel_.get(); }
    sb::Label* infoLabel() const { return infoLabel_.get(); }
    ToggleButton* recButton() const { return recButton_.get(); }
    ToggleButton* recButton2() const { return recButton2_.get(); }
    ToggleButton* playButton() const { return playButton_.get(); }
    ToggleButton* monitorButton() const { return monitorButton_.get(); }
    sb::View* filePlayerButtons() const { return filePlayerButtons_.get(); }
    ToggleButton* slotButton(int slot) const { return slotButtons_[std::size_t(slot & 3)].get(); }
    sb::Button* changeSlotButton(int slot) const { return changeSlotButtons_[std::size_t(slot & 3)].get(); }
    MySlider* levelSlider() const { return levelSlider_.get(); }
    const std::shared_ptr<sb::BarButtonItem>& closeItem() const { return closeItem_; }
    const std::shared_ptr<sb::BarButtonItem>& settingsItem() const { return settingsItem_; }

    // Audio thread.
    void receive(sb::AudioController& controller, const void* source, const sb::AudioTimeStamp& time,
                 std::uint32_t frames, sb::AudioBufferList& audio) override;

private:
    std::weak_ptr<RecorderViewController> weakSelf();
    enum State : int { kIdle, kRequested, kRecording, kStopRequested };
    void commonEnd(bool state);
    void observeEngine();
    void audioDescriptionChanged();
    std::shared_ptr<RecorderViewController> sharedSelf();
    // Record buttons, Settings and the left bar button for a take running or not.
    void showRecState(bool state);
    void writerLoop();
    void joinWriter();
    void meter(std::uint32_t frames, const sb::AudioBufferList& audio);
    // Writer thread: a failed write or an overflow ends the take on the main thread.
    void postWriteError(int code);

    AudioEngine& engine_;
    DoneBlock doneBlock_;
    std::optional<std::filesystem::path> recordURL_;
    bool cancelling_ = false;
    // The take's name, fixed when its source went with the audio server.
    std::optional<std::string> takeName_;

    std::atomic<int> state_{kIdle};
    std::atomic<bool> abort_{false};     // writer failed: the audio thread ends the take
    std::atomic<bool> overflow_{false};  // the ring was full: the audio thread ended the take
    std::atomic<std::uint64_t> recPosition_{0};
    std::array<std::atomic<float>, 2> avgPower_{};
    std::array<std::atomic<float>, 2> peakPower_{};
    std::array<int, 2> peakHoldCounter_{};  // audio thread only
    std::atomic<std::uint32_t> lastFrameCount_{0};

    std::unique_ptr<sb::AudioRingBuffer> ringOwner_;
    std::atomic<sb::AudioRingBuffer*> ring_{nullptr};
    std::unique_ptr<sb::AudioFile> file_;  // the writer thread's while it runs
    std::thread writer_;
    std::atomic<bool> writerDone_{false};
    int writeError_ = 0;   // set by the writer thread before it ends
    std::atomic<bool> finishPosted_{false};
    double takeRate_ = 0;  // the engine rate the running take is written at

    // Screen.
    std::shared_ptr<LevelMeter> levelMeter_;
    std::shared_ptr<sb::Label> timeLabel_, infoLabel_;
    std::shared_ptr<ToggleButton> recButton_, recButton2_, playButton_, monitorButton_;
    std::shared_ptr<sb::View> filePlayerButtons_;
    std::array<std::shared_ptr<ToggleButton>, 4> slotButtons_;
    std::array<std::shared_ptr<sb::Button>, 4> changeSlotButtons_;
    std::shared_ptr<MySlider> levelSlider_;
    std::shared_ptr<sb::BarButtonItem> closeItem_, settingsItem_, menuItem_;
    int selectingSlot_ = 0;
    std::weak_ptr<RAUViewController> chooser_;  // the one open for selectingSlot_
    sb::Image abIcon_;
    std::string abSource_;
    std::shared_ptr<sb::Timer> recTimer_;
    std::vector<std::function<void()>> unobserve_;
};
