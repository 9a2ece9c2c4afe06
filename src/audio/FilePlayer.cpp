/*
 * Plays one audio or MIDI file through a two-input mixer: input 0 renders the MIDI sampler through
 * midiRenderer_, input 1 the file player unit that plays scheduled regions of an audio file. On
 * the main thread a load picks the file, the start, loop and end times are set, and play either
 * positions and starts the sequencer or schedules regions on the unit, then a 30 Hz main-loop
 * timer follows the position, reports progress and stops a finished non-looping play. The audio
 * thread's render reads shared atomics (graph running, soft stop, loop flag, fade times, region
 * frames) to apply fades and the short ramps that start and stop sound. Sampler and sequencer
 * changes are made inside midiRenderer_.change() scopes.
 */
#include "audio/FilePlayer.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioEngine.h"
#include "audio/AudioUtils.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "sonabinder/BuildConfig.h"

using namespace sb;

// Posted with the player as object when a non-looping play runs past its end.
const std::string FilePlayerDidFinishNotification = std::string(sb::config::kOrgPrefix) + ".filePlayerDidFinish";

namespace {
// Carried with a start time stamp; render ramps sound in only for a stream started with this tag,
// and tag 0 starts at full level.
constexpr std::uint32_t kSoftStartTag = 1;
}

const std::shared_ptr<FilePlayer>& FilePlayer::sharedPlayer() {
    // A static empty pointer gives a reference that stays valid when no engine is live.
    static const std::shared_ptr<FilePlayer> none;
    auto* engine = AudioEngine::live();
    return engine ? engine->filePlayer() : none;
}

FilePlayer::FilePlayer() {
    mixer_.setInputCount(2);
    // render sets midiRampingOut_ before the mixer renders, so this input sees the soft stop of
    // the same buffer.
    mixer_.setInputCallback(0, [this](const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& audio) {
        midiRenderer_.render(frames, audio, midiRampingOut_);
    });
    mixer_.setInputCallback(1, [this](const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio) {
        filePlayerUnit_.render(time, frames, audio);
    });
}

FilePlayer::~FilePlayer() {
    // The timer's lambda captures this, so it is stopped before the player goes.
    stopTimer();
    if (auto c = controller_.lock(); c && formatObserver_) c->observers().remove(formatObserver_);
}

bool FilePlayer::createAUGraph() {
    // Always true; configureFormats may still have left the rates unchanged.
    configureFormats();
    return true;
}

void FilePlayer::configureFormats() {
    auto c = controller_.lock();
    const double rate = c ? c->audioDescription().sampleRate : 0;
    logf("FilePlayer: output format %g Hz, 2 channels, 32-bit float, non-interleaved", rate);
    // With no controller or no rate, nothing is changed and the sampler keeps its earlier rate.
    if (rate <= 0) return;
    audioSR_.store(rate);
    filePlayerUnit_.setOutputSampleRate(rate);
    // Only a new rate reinitialises the sampler, for example 44100 Hz to 48000 Hz; the same rate
    // returns here.
    if (sampler_.isInitialized() && sampler_.sampleRate() == rate) return;
    // Held to the end of the function, so the sampler's reinitialisation and the control change
    // happen inside the renderer change.
    auto change = midiRenderer_.change();
    if (auto s = sampler_.initialize(rate); !s) {
        logf("FilePlayer: %s; MIDI files play silent", s.error().message.c_str());
        return;
    }
    // A reinitialised sampler needs its control change again, but only once setup has sent the
    // first one.
    if (musicPlayerCreated_) sendControlChange();
}

// Inside a change of the MIDI renderer.
void FilePlayer::sendControlChange() { sampler_.sendMIDIEvent(0xB0, 7, 100); }

void FilePlayer::setupWithAudioController(AudioController& controller) {
    // A weak reference, so the player does not keep the controller alive.
    controller_ = controller.weak_from_this();
    logLine("FilePlayer: setupWithAudioController");
    createAUGraph();
    // Added once; teardown sets formatObserver_ back to 0 so a later setup adds it again.
    if (!formatObserver_)
        formatObserver_ = controller.observers().add(AudioController::kAudioDescriptionKey,
                                                     [this](const std::string&) { configureFormats(); });
    // Also starts the MIDI render thread again after a teardown.
    auto change = midiRenderer_.change();
    // The first control change is sent only on the first setup; later ones come from
    // configureFormats.
    if (!musicPlayerCreated_) {
        musicPlayerCreated_ = true;
        sendControlChange();
    }
}

void FilePlayer::teardown() {
    logLine("FilePlayer: teardown");
    // Stopping the graph makes render return early before the observer and the MIDI render thread
    // go.
    stopGraph();
    if (auto c = controller_.lock(); c && formatObserver_) c->observers().remove(formatObserver_);
    formatObserver_ = 0;
    midiRenderer_.shutdown();
}

void FilePlayer::startGraph() {
    logLine("FilePlayer: startGraph");
    // render reads this flag with acquire ordering at the start of every buffer.
    graphRunning_.store(true);
}

void FilePlayer::stopGraph() {
    logLine("FilePlayer: stopGraph");
    graphRunning_.store(false);
}

// A failed load leaves nothing to play: the earlier file must not sound on the next play.
void FilePlayer::forgetFile() {
    // Type None makes play and pause return at once.
    url_.reset();
    type_ = None;
    length_ = 0;
    startTime_ = loopStart_ = endTime_ = 0;
    currentTime_ = 0;
}

bool FilePlayer::loadAudioURL(const std::filesystem::path& url) {
    // The old play stops and its file is released before anything is opened.
    stop();
    filePlayerFile_.reset();
    auto file = AudioFile::openForReading(url);
    // A zero or negative file rate counts as failure, since the length divides by it.
    if (!file || (*file)->fileDataFormat().sampleRate <= 0) {
        logf("Could not open audio URL %s", url.c_str());
        forgetFile();
        return false;
    }
    filePlayerFile_ = std::move(*file);
    filePath_ = url;
    type_ = Audio;
    fileSR_ = filePlayerFile_->fileDataFormat().sampleRate;
    audioFrames_ = double(filePlayerFile_->lengthFrames());
    // Example: 441000 frames at 44100 Hz give 10 s.
    length_ = audioFrames_ / fileSR_;
    startTime_ = loopStart_ = endTime_ = 0;
    currentTime_ = 0;
    url_ = url;
    return true;
}

bool FilePlayer::loadMidiURL(const std::filesystem::path& url) {
    stop();
    // The unit is reset and the old sequence and notes cleared before reading, so a failed load
    // leaves neither input sounding.
    filePlayerUnit_.reset();
    {
        auto change = midiRenderer_.change();
        sequencer_.setSequence(nullptr);
        sampler_.allNotesOff();
    }
    // FluidSynth may log once for this file.
    SamplerUnit::allowLogLine();
    auto midi = MidiFile::read(url);
    if (!midi) {
        logLine("Could not load midi file");
        forgetFile();
        return false;
    }
    auto file = std::make_shared<const MidiFile>(std::move(*midi));
    logf("midi sequence has %u tracks", unsigned(file->tracks().size()));
    const double beats = file->lengthBeats();
    // The tempo map turns the sequence's beats into seconds, so tempo changes count.
    length_ = file->tempoMap().secondsForBeats(beats);
    logf("MIDI track length: %g seconds (%g beats)", length_, beats);
    type_ = Midi;
    {
        auto change = midiRenderer_.change();
        // The sequence is handed over only after the file was read.
        sequencer_.setSequence(std::move(file));
    }
    startTime_ = loopStart_ = endTime_ = 0;
    currentTime_ = 0;
    url_ = url;
    return true;
}

void FilePlayer::setStartTime(double seconds) {
    // Clamped to 0 to the length; max keeps the upper bound from falling below 0. Example: length
    // 10 s, 12 gives 10 and -1 gives 0.
    startTime_ = std::clamp(seconds, 0.0, std::max(0.0, length_));
    currentTime_ = startTime_;
    if (type_ == Midi) {
        auto change = midiRenderer_.change();
        // Held MIDI notes are cut so they do not carry over to the new start.
        sampler_.allNotesOff();
    }
}

void FilePlayer::play() {
    // Already playing, or nothing loaded: no change.
    if (isPlaying_.load() || type_ == None) return;
    filePlayerUnit_.reclaim();
    sequencer_.reclaim();
    // Example: loop start 2 s and start 1 s move the start to 2 s.
    if (loopStart_ > 0 && startTime_ < loopStart_) startTime_ = loopStart_;
    // An end before the start sends the start back to the loop start, for example end 3 s and
    // start 5 s.
    if (endTime_ != 0 && endTime_ < startTime_) startTime_ = loopStart_;

    if (type_ == Midi) {
        const auto& seq = sequencer_.sequence();
        // The tempo map converts the start in seconds to the sequencer's beats.
        const double beats = seq ? seq->tempoMap().beatsForSeconds(startTime_) : 0;
        logf("Starting midi at %g", beats);
        auto change = midiRenderer_.change();
        // Sequencer failures are only logged; the play is still flagged and timed.
        if (auto s = sequencer_.setTime(beats); !s) logLine("Could not set MusicPlayer time");
        if (auto s = sequencer_.start(); !s) logf("Could not start MusicPlayer: %d", -1);
    } else {
        auto c = controller_.lock();
        // The controller's rate is preferred; without a controller the last stored rate is used.
        const double audioSR = c ? c->audioDescription().sampleRate : audioSR_.load();
        audioSR_.store(audioSR);
        filePlayerUnit_.setOutputSampleRate(audioSR);
        filePlayerUnit_.setScheduledFile(filePath_, fileSR_);

        // One set of whole file frames for the unit and the fades alike.
        const auto endFrame = std::int64_t(std::llround(endTime_ != 0 ? endTime_ * fileSR_ : audioFrames_));
        const auto firstFrame = std::min(std::int64_t(std::llround(startTime_ * fileSR_)), endFrame);
        const auto loopFrame = std::min(std::int64_t(std::llround(loopStart_ * fileSR_)), firstFrame);
        ScheduledAudioFileRegion first;
        first.timeStamp.sampleTime = 0;
        first.timeStamp.flags = AudioTimeStamp::kSampleTimeValid;
        first.startFrame = firstFrame;
        // Capped at the 32-bit maximum; an empty region is not scheduled.
        first.framesToPlay = std::uint32_t(std::min<std::int64_t>(endFrame - firstFrame, 0xFFFFFFFF));
        if (first.framesToPlay != 0)
            if (!filePlayerUnit_.scheduleRegion(first)) logLine("Could not schedule play region");

        // The region frames are published for applyFades on the audio thread before the stream is
        // primed.
        playFileRate_.store(fileSR_);
        firstFileFrame_.store(firstFrame);
        loopFileFrame_.store(loopFrame);
        endFileFrame_.store(endFrame);

        if (loop_.load()) {
            ScheduledAudioFileRegion again;
            // The loop region starts when the first one ends, in output frames. Example: 44100
            // file frames at 44100 Hz played at 48000 Hz give 48000.
            again.timeStamp.sampleTime = audioSR / fileSR_ * double(first.framesToPlay);
            again.timeStamp.flags = AudioTimeStamp::kSampleTimeValid;
            // Repeats the loop start to end span until the stream is reset.
            again.loopCount = ScheduledAudioFileRegion::kLoopForever;
            again.startFrame = loopFrame;
            again.framesToPlay = std::uint32_t(std::min<std::int64_t>(endFrame - loopFrame, 0xFFFFFFFF));
            if (again.framesToPlay != 0)
                if (!filePlayerUnit_.scheduleRegion(again)) logLine("Could not schedule loop region");
        }
        if (auto s = filePlayerUnit_.prime(); !s) {
            // Nothing would ever play or end: do not claim to play.
            logf("Could not prime the file player: %s", s.error().message.c_str());
            return;
        }
        // The clock starts from the start time until the timer reads the unit.
        currentTime_ = startTime_;
        AudioTimeStamp next;
        next.sampleTime = -1;
        next.flags = AudioTimeStamp::kSampleTimeValid;
        // The soft start travels with the stream, so it ramps the first buffer
        // the stream plays, whatever the audio thread is doing now.
        // Primed just above, so it cannot fail.
        (void)filePlayerUnit_.setStartTimeStamp(next, startTime_ != loopStart_ ? kSoftStartTag : 0);
    }
    // Flagged only after the MIDI start or a primed audio stream.
    isPlaying_.store(true);
    startTimer();
}

void FilePlayer::pause() {
    if (!isPlaying_.load() || type_ == None) return;
    stopTimer();
    // A MIDI play's ramp plays on what sounds now, so it starts before the sound is cut.
    const bool midi = type_ == Midi;
    // For MIDI the soft stop is requested before the sound is cut; for audio only after the play
    // position is read below.
    if (midi) softStop_.store(true);
    {
        auto change = midiRenderer_.change();
        sequencer_.stop();
        sampler_.allSoundOff();
    }
    if (type_ == Audio) {
        // The stop ramp plays the next kRampFrames frames, so the sound ends there
        // and a play from the current time goes on from there instead of repeating them.
        const double played = filePlayerUnit_.currentPlayTime();
        // A negative play time means nothing has rendered yet, and currentTime_ keeps its value.
        if (played >= 0) {
            const double end = endTime_ != 0 ? endTime_ : length_;
            // The pause point is the time the ramp ends, capped at the end time or the file
            // length.
            currentTime_ = std::min(timeForPlayedFrames(played + kRampFrames), end);
        }
    }
    if (!midi) softStop_.store(true);
    isPlaying_.store(false);
}

void FilePlayer::startTimer() {
    // Only one timer runs; its lambda captures this.
    stopTimer();
    timer_ = RunLoop::main().scheduleTimer(1.0 / 30.0, true, [this](Timer&) { timerCallback(); });
}

void FilePlayer::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void FilePlayer::timerCallback() {
    filePlayerUnit_.reclaim();
    const double t = getCurrentTime();
    const double end = endTime_ != 0 ? endTime_ : length_;
    // The shown time never passes the end, but the stop test uses the uncapped time.
    currentTime_ = std::min(t, end);
    if (auto d = delegate_.lock()) d->filePlayerProgress(*this);
    // A looping play never stops here; a non-looping one stops once the time is more than 0.1 s
    // past the end, then posts the finish notification.
    if (!loop_.load() && t > end + 0.1) {
        stop();
        NotificationCenter::defaultCenter().post(FilePlayerDidFinishNotification, this);
    }
}

double FilePlayer::getCurrentTime() const {
    if (type_ == Midi) {
        const auto& seq = const_cast<MidiSequencer&>(sequencer_).sequence();
        // Sequencer beats become seconds through the tempo map; no sequence gives 0.
        return seq ? seq->tempoMap().secondsForBeats(sequencer_.time()) : 0;
    }
    // Before the first render of a play there is no play time yet.
    return timeForPlayedFrames(std::max(0.0, filePlayerUnit_.currentPlayTime()));
}

double FilePlayer::timeForPlayedFrames(double played) const {
    const double sr = audioSR_.load();
    const double c = sr > 0 ? played / sr : 0;
    // Without looping the time is the output frames in seconds plus the start time.
    if (!loop_.load()) return c + startTime_;
    const double end = endTime_ != 0 ? endTime_ : length_;
    // After the first pass the time wraps into the loop span. Example: start 1 s, loop 2 s, end 6
    // s, 288000 frames at 48000 Hz give 6 s, past the 5 s first pass, so 2 + fmod(1, 4) = 3 s. A
    // loop span of 0 or less never wraps.
    if (c > end - startTime_ && end - loopStart_ > 0) return loopStart_ + std::fmod(c - (end - startTime_), end - loopStart_);
    return c + startTime_;
}

// `played` counts output frames since the play started; the fades work on the
// position in the region in file frames, which the unit's passes follow exactly.
void FilePlayer::applyFades(std::int64_t played, std::uint32_t from, std::uint32_t n, AudioBufferList& audio) const {
    const double fileRate = playFileRate_.load(std::memory_order_relaxed);
    const double sr = audioSR_.load(std::memory_order_relaxed);
    // Nothing is done for an empty span or before either rate is known.
    if (n == 0 || fileRate <= 0 || sr <= 0) return;
    // Fade lengths in file frames: 0.5 s at 44100 Hz gives 22050.
    const double fin = fadeIn_.load(std::memory_order_relaxed) * fileRate;
    const double fout = fadeOut_.load(std::memory_order_relaxed) * fileRate;
    // Fades shorter than one file frame are ignored.
    if (fin < 1 && fout < 1) return;
    const auto loopFrame = loopFileFrame_.load(std::memory_order_relaxed);
    const double len = double(endFileFrame_.load(std::memory_order_relaxed) - loopFrame);
    // Positions are measured from the loop frame, so x runs over the loop start to end span and
    // starts at the first frame's offset into it.
    const double offset = double(firstFileFrame_.load(std::memory_order_relaxed) - loopFrame);
    const bool looping = loop_.load(std::memory_order_relaxed) && len > 0;
    const double step = fileRate / sr;  // file frames per output frame
    float* l = audio.buffers[0];
    float* r = audio.buffers[1];
    for (std::uint32_t k = 0; k < n; ++k) {
        double x = offset + double(played + k) * step;
        // Looping wraps x back into 0 to len, so each pass fades in and out again.
        if (looping) x = std::fmod(x, len);
        float g = 1.0f;
        if (fin >= 1 && x < fin) g = float(x / fin);
        // Inside the last fout frames the gain falls with the frames left: len 100000, fout 10000,
        // x 95000 halves it. Past len a non-looping play is silent.
        if (fout >= 1 && x > len - fout) g = x > len ? (looping ? g : 0.0f) : g * float((len - x) / fout);
        l[from + k] *= g;
        r[from + k] *= g;
    }
}

void FilePlayer::render(AudioController&, const AudioTimeStamp& time, std::uint32_t n, AudioBufferList& audio) {
    // Not running, or fewer than two channel buffers: the buffers are left untouched.
    if (!graphRunning_.load(std::memory_order_acquire) || audio.numberBuffers < 2) return;
    // Read before the graph renders: a stop asked for now ramps out what plays
    // now, and a new stream waits for the unit to be free.
    const bool softStop = softStop_.exchange(false, std::memory_order_acq_rel);
    midiRampingOut_ = softStop;
    mixer_.render(time, n, audio);

    const auto& info = filePlayerUnit_.lastRender();
    // Fades apply only when part of this buffer lies at or after the stream's start.
    if (info.playing && info.startPlayTime + n > 0) {
        // Frames before a start inside the buffer are silent already.
        const std::uint32_t from = info.startPlayTime < 0 ? std::uint32_t(-info.startPlayTime) : 0;
        applyFades(std::int64_t(info.startPlayTime + from), from, n - from, audio);
    }

    float* l = audio.buffers[0];
    float* r = audio.buffers[1];
    if (softStop) {
        // A linear ramp down over at most kRampFrames frames, then silence. Example: a ramp of 4
        // gives gains 1, 0.75, 0.5, 0.25.
        const std::uint32_t ramp = std::min(n, kRampFrames);
        for (std::uint32_t k = 0; k < ramp; ++k) {
            const float g = 1.0f - float(k) / float(ramp);
            l[k] *= g;
            r[k] *= g;
        }
        for (std::uint32_t k = ramp; k < n; ++k) l[k] = r[k] = 0;
        // Always: a play that came right after the pause has its stream
        // waiting, and it starts at the next render.
        filePlayerUnit_.resetFromRenderThread();
    } else if (info.started && info.tag == kSoftStartTag) {
        const std::uint32_t from = info.startOffset;
        const std::uint32_t ramp = std::min(n - from, kRampFrames);
        for (std::uint32_t k = 0; k < ramp; ++k) {
            const float g = float(k) / float(ramp);
            l[from + k] *= g;
            r[from + k] *= g;
        }
    }
}

// Plain-function wrappers for callers that take no member functions.
bool FilePlayerIsPlaying(const FilePlayer& player) { return player.isPlaying(); }

double FilePlayerCurrentSampleTime(const FilePlayer& player) { return player.currentSampleTime(); }
