/*
 * Adds every set input into the output buffers, then scales the sum by the output volume. Each
 * input renders into a private two-channel scratch buffer that is cleared first, and only its
 * first two channels are added. The volume ramps linearly across the buffer from the value used at
 * the previous render to the current one, so a change causes no step.
 */
#include "platform/audio/MixerUnit.h"

#include <algorithm>
#include <cstring>

namespace sb {

// The scratch holds two channel halves of kMaximumFramesPerSlice floats each, so no allocation
// happens while rendering.
MixerUnit::MixerUnit() : scratch_(std::size_t(kMaximumFramesPerSlice) * 2, 0.0f) { setInputCount(2); }

void MixerUnit::setInputCount(std::uint32_t count) { inputs_.resize(count); }

void MixerUnit::setInputCallback(std::uint32_t input, InputRender render) {
    if (input < inputs_.size()) inputs_[input] = std::move(render);
}

void MixerUnit::render(const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio) {
    // Longer requests are cut to what a scratch half can hold, and the frames beyond stay
    // untouched.
    frames = std::min(frames, kMaximumFramesPerSlice);
    clearBuffers(audio, 0, frames);
    AudioBufferList in;
    in.numberBuffers = 2;
    in.buffers[0] = scratch_.data();
    in.buffers[1] = scratch_.data() + kMaximumFramesPerSlice;
    for (const auto& input : inputs_) {
        if (!input) continue;
        clearBuffers(in, 0, frames);
        input(time, frames, in);
        for (std::uint32_t c = 0; c < std::min<std::uint32_t>(audio.numberBuffers, 2); ++c) {
            float* dst = audio.buffers[c];
            const float* src = in.buffers[c];
            for (std::uint32_t i = 0; i < frames; ++i) dst[i] += src[i];
        }
    }
    const float v = volume_.load(std::memory_order_relaxed);
    // lastVolume_ starts at -1, so the first render applies the current volume flat instead of
    // ramping up from nothing.
    const float v0 = lastVolume_ < 0 ? v : lastVolume_;
    lastVolume_ = v;
    if (v0 == 1.0f && v == 1.0f) return;
    // For example, going from 0.5 to 1.0 over 512 frames gives a step of about 0.00098, so the
    // last frame is scaled just under 1.0. Zero frames divides by 1 instead.
    const float step = (v - v0) / float(frames ? frames : 1);
    for (std::uint32_t c = 0; c < std::min<std::uint32_t>(audio.numberBuffers, 2); ++c) {
        float* dst = audio.buffers[c];
        for (std::uint32_t i = 0; i < frames; ++i) dst[i] *= v0 + step * float(i);
    }
}

}  // namespace sb
