#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioRingBuffer.h"
#include "platform/audio/AudioTypes.h"

namespace sb {

class MidiSequencer;
class SamplerUnit;

// Renders a sequencer through its sampler ahead of the audio thread, on a
// thread of its own, into a lock-free ring; the audio thread only copies from
// the ring and reports the position it has played to the sequencer.
//
// The main thread touches the sequencer and the sampler only inside a Change.
// When the change ends, the audio thread drops what was rendered ahead of it
// and goes on from the change, as if it had taken the change in itself at its
// next render. A start after the sound was cut (allSoundOff) plays the same
// as rendering on the audio thread, however far ahead the thread had rendered.
//
// The thread renders in whole blocks of kBlock frames, so FluidSynth's own
// 64-frame blocks stay where they would be with 512-frame engine cycles. It
// sleeps once the sequencer stands and the tail has died away; shutdown() and
// destruction end it (the next change starts it again).
class MidiRenderAhead {
public:
    static constexpr std::uint32_t kBlock = 512;
    static constexpr std::uint32_t kLeadFrames = 4096;
    static constexpr std::size_t kRingFrames = 16384;

    MidiRenderAhead(MidiSequencer& sequencer, SamplerUnit& sampler);
    ~MidiRenderAhead();
    MidiRenderAhead(const MidiRenderAhead&) = delete;
    MidiRenderAhead& operator=(const MidiRenderAhead&) = delete;

    // Main thread: holds the render thread off the sequencer and the sampler
    // while it lives. Its start waits for the block being rendered, at most; its
    // end waits (a second at most) until the render thread has taken the
    // change in and rendered its first block.
    class Change {
    public:
        explicit Change(MidiRenderAhead& owner);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;

    private:
        MidiRenderAhead& owner_;
        std::unique_lock<std::mutex> lock_;
    };
    Change change() { return Change(*this); }

    // Main thread: stops the render thread; the next change starts it again.
    void shutdown();
    // Main thread: waits until the render thread has taken every change in and
    // is kLeadFrames ahead of the audio thread, asleep, or out of room.
    bool waitUntilBuffered(double timeoutSeconds);
    // Main thread: whether the thread is there, and whether it has sound to make.
    bool isRunning() const { return thread_.joinable(); }
    bool isRendering() const { return active_.load(); }
    // Frames the audio thread wanted while the render thread had sound to make
    // but had not made them yet.
    std::uint64_t underrunFrames() const { return underruns_.load(std::memory_order_relaxed); }

    // Audio thread: writes the next `frames` frames into the (cleared) buffers.
    // A render that ramps a stop out plays on what was rendered before the
    // newest change; that change's output starts at the next render.
    void render(std::uint32_t frames, AudioBufferList& audio, bool rampingOut = false);

private:
    // Where each block of the ring starts in the sequence, and how far a frame takes it.
    struct BlockTime {
        double seconds = 0;
        double step = 0;
    };

    void run();
    void tellProgress();  // mutex_ held
    void takeIn(std::uint64_t change);
    void renderBlock();
    bool settled() const;     // mutex_ held
    bool wantsBlock() const;  // mutex_ held
    void skipTo(std::uint64_t frame);

    MidiSequencer& sequencer_;
    SamplerUnit& sampler_;
    AudioRingBuffer ring_{2, kRingFrames};
    std::vector<BlockTime> blockTimes_;

    std::mutex mutex_;
    std::condition_variable wake_;      // the render thread waits on it
    std::condition_variable progress_;  // the main thread waits on it
    std::thread thread_;
    bool quit_ = false;
    std::atomic<int> waiting_{0};  // main threads waiting for mutex_
    // The newest change taken in whose first block is rendered (or that has no
    // sound to make, or no room); the end of a change waits on it.
    std::atomic<std::uint64_t> ready_{0};
    std::mutex readyMutex_;
    std::condition_variable readyChanged_;

    // Changes the main thread has made; the audio thread compares the latest
    // with the marker to tell what in the ring is stale.
    std::atomic<std::uint64_t> requested_{0};
    // (block where the newest change's output starts << 16) | (change & 0xFFFF).
    std::atomic<std::uint64_t> marker_{0};
    std::atomic<bool> active_{false};
    std::atomic<std::uint64_t> underruns_{0};

    // Render thread, under mutex_.
    std::uint64_t takenIn_ = 0;
    std::uint64_t written_ = 0;      // frames written to the ring since the start
    std::uint64_t changeStart_ = 0;  // where the newest change's output starts
    std::vector<float> scratch_[2];

    // Audio thread.
    std::uint64_t read_ = 0;  // frames read or skipped since the start
    std::uint64_t seenMarker_ = 0;
};

}  // namespace sb
