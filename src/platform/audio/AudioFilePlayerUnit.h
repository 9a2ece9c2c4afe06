#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/audio/SpscQueue.h"
#include "platform/foundation/Result.h"

namespace sb {

// One stretch of a file on the unit's timeline.
struct ScheduledAudioFileRegion {
    AudioTimeStamp timeStamp;            // sample time on the unit's timeline (frames at the output rate)
    std::int64_t startFrame = 0;         // in file frames
    std::uint32_t framesToPlay = 0;      // in file frames
    std::uint32_t loopCount = 0;         // extra passes; kLoopForever repeats until reset
    static constexpr std::uint32_t kLoopForever = 0xFFFFFFFF;
};

// Streams an audio file: the main thread schedules regions, primes and sets a
// start time; a decoder thread reads the file (FFmpeg, converted to the output
// rate, stereo) into a lock-free ring; the audio thread only copies from the
// ring. Each play is a stream of its own, so a new file or schedule never
// touches what the audio thread is reading; what it lets go of is freed on the
// main thread.
class AudioFilePlayerUnit {
public:
    static constexpr std::uint32_t kDefaultPrimeFrames = 16384;

    AudioFilePlayerUnit();
    ~AudioFilePlayerUnit();
    AudioFilePlayerUnit(const AudioFilePlayerUnit&) = delete;
    AudioFilePlayerUnit& operator=(const AudioFilePlayerUnit&) = delete;

    // Main thread.
    void setOutputSampleRate(double rate) { outputRate_ = rate; }
    double outputSampleRate() const { return outputRate_; }
    // The file the next regions come from; its rate converts their frames.
    void setScheduledFile(const std::filesystem::path& path, double fileSampleRate);
    Status scheduleRegion(const ScheduledAudioFileRegion& region);
    // Reads the start of the schedule now and starts the decoder thread. 0 = the default amount.
    Status prime(std::uint32_t frames = 0);
    // The primed schedule starts at this engine sample time; -1 starts at the
    // next render after the unit stops playing what it plays now. The tag is
    // handed back by lastRender() in the render that starts it.
    Status setStartTimeStamp(const AudioTimeStamp& time, std::uint32_t tag = 0);
    // Drops the schedule; the audio thread stops at its next render.
    void reset();
    // Frames rendered since the start (at the output rate), or -1 while not playing.
    double currentPlayTime() const { return playTime_.load(std::memory_order_acquire); }
    // Frees the streams the audio thread has let go of.
    void reclaim();
    // Waits until the newest stream's ring is full or its schedule is all read.
    bool waitUntilBuffered(double timeoutSeconds);
    // Frames the audio thread wanted but the ring did not have yet.
    std::uint64_t underrunFrames() const { return underruns_.load(); }

    // What the last render did (audio thread).
    struct RenderInfo {
        bool playing = false;          // a stream was current
        double startPlayTime = -1;     // play time at frame 0 of the buffer (negative when it started inside it)
        bool started = false;          // the stream started in this render
        std::uint32_t startOffset = 0; // at this frame
        std::uint32_t tag = 0;         // the started stream's tag
    };
    const RenderInfo& lastRender() const { return info_; }

    // Audio thread.
    void render(const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio);
    // Stops now: what plays is let go and the play time returns to -1.
    void resetFromRenderThread();

    struct Stream;

private:
    void retire(Stream* s);
    void destroy(Stream* s);

    double outputRate_ = 44100;
    std::filesystem::path path_;
    double fileRate_ = 44100;
    std::vector<ScheduledAudioFileRegion> schedule_;  // main thread, until primed
    Stream* primed_ = nullptr;                         // main thread
    Stream* newest_ = nullptr;                         // main thread: the last stream handed over
    std::atomic<Stream*> pending_{nullptr};            // handed to the audio thread
    std::atomic<std::uint64_t> resetCount_{0};
    SpscQueue<Stream*> retired_{64};
    std::atomic<double> playTime_{-1};
    std::atomic<std::uint64_t> underruns_{0};
    // Audio thread.
    Stream* current_ = nullptr;
    Stream* next_ = nullptr;
    std::uint64_t seenReset_ = 0;
    RenderInfo info_;
};

}  // namespace sb
