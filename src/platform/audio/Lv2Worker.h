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
#include <vector>

#include "platform/audio/MessageRing.h"

namespace sb {

// The LV2 worker of one node, as hosts provide it. A node may run several copies
// of its plugin (one per channel); they share one thread, so the plugin's work
// never runs twice at once, even across copies (plugins keep process-wide state
// in it, such as FFT plans). Work a copy schedules on the audio thread goes
// through a preallocated ring of that copy to the thread; the plugin's responses
// come back through another ring and reach the copy in the audio thread's run
// cycle (endRun). Work scheduled on any other thread (while a copy is made,
// activated or restored) runs at once on that thread, still one at a time.
class Lv2Worker {
public:
    explicit Lv2Worker(std::size_t ringBytes = std::size_t(1) << 16, std::size_t copies = 1);
    ~Lv2Worker();
    Lv2Worker(const Lv2Worker&) = delete;
    Lv2Worker& operator=(const Lv2Worker&) = delete;

    std::size_t copies() const { return copies_.size(); }
    // The worker:schedule feature to instantiate a copy with.
    const LV2_Feature* feature(std::size_t copy = 0) const { return &copies_[copy]->feature; }

    // Main thread, once the copy exists: its handle and worker interface (null
    // when it has none). Once every copy is attached, runs what they scheduled
    // while they were being made, then starts the thread.
    void attach(LV2_Handle instance, const LV2_Worker_Interface* interface, std::size_t copy = 0);
    // Ends the thread; work still waiting is dropped. Later work runs at once.
    void stop();

    // Right after the copy's run(), on the thread that ran it: hands the plugin
    // the responses ready now, then calls its end_run.
    void endRun(std::size_t copy = 0);

private:
    struct Copy {
        Copy(Lv2Worker* owner, std::size_t ringBytes);
        Lv2Worker* owner;
        MessageRing requests;
        MessageRing responses;
        std::unique_ptr<std::uint8_t[]> response;  // the response being handed over (audio thread)
        LV2_Handle instance = nullptr;
        const LV2_Worker_Interface* interface = nullptr;
        bool attached = false;
        LV2_Worker_Schedule schedule{};
        LV2_Feature feature{};
    };

    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    // One call of the plugin's work() for a copy; only one runs at a time in the node.
    LV2_Worker_Status work(Copy& copy, std::uint32_t size, const void* data);
    // Runs every request waiting in the copies' rings.
    void workThrough();
    void threadMain();

    std::vector<std::unique_ptr<Copy>> copies_;
    std::unique_ptr<std::uint8_t[]> request_;  // the message being worked on
    std::mutex workMutex_;
    sem_t wake_{};
    std::atomic<bool> quit_{false};
    std::thread thread_;
    std::atomic<bool> threaded_{false};
};

}  // namespace sb
