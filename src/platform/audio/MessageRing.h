#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sb {

// Single-producer, single-consumer ring of whole messages (a size, then the
// bytes), sized once: writes and reads never allocate, lock or wait.
class MessageRing {
public:
    // The capacity is rounded up to a power of two.
    explicit MessageRing(std::size_t capacityBytes);
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;

    // Producer. False when the message does not fit now.
    bool write(std::uint32_t size, const void* data) { return write(nullptr, 0, data, size); }
    // Producer: one message made of two parts, `head` then `body`.
    bool write(const void* head, std::uint32_t headSize, const void* body, std::uint32_t bodySize);
    // Consumer. The next message into `out` (room for `room` bytes): its size, or
    // false when none is ready. A message larger than `room` is dropped.
    bool read(void* out, std::size_t room, std::uint32_t& size);
    // Consumer: bytes ready now.
    std::size_t readable() const;
    std::size_t capacity() const { return mask_ + 1; }

private:
    void copyIn(std::size_t at, const void* data, std::size_t n);
    void copyOut(std::size_t at, void* out, std::size_t n) const;

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace sb
