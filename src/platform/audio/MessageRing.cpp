/*
 * Keeps variable-length messages in a power-of-two byte ring shared by one producer and one
 * consumer. Each message is a 32-bit length followed by its bytes. The write and read indices only
 * grow and are masked only when copying, so their difference is the fill level even after they
 * wrap. Each side release-stores its own index after copying, and the other side acquire-loads it
 * before touching those bytes.
 */
#include "platform/audio/MessageRing.h"

#include <algorithm>
#include <cstring>

namespace sb {

MessageRing::MessageRing(std::size_t capacityBytes) {
    // The smallest power of two at least capacityBytes, and never below 64: 100 becomes 128, so a
    // mask can replace a modulo.
    std::size_t c = 64;
    while (c < capacityBytes) c <<= 1;
    mask_ = c - 1;
    bytes_ = std::make_unique<std::uint8_t[]>(c);
}

void MessageRing::copyIn(std::size_t at, const void* data, std::size_t n) {
    // A copy crossing the end is split in two. With capacity 128, start 120 and n 16, 8 bytes go
    // at the end and 8 at the front.
    const std::size_t start = at & mask_, first = std::min(n, capacity() - start);
    std::memcpy(bytes_.get() + start, data, first);
    std::memcpy(bytes_.get(), static_cast<const std::uint8_t*>(data) + first, n - first);
}

void MessageRing::copyOut(std::size_t at, void* out, std::size_t n) const {
    const std::size_t start = at & mask_, first = std::min(n, capacity() - start);
    std::memcpy(out, bytes_.get() + start, first);
    std::memcpy(static_cast<std::uint8_t*>(out) + first, bytes_.get(), n - first);
}

bool MessageRing::write(const void* head, std::uint32_t headSize, const void* body, std::uint32_t bodySize) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t used = w - read_.load(std::memory_order_acquire);
    const std::uint64_t total = std::uint64_t(headSize) + bodySize;
    if (total > 0xFFFFFFFFu) return false;
    const auto size = std::uint32_t(total);
    // The length prefix also needs room: a 60-byte message takes 64 bytes of free space.
    if (sizeof size + std::size_t(size) > capacity() - used) return false;
    copyIn(w, &size, sizeof size);
    if (headSize > 0) copyIn(w + sizeof size, head, headSize);
    if (bodySize > 0) copyIn(w + sizeof size + headSize, body, bodySize);
    write_.store(w + sizeof size + size, std::memory_order_release);
    return true;
}

bool MessageRing::read(void* out, std::size_t room, std::uint32_t& size) {
    std::size_t r = read_.load(std::memory_order_relaxed);
    const std::size_t w = write_.load(std::memory_order_acquire);
    while (w - r >= sizeof size) {
        copyOut(r, &size, sizeof size);
        const std::size_t next = r + sizeof size + size;
        // A message too large for room is consumed and dropped, and the loop goes on to the next
        // one, so one oversized message cannot block the queue.
        if (size <= room) {
            if (size > 0) copyOut(r + sizeof size, out, size);
            read_.store(next, std::memory_order_release);
            return true;
        }
        read_.store(next, std::memory_order_release);
        r = next;
    }
    return false;
}

std::size_t MessageRing::readable() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

}  // namespace sb
