#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/AudioChannel.h"
#include "platform/audio/AudioFilePlayerUnit.h"
#include "platform/audio/MidiRenderAhead.h"
#include "platform/audio/MidiSequencer.h"
#include "platform/audio/MixerUnit.h"
#include "platform/audio/PropertyObservers.h"
#include "platform/audio/SamplerUnit.h"

namespace sb {
class AudioController;
class AudioFile;
class Timer;
}  // namespace sb

class FilePlayer;

// Receives the player's progress every 1/30 s while it plays.
class FilePlayerDelegate {
public:
    virtual ~FilePlayerDelegate() = default;
    virtual void filePlayerProgress(FilePlayer& player) = 0;
};

// Posted (object: the player) when a play that does not loop has run past its end.
extern const std::string FilePlayerDidFinishNotification;

// The player of the document view and the library previews (the application
// delegate owns the shared one and hands it to the engine): an audio file through
// the streaming file player unit, or a MIDI file through the sequencer and the
// sampler, mixed and handed to the engine as a channel. Plays a region, loops it,
// fades at its edges and ramps every start and stop over 256 frames. Everything
// but the render callback runs on the main thread; what the audio thread reads
// is atomic. The sampler renders ahead on a thread of its own, and the main
// thread reaches the sequencer and the sampler only through a change of it.
class FilePlayer : public sb::AudioChannel {
public:
    enum Type : std::int32_t { None = 0, Audio = 1, Midi = 2 };
    static constexpr std::uint32_t kRampFrames = 256;

    // The live audio engine's player; null while no engine lives.
    static const std::shared_ptr<FilePlayer>& sharedPlayer();
    FilePlayer();
    ~FilePlayer() override;

    bool loadAudioURL(const std::filesystem::path& url);
    bool loadMidiURL(const std::filesystem::path& url);

    void setStartTime(double seconds);
    double startTime() const { return startTime_; }
    void setRegionStart(double seconds) { loopStart_ = seconds; }
    double regionStart() const { return loopStart_; }
    void setRegionEnd(double seconds) { endTime_ = seconds; }
    double regionEnd() const { return endTime_; }

    void play();
    void pause();
    void stop() { pause(); }

    void setLoop(bool loop) { loop_.store(loop); }
    bool loop() const { return loop_.load(); }
    void setFadeIn(double seconds) { fadeIn_.store(seconds); }
    double fadeIn() const { return fadeIn_.load(); }
    void setFadeOut(double seconds) { fadeOut_.store(seconds); }
    double fadeOut() const { return fadeOut_.load(); }
    // The mixer's output volume; the engine channel's own volume stays at 1 so it is applied once.
    void setVolume(float v) { mixer_.setOutputVolume(v); }
    float volume() const { return mixer_.outputVolume(); }

    void setDelegate(std::weak_ptr<FilePlayerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<FilePlayerDelegate> delegate() const { return delegate_.lock(); }
    void setUrl(std::optional<std::filesystem::path> url) { url_ = std::move(url); }
    const std::optional<std::filesystem::path>& url() const { return url_; }

    bool isPlaying() const { return isPlaying_.load(); }
    Type type() const { return type_; }
    double currentTime() const { return currentTime_.load(); }
    double length() const { return length_; }
    double currentSampleTime() const { return currentTime_.load() * audioSR_.load(); }

    double getCurrentTime() const;
    void timerCallback();
    void startGraph();
    void stopGraph();
    bool isGraphRunning() const { return graphRunning_.load(); }
    bool createAUGraph();
    void configureFormats();
    std::shared_ptr<sb::AudioController> audioController() const { return controller_.lock(); }

    // Engine channel.
    void setupWithAudioController(sb::AudioController& controller) override;
    void teardown() override;
    void render(sb::AudioController& controller, const sb::AudioTimeStamp& time, std::uint32_t frames,
                sb::AudioBufferList& audio) override;

    // The graph's units.
    sb::AudioFilePlayerUnit& filePlayerUnit() { return filePlayerUnit_; }
    sb::SamplerUnit& samplerUnit() { return sampler_; }
    sb::MixerUnit& mixerUnit() { return mixer_; }
    sb::MidiSequencer& musicPlayer() { return sequencer_; }
    sb::MidiRenderAhead& midiRenderer() { return midiRenderer_; }

private:
    void forgetFile();
    void applyFades(std::int64_t played, std::uint32_t from, std::uint32_t n, sb::AudioBufferList& audio) const;
    double timeForPlayedFrames(double played) const;
    void startTimer();
    void stopTimer();
    void sendControlChange();

    // Units.
    sb::SamplerUnit sampler_;
    sb::AudioFilePlayerUnit filePlayerUnit_;
    sb::MixerUnit mixer_;
    sb::MidiSequencer sequencer_;
    // After the sequencer and the sampler: its thread stops before they go.
    sb::MidiRenderAhead midiRenderer_{sequencer_, sampler_};
    std::weak_ptr<sb::AudioController> controller_;
    sb::PropertyObservers::Token formatObserver_ = 0;
    bool musicPlayerCreated_ = false;

    // Main thread.
    std::unique_ptr<sb::AudioFile> filePlayerFile_;
    std::filesystem::path filePath_;  // the loaded audio file, whatever url() is set to later
    std::shared_ptr<sb::Timer> timer_;
    double fileSR_ = 0;
    double audioFrames_ = 0;
    double startTime_ = 0;
    double loopStart_ = 0;
    double endTime_ = 0;
    Type type_ = None;
    std::optional<std::filesystem::path> url_;
    std::weak_ptr<FilePlayerDelegate> delegate_;
    double length_ = 0;

    // Shared with the audio thread, and with nodes asking the transport from theirs.
    std::atomic<double> currentTime_{0};
    std::atomic<double> audioSR_{44100};
    std::atomic<bool> softStop_{false};
    // The play's region in file frames: where it started, where each loop pass
    // starts and where the region ends; the unit plays exactly these, so the fades
    // line up with every pass however many there are.
    std::atomic<double> playFileRate_{44100};
    std::atomic<std::int64_t> firstFileFrame_{0};
    std::atomic<std::int64_t> loopFileFrame_{0};
    std::atomic<std::int64_t> endFileFrame_{0};
    std::atomic<bool> loop_{false};
    std::atomic<bool> isPlaying_{false};
    std::atomic<bool> graphRunning_{false};
    std::atomic<double> fadeIn_{0};
    std::atomic<double> fadeOut_{0};
    bool midiRampingOut_ = false;  // audio thread
};

bool FilePlayerIsPlaying(const FilePlayer& player);
double FilePlayerCurrentSampleTime(const FilePlayer& player);
