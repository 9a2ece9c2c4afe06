#pragma once
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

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
    bool write(std::uint32_t size, const void* data);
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

// The LV2 worker of one plugin instance, as hosts provide it. Work the plugin
// schedules on the audio thread goes through a preallocated ring to a thread of
// its own; the plugin's responses come back through another ring and reach it
// in the audio thread's run cycle (endRun). Work scheduled on any other thread
// (while it is made, activated or restored) runs at once on that thread.
class Lv2Worker {
public:
    explicit Lv2Worker(std::size_t ringBytes = std::size_t(1) << 16);
    ~Lv2Worker();
    Lv2Worker(const Lv2Worker&) = delete;
    Lv2Worker& operator=(const Lv2Worker&) = delete;

    // The worker:schedule feature to instantiate the plugin with.
    const LV2_Feature* feature() const { return &feature_; }

    // Main thread, once the instance exists: its handle and worker interface (null
    // when it has none). Runs what the plugin scheduled while it was being made,
    // then starts the thread.
    void attach(LV2_Handle instance, const LV2_Worker_Interface* interface);
    // Ends the thread; work still waiting is dropped. Later work runs at once.
    void stop();

    // Right after the instance's run(), on the thread that ran it: hands the
    // plugin the responses ready now, then calls its end_run.
    void endRun();

private:
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    // One call of the plugin's work(); only one runs at a time.
    LV2_Worker_Status work(std::uint32_t size, const void* data);
    // Runs every request waiting in the ring.
    void workThrough();
    void threadMain();

    MessageRing requests_;
    MessageRing responses_;
    std::unique_ptr<std::uint8_t[]> request_;   // the message being worked on
    std::unique_ptr<std::uint8_t[]> response_;  // the response being handed over (audio thread)
    std::mutex workMutex_;
    sem_t wake_{};
    std::atomic<bool> quit_{false};
    std::thread thread_;
    LV2_Handle instance_ = nullptr;
    const LV2_Worker_Interface* interface_ = nullptr;
    std::atomic<bool> threaded_{false};
    LV2_Worker_Schedule schedule_{};
    LV2_Feature feature_{};
};

}  // namespace sb
