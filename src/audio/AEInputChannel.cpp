/*
 * Passes the device input through as a channel. receive only records this cycle's input pointer
 * and timestamp; the next render copies it out and clears the pointer, so a render with no receive
 * before it leaves the output untouched.
 */
#include "audio/AEInputChannel.h"

#include <algorithm>
#include <cstring>

using namespace sb;

void AEInputChannel::receive(AudioController&, const void*, const AudioTimeStamp& time, std::uint32_t frames,
                             AudioBufferList& audio) {
    inBuf_ = &audio;
    inFrames_ = frames;
    lastInStamp_ = time;
}

void AEInputChannel::render(AudioController&, const AudioTimeStamp& time, std::uint32_t frames,
                            AudioBufferList& audio) {
    AudioBufferList* in = inBuf_;
    inBuf_ = nullptr;
    if (in) {
        // Copies no more frames than either side has, and skips buffers missing on either side.
        const std::uint32_t n = std::min(frames, inFrames_);
        for (std::uint32_t b = 0; b < std::min(in->numberBuffers, audio.numberBuffers); ++b)
            if (in->buffers[b] && audio.buffers[b]) std::memcpy(audio.buffers[b], in->buffers[b], n * sizeof(float));
    }
    lastOutStamp_ = time;
}
