#pragma once
#include <atomic>
#include <cstdint>

#include "platform/audio/AudioTypes.h"

namespace sb {

class AudioController;

// A source of audio in the engine. The controller calls render on its audio
// thread with cleared buffers in the engine's format; volume, pan, mute and the
// playing flag are read there once per cycle.
class AudioChannel {
public:
    virtual ~AudioChannel() = default;

    // Audio thread. Writes `frames` frames into the buffers.
    virtual void render(AudioController& controller, const AudioTimeStamp& time, std::uint32_t frames,
                        AudioBufferList& audio) = 0;
    // Main thread: called when the controller takes the channel in, and once the
    // audio thread has let go of it after a removal.
    virtual void setupWithAudioController(AudioController& controller) {}
    virtual void teardown() {}

    float channelVolume() const { return volume_.load(std::memory_order_relaxed); }
    void setChannelVolume(float v) { volume_.store(v, std::memory_order_relaxed); }
    // -1 left ... 1 right.
    float channelPan() const { return pan_.load(std::memory_order_relaxed); }
    void setChannelPan(float p) { pan_.store(p < -1 ? -1 : (p > 1 ? 1 : p), std::memory_order_relaxed); }
    // A muted channel is still rendered and still reaches its receivers; it is not heard.
    bool isChannelMuted() const { return muted_.load(std::memory_order_relaxed); }
    void setChannelMuted(bool m) { muted_.store(m, std::memory_order_relaxed); }
    // A channel that is not playing is skipped altogether.
    bool isChannelPlaying() const { return playing_.load(std::memory_order_relaxed); }
    void setChannelPlaying(bool p) { playing_.store(p, std::memory_order_relaxed); }

private:
    friend class AudioController;
    std::atomic<float> volume_{1.0f};
    std::atomic<float> pan_{0.0f};
    std::atomic<bool> muted_{false};
    std::atomic<bool> playing_{true};
    // Audio thread only: the gains applied in the last cycle, for smooth changes.
    float lastGainL_ = -1, lastGainR_ = -1;
};

// Pulls the audio below a filter: the channel, through the filters added before.
using AudioProducer = int (*)(void* token, AudioBufferList& audio, std::uint32_t frames);

// Processes a channel's audio in place. The filter calls the producer to get its input.
class AudioFilter {
public:
    virtual ~AudioFilter() = default;
    // Audio thread. Answers a status (0 = fine).
    virtual int filter(AudioController& controller, AudioProducer producer, void* producerToken,
                       const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio) = 0;
};

// Receives audio: the device input (before the channels of the same cycle) or a
// channel's output after its filters. Output receivers of one channel share one
// copy of the output, in the order they were added, so what one changes the next
// one sees, and nothing they do is heard.
class AudioReceiver {
public:
    virtual ~AudioReceiver() = default;
    // Audio thread. source: the channel, or nullptr for the device input.
    virtual void receive(AudioController& controller, const void* source, const AudioTimeStamp& time,
                         std::uint32_t frames, AudioBufferList& audio) = 0;
};

}  // namespace sb
