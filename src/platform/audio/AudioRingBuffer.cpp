/*
 * Lock-free single-producer, single-consumer ring. write_ and read_ are ever-growing frame
 * counters, never wrapped. Their unsigned difference is the fill level, even after size_t
 * overflows, and `& mask_` turns a counter into a slot. Each side stores only its own counter and
 * loads the other with acquire, and its release store publishes the copied samples or the freed
 * space.
 */
#include "platform/audio/AudioRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace sb {

// Zero channels becomes one.
AudioRingBuffer::AudioRingBuffer(std::uint32_t channels, std::size_t capacityFrames) : channels_(channels ? channels : 1) {
    // The capacity is at least 2 and a power of two, so masking works; 1000 frames become 1024
    // with mask 1023.
    std::size_t c = 2;
    while (c < capacityFrames) c <<= 1;
    mask_ = c - 1;
    data_.assign(channels_, std::vector<float>(c, 0.0f));
}

std::size_t AudioRingBuffer::writable() const {
    return capacity() - (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
}

std::size_t AudioRingBuffer::readable() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

std::size_t AudioRingBuffer::write(const float* const* src, std::uint32_t srcChannels, std::size_t frames) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(frames, capacity() - (w - read_.load(std::memory_order_acquire)));
    if (n == 0 || srcChannels == 0) return 0;
    const std::size_t start = w & mask_;
    // The copy is split at the end of the storage: with capacity 1024, w = 1020 and n = 10, four
    // frames go to slots 1020 to 1023 and six go to slots 0 to 5.
    const std::size_t first = std::min(n, capacity() - start);
    for (std::uint32_t c = 0; c < channels_; ++c) {
        // Source channels beyond channels_ are ignored.
        const float* s = src[std::min(c, srcChannels - 1)];
        std::memcpy(data_[c].data() + start, s, first * sizeof(float));
        if (n > first) std::memcpy(data_[c].data(), s + first, (n - first) * sizeof(float));
    }
    // The release store comes after the copies so the consumer never sees the new count before the
    // samples.
    write_.store(w + n, std::memory_order_release);
    return n;
}

std::size_t AudioRingBuffer::read(float* const* dst, std::uint32_t dstChannels, std::size_t offset, std::size_t frames) {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(frames, write_.load(std::memory_order_acquire) - r);
    if (n == 0) return 0;
    const std::size_t start = r & mask_;
    const std::size_t first = std::min(n, capacity() - start);
    // Extra destination channels repeat the ring's last channel. A null destination is skipped,
    // but its frames are still consumed.
    for (std::uint32_t c = 0; c < dstChannels; ++c) {
        if (!dst[c]) continue;
        const float* s = data_[std::min(c, channels_ - 1)].data();
        std::memcpy(dst[c] + offset, s + start, first * sizeof(float));
        if (n > first) std::memcpy(dst[c] + offset + first, s, (n - first) * sizeof(float));
    }
    // Publishing the new read position hands the slots back to the producer.
    read_.store(r + n, std::memory_order_release);
    return n;
}

std::size_t AudioRingBuffer::skip(std::size_t frames) {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(frames, write_.load(std::memory_order_acquire) - r);
    read_.store(r + n, std::memory_order_release);
    return n;
}

// Only frames written before this load are dropped; later ones stay readable.
void AudioRingBuffer::discard() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

}  // namespace sb
