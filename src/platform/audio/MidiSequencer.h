#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/MidiFile.h"
#include "platform/audio/SamplerUnit.h"
#include "platform/audio/SpscQueue.h"
#include "platform/foundation/Result.h"

namespace sb {

// Plays a MIDI file's channel messages into a sampler, each at its exact frame
// inside the render buffer. The main thread loads, positions, starts and stops;
// one render thread at a time runs render(), and whoever plays what it renders
// reports how far that is with setPlayedPosition(). A replaced sequence is freed
// on the main thread after the render thread has let go of it.
class MidiSequencer {
public:
    MidiSequencer();
    ~MidiSequencer();
    MidiSequencer(const MidiSequencer&) = delete;
    MidiSequencer& operator=(const MidiSequencer&) = delete;

    // Main thread.
    void setSequence(std::shared_ptr<const MidiFile> file);  // null: none
    const std::shared_ptr<const MidiFile>& sequence() const { return file_; }
    Status setTime(double beats);
    // Beats: the position played while playing, else the position set.
    double time() const;
    Status start();
    void stop();
    bool isPlaying() const { return playing_; }
    void reclaim();

    // Render thread: renders `frames` frames of the sampler at `rate`, starting
    // each event at its own frame. Zero frames takes in the main thread's commands only.
    void render(SamplerUnit& sampler, double rate, std::uint32_t frames, AudioBufferList& audio);
    // Render thread: seconds into the sequence rendered so far.
    double renderedSeconds() const { return seconds_; }
    // The thread playing the rendered frames: seconds into the sequence played so far.
    void setPlayedPosition(double seconds) { position_.store(seconds, std::memory_order_relaxed); }

    struct Program;

private:
    struct Command {
        enum Type : std::uint8_t { Start, Stop, Load } type;
        double seconds;
        Program* program;
    };
    std::shared_ptr<const MidiFile> file_;
    double setSeconds_ = 0;
    bool playing_ = false;
    std::vector<Program*> unsent_;  // programs waiting for queue room (main thread)
    SpscQueue<Command> commands_{64};
    SpscQueue<Program*> retired_{64};
    std::atomic<double> position_{0};  // seconds played, written by the playing thread while playing
    // Render thread.
    void chase(SamplerUnit& sampler);
    Program* program_ = nullptr;
    bool running_ = false;
    double seconds_ = 0;
    std::size_t next_ = 0;
    // Each channel's state at a start point (no allocation): -1 = never set.
    struct ChannelState {
        std::int16_t controller[128];
        std::int16_t program;
        std::int16_t pressure;
        std::int32_t bend;
    };
    ChannelState chased_[16];
    bool resetPending_ = false;
    // FluidSynth queues what each event does to its voices for its next block of
    // kSynthBlock frames, and drops (and logs) what overflows that queue: a crowd of
    // events at one instant goes to it in batches, one a block.
    static constexpr std::uint32_t kSynthBlock = 64;
    static constexpr std::uint32_t kBatchEvents = 64;
    std::uint32_t batch_ = 0;       // events sent since the synth last took a batch in
    std::uint32_t sinceBatch_ = 0;  // frames rendered since then
};

}  // namespace sb
