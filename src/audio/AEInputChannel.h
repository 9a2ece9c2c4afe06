#pragma once
#include <atomic>

#include "platform/audio/AudioChannel.h"

namespace sb {
class AudioController;
}

// The device input as a channel, so that it can be muted, filtered and
// received like any other source. The engine hands it the input as a receiver
// before it renders the channels of the same cycle.
class AEInputChannel : public sb::AudioChannel, public sb::AudioReceiver {
public:
    explicit AEInputChannel(sb::AudioController* controller = nullptr) : controller_(controller) {}

    // Receiver (audio thread): keeps a pointer to this cycle's input, no copy.
    void receive(sb::AudioController& controller, const void* source, const sb::AudioTimeStamp& time,
                 std::uint32_t frames, sb::AudioBufferList& audio) override;
    // Channel (audio thread): copies the input kept this cycle, once.
    void render(sb::AudioController& controller, const sb::AudioTimeStamp& time, std::uint32_t frames,
                sb::AudioBufferList& audio) override;

    const sb::AudioTimeStamp& lastInStamp() const { return lastInStamp_; }
    const sb::AudioTimeStamp& lastOutStamp() const { return lastOutStamp_; }

private:
    sb::AudioController* controller_;
    sb::AudioBufferList* inBuf_ = nullptr;
    std::uint32_t inFrames_ = 0;
    sb::AudioTimeStamp lastInStamp_;
    sb::AudioTimeStamp lastOutStamp_;
};
