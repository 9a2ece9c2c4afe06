#include "platform/audio/Lv2Worker.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/audio/AudioTypes.h"

namespace sb {

namespace {
// The worker whose work() runs on this thread now, if any.
thread_local const Lv2Worker* tWorking = nullptr;
}  // namespace

Lv2Worker::Copy::Copy(Lv2Worker* owner, std::size_t ringBytes)
    : owner(owner),
      requests(ringBytes),
      responses(ringBytes),
      response(std::make_unique<std::uint8_t[]>(responses.capacity())) {
    schedule = {this, &Lv2Worker::schedule};
    feature = {LV2_WORKER__schedule, &schedule};
}

Lv2Worker::Lv2Worker(std::size_t ringBytes, std::size_t copies) {
    for (std::size_t k = 0; k < std::max<std::size_t>(copies, 1); ++k)
        copies_.push_back(std::make_unique<Copy>(this, ringBytes));
    request_ = std::make_unique<std::uint8_t[]>(copies_[0]->requests.capacity());
    sem_init(&wake_, 0, 0);
}

Lv2Worker::~Lv2Worker() {
    stop();
    sem_destroy(&wake_);
}

void Lv2Worker::attach(LV2_Handle instance, const LV2_Worker_Interface* interface, std::size_t copy) {
    Copy& c = *copies_[copy];
    c.instance = instance;
    c.interface = interface && interface->work ? interface : nullptr;
    c.attached = true;
    bool any = false;
    for (const auto& k : copies_) {
        if (!k->attached) return;
        any = any || k->interface;
    }
    if (!any || thread_.joinable()) return;
    workThrough();
    quit_.store(false);
    thread_ = std::thread([this] { threadMain(); });
    threaded_.store(true, std::memory_order_release);
}

void Lv2Worker::stop() {
    threaded_.store(false);
    if (!thread_.joinable()) return;
    quit_.store(true);
    sem_post(&wake_);
    thread_.join();
}

LV2_Worker_Status Lv2Worker::schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data) {
    auto* copy = static_cast<Copy*>(handle);
    Lv2Worker* self = copy->owner;
    // Not from inside work(): of any copy, as that one holds the node's turn.
    if ((size > 0 && !data) || tWorking == self) return LV2_WORKER_ERR_UNKNOWN;
    if (AudioThread::isCurrent()) {
        // Never work here: hand it to the thread, or refuse.
        if (!self->threaded_.load(std::memory_order_acquire)) return LV2_WORKER_ERR_UNKNOWN;
        if (!copy->requests.write(size, data)) return LV2_WORKER_ERR_NO_SPACE;
        sem_post(&self->wake_);
        return LV2_WORKER_SUCCESS;
    }
    // Still being made: the work runs as soon as every copy is attached.
    if (!copy->attached) return copy->requests.write(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    if (!copy->interface) return LV2_WORKER_ERR_UNKNOWN;
    return self->work(*copy, size, data);
}

LV2_Worker_Status Lv2Worker::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data) {
    auto* copy = static_cast<Copy*>(handle);
    if (size > 0 && !data) return LV2_WORKER_ERR_UNKNOWN;
    return copy->responses.write(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

LV2_Worker_Status Lv2Worker::work(Copy& copy, std::uint32_t size, const void* data) {
    // One work() in the node at a time; responses are written under this lock
    // too, so each response ring keeps one writer at a time.
    std::lock_guard lock(workMutex_);
    tWorking = this;
    const LV2_Worker_Status status =
        copy.interface->work(copy.instance, &Lv2Worker::respond, &copy, size, size > 0 ? data : nullptr);
    tWorking = nullptr;
    return status;
}

void Lv2Worker::workThrough() {
    std::uint32_t size = 0;
    for (const auto& c : copies_) {
        while (c->requests.read(request_.get(), c->requests.capacity(), size))
            if (c->interface) (void)work(*c, size, request_.get());
    }
}

void Lv2Worker::threadMain() {
    pthread_setname_np(pthread_self(), "lv2 worker");
    for (;;) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        if (quit_.load()) return;
        workThrough();
    }
}

void Lv2Worker::endRun(std::size_t copy) {
    Copy& c = *copies_[copy];
    if (!c.interface) return;
    // Only what is ready now: a busy worker cannot keep this cycle going.
    std::size_t left = c.responses.readable();
    std::uint32_t size = 0;
    while (left > 0 && c.responses.read(c.response.get(), c.responses.capacity(), size)) {
        left -= std::min(left, sizeof size + std::size_t(size));
        if (c.interface->work_response) c.interface->work_response(c.instance, size, size > 0 ? c.response.get() : nullptr);
    }
    if (c.interface->end_run) c.interface->end_run(c.instance);
}

}  // namespace sb
