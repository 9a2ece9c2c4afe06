/*
 * Keeps a process-wide map from a lexically normalised path to a weak pointer, so a reader can
 * find the GrowingFile a writer is still filling. The writer reports sizes with grew and ends the
 * growth with finish or close. waitFor holds a reader on the condition variable until enough bytes
 * are there or the state leaves Growing.
 */
#include "platform/foundation/GrowingFile.h"

#include <chrono>
#include <map>
#include <string>

#include "platform/foundation/RunLoop.h"

namespace sb {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<GrowingFile>> files;
};

Registry& registry() {
    // Allocated and never freed, so a GrowingFile destroyed late in static destruction still finds
    // a live registry.
    static Registry* r = new Registry;
    return *r;
}

std::string keyFor(const std::filesystem::path& path) { return path.lexically_normal().string(); }

}  // namespace

std::shared_ptr<GrowingFile> GrowingFile::create(const std::filesystem::path& path) {
    std::shared_ptr<GrowingFile> file(new GrowingFile(path));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A later create for the same key replaces the entry; the older object still works for those
    // holding it, but find no longer answers it.
    r.files[keyFor(path)] = file;
    return file;
}

std::shared_ptr<GrowingFile> GrowingFile::find(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.files.find(keyFor(path));
    return it != r.files.end() ? it->second.lock() : nullptr;
}

GrowingFile::~GrowingFile() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A newer file may have taken the path meanwhile.
    auto it = r.files.find(keyFor(path_));
    // The destructor runs only after the last strong pointer is gone, so this object's own entry
    // is already expired; a live newer entry is not expired and stays.
    if (it != r.files.end() && it->second.expired()) r.files.erase(it);
}

void GrowingFile::setExpectedSize(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    expected_ = bytes;
}

void GrowingFile::grew(std::uint64_t size) {
    {
        std::lock_guard lock(mutex_);
        size_ = size;
    }
    changed_.notify_all();
}

void GrowingFile::setState(State s) {
    {
        std::lock_guard lock(mutex_);
        // The first end wins: a finish or close after Complete, Failed or Closed changes nothing.
        if (state_ != State::Growing) return;
        state_ = s;
    }
    changed_.notify_all();
}

void GrowingFile::finish(bool complete) { setState(complete ? State::Complete : State::Failed); }

void GrowingFile::close() { setState(State::Closed); }

GrowingFile::Extent GrowingFile::waitFor(std::uint64_t end, const std::atomic<bool>* interrupt) const {
    std::unique_lock lock(mutex_);
    if (!isMainThread()) {
        while (size_ < end && state_ == State::Growing && !(interrupt && interrupt->load()))
            changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return {size_, state_};
}

GrowingFile::Extent GrowingFile::extent() const {
    std::lock_guard lock(mutex_);
    return {size_, state_};
}

std::int64_t GrowingFile::totalSize() const {
    std::lock_guard lock(mutex_);
    if (state_ == State::Complete) return std::int64_t(size_);
    return expected_;
}

}  // namespace sb
