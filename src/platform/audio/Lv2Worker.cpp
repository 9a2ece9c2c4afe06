#include "platform/audio/Lv2Worker.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "platform/audio/AudioTypes.h"

namespace sb {

namespace {
// The worker whose work() runs on this thread now, if any.
thread_local const Lv2Worker* tWorking = nullptr;
}  // namespace

MessageRing::MessageRing(std::size_t capacityBytes) {
    std::size_t c = 64;
    while (c < capacityBytes) c <<= 1;
    mask_ = c - 1;
    bytes_ = std::make_unique<std::uint8_t[]>(c);
}

void MessageRing::copyIn(std::size_t at, const void* data, std::size_t n) {
    const std::size_t start = at & mask_, first = std::min(n, capacity() - start);
    std::memcpy(bytes_.get() + start, data, first);
    std::memcpy(bytes_.get(), static_cast<const std::uint8_t*>(data) + first, n - first);
}

void MessageRing::copyOut(std::size_t at, void* out, std::size_t n) const {
    const std::size_t start = at & mask_, first = std::min(n, capacity() - start);
    std::memcpy(out, bytes_.get() + start, first);
    std::memcpy(static_cast<std::uint8_t*>(out) + first, bytes_.get(), n - first);
}

bool MessageRing::write(std::uint32_t size, const void* data) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t used = w - read_.load(std::memory_order_acquire);
    if (sizeof size + std::size_t(size) > capacity() - used) return false;
    copyIn(w, &size, sizeof size);
    if (size > 0) copyIn(w + sizeof size, data, size);
    write_.store(w + sizeof size + size, std::memory_order_release);
    return true;
}

bool MessageRing::read(void* out, std::size_t room, std::uint32_t& size) {
    std::size_t r = read_.load(std::memory_order_relaxed);
    const std::size_t w = write_.load(std::memory_order_acquire);
    while (w - r >= sizeof size) {
        copyOut(r, &size, sizeof size);
        const std::size_t next = r + sizeof size + size;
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

Lv2Worker::Lv2Worker(std::size_t ringBytes)
    : requests_(ringBytes),
      responses_(ringBytes),
      request_(std::make_unique<std::uint8_t[]>(requests_.capacity())),
      response_(std::make_unique<std::uint8_t[]>(responses_.capacity())) {
    sem_init(&wake_, 0, 0);
    schedule_ = {this, &Lv2Worker::schedule};
    feature_ = {LV2_WORKER__schedule, &schedule_};
}

Lv2Worker::~Lv2Worker() {
    stop();
    sem_destroy(&wake_);
}

void Lv2Worker::attach(LV2_Handle instance, const LV2_Worker_Interface* interface) {
    instance_ = instance;
    interface_ = interface && interface->work ? interface : nullptr;
    if (!interface_) return;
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
    auto* self = static_cast<Lv2Worker*>(handle);
    if ((size > 0 && !data) || tWorking == self) return LV2_WORKER_ERR_UNKNOWN;  // not from inside work()
    if (AudioThread::isCurrent()) {
        // Never work here: hand it to the thread, or refuse.
        if (!self->threaded_.load(std::memory_order_acquire)) return LV2_WORKER_ERR_UNKNOWN;
        if (!self->requests_.write(size, data)) return LV2_WORKER_ERR_NO_SPACE;
        sem_post(&self->wake_);
        return LV2_WORKER_SUCCESS;
    }
    // Still being made: the work runs as soon as the instance is attached.
    if (!self->instance_) return self->requests_.write(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    if (!self->interface_) return LV2_WORKER_ERR_UNKNOWN;
    return self->work(size, data);
}

LV2_Worker_Status Lv2Worker::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data) {
    auto* self = static_cast<Lv2Worker*>(handle);
    if (size > 0 && !data) return LV2_WORKER_ERR_UNKNOWN;
    return self->responses_.write(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
}

LV2_Worker_Status Lv2Worker::work(std::uint32_t size, const void* data) {
    // Responses are written under this lock too, so the response ring keeps one writer at a time.
    std::lock_guard lock(workMutex_);
    tWorking = this;
    const LV2_Worker_Status status =
        interface_->work(instance_, &Lv2Worker::respond, this, size, size > 0 ? data : nullptr);
    tWorking = nullptr;
    return status;
}

void Lv2Worker::workThrough() {
    std::uint32_t size = 0;
    while (requests_.read(request_.get(), requests_.capacity(), size)) (void)work(size, request_.get());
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

void Lv2Worker::endRun() {
    if (!interface_) return;
    // Only what is ready now: a busy worker cannot keep this cycle going.
    std::size_t left = responses_.readable();
    std::uint32_t size = 0;
    while (left > 0 && responses_.read(response_.get(), responses_.capacity(), size)) {
        left -= std::min(left, sizeof size + std::size_t(size));
        if (interface_->work_response) interface_->work_response(instance_, size, size > 0 ? response_.get() : nullptr);
    }
    if (interface_->end_run) interface_->end_run(instance_);
}

}  // namespace sb
