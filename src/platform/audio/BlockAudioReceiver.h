#pragma once
#include <functional>

#include "platform/audio/AudioChannel.h"

namespace sb {

// A receiver made of a function. The function runs on the audio thread.
class BlockAudioReceiver : public AudioReceiver {
public:
    using Block = std::function<void(const void* source, const AudioTimeStamp& time, std::uint32_t frames,
                                     AudioBufferList& audio)>;
    explicit BlockAudioReceiver(Block block) : block_(std::move(block)) {}
    void receive(AudioController&, const void* source, const AudioTimeStamp& time, std::uint32_t frames,
                 AudioBufferList& audio) override {
        block_(source, time, frames, audio);
    }

private:
    Block block_;
};

}  // namespace sb
