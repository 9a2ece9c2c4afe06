#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sb {

// Single-producer, single-consumer ring of non-interleaved float frames, sized
// once: writes and reads never allocate, lock or wait.
class AudioRingBuffer {
public:
    // The capacity is rounded up to a power of two.
    AudioRingBuffer(std::uint32_t channels, std::size_t capacityFrames);
    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    std::uint32_t channels() const { return channels_; }
    std::size_t capacity() const { return mask_ + 1; }
    // Producer: frames that fit now; consumer: frames ready now.
    std::size_t writable() const;
    std::size_t readable() const;

    // Producer. Copies up to `frames` frames (one pointer per channel; a missing
    // channel repeats the last one given); answers how many were taken.
    std::size_t write(const float* const* src, std::uint32_t srcChannels, std::size_t frames);
    // Consumer. Copies up to `frames` frames to dst[c] + offset; answers how many.
    std::size_t read(float* const* dst, std::uint32_t dstChannels, std::size_t offset, std::size_t frames);
    // Consumer. Drops up to `frames` of the frames ready now; answers how many.
    std::size_t skip(std::size_t frames);
    // Consumer. Drops everything readable now.
    void discard();

private:
    std::uint32_t channels_;
    std::size_t mask_;
    std::vector<std::vector<float>> data_;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace sb
