#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/audio/AudioTypes.h"

namespace sb {

// Sums its inputs and scales the sum by its output volume (changes move
// smoothly over one buffer). Inputs are set on the main thread before rendering.
class MixerUnit {
public:
    using InputRender = std::function<void(const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio)>;

    MixerUnit();
    void setInputCount(std::uint32_t count);
    std::uint32_t inputCount() const { return std::uint32_t(inputs_.size()); }
    void setInputCallback(std::uint32_t input, InputRender render);

    float outputVolume() const { return volume_.load(std::memory_order_relaxed); }
    void setOutputVolume(float v) { volume_.store(v < 0 ? 0 : v, std::memory_order_relaxed); }

    // Audio thread: writes the mix into the buffers (stereo, at most kMaximumFramesPerSlice frames).
    void render(const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio);

private:
    std::vector<InputRender> inputs_;
    std::vector<float> scratch_;
    std::atomic<float> volume_{1.0f};
    float lastVolume_ = -1;  // audio thread
};

}  // namespace sb
