#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace sb {

// Single-producer, single-consumer queue of trivially copyable items with a
// fixed capacity, allocated up front: push and pop never allocate, lock or wait.
template <class T>
class SpscQueue {
    static_assert(std::is_trivially_copyable_v<T>, "items are copied by value between threads");

public:
    // The capacity is rounded up to a power of two.
    explicit SpscQueue(std::size_t capacity) {
        std::size_t c = 2;
        while (c < capacity) c <<= 1;
        mask_ = c - 1;
        items_ = std::make_unique<T[]>(c);
    }
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer side. False when the queue is full.
    bool push(const T& item) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) > mask_) return false;
        items_[w & mask_] = item;
        write_.store(w + 1, std::memory_order_release);
        return true;
    }
    // Consumer side. False when the queue is empty.
    bool pop(T& item) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        item = items_[r & mask_];
        read_.store(r + 1, std::memory_order_release);
        return true;
    }
    bool empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }
    std::size_t capacity() const { return mask_ + 1; }

private:
    std::unique_ptr<T[]> items_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace sb
