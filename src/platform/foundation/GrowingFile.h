#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace sb {

// A file another thread is still writing (a download). While the object lives it is
// registered under the file's path, so a reader that opens the path finds it and waits
// for the bytes still to come instead of taking the current end for the end.
class GrowingFile {
public:
    enum class State { Growing, Complete, Failed, Closed };

    static std::shared_ptr<GrowingFile> create(const std::filesystem::path& path);
    // The registered file at this path, if one is.
    static std::shared_ptr<GrowingFile> find(const std::filesystem::path& path);
    ~GrowingFile();
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;

    // Writer: the size the whole file will have (-1 while unknown), the bytes written
    // so far, and the end: complete or not.
    void setExpectedSize(std::int64_t bytes);
    void grew(std::uint64_t size);
    void finish(bool complete);
    // Nobody wants the file any more: every wait ends at once.
    void close();

    struct Extent {
        std::uint64_t size;
        State state;
    };
    // Waits until `end` bytes are there or the file stops growing, then answers the
    // bytes there. It never waits on the main thread, nor once `interrupt` turns true
    // (it looks every few milliseconds).
    Extent waitFor(std::uint64_t end, const std::atomic<bool>* interrupt = nullptr) const;
    Extent extent() const;
    // The whole size: the expected one, or the written one once complete; -1 while unknown.
    std::int64_t totalSize() const;

private:
    explicit GrowingFile(std::filesystem::path path) : path_(std::move(path)) {}
    void setState(State s);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t size_ = 0;
    std::int64_t expected_ = -1;
    State state_ = State::Growing;
};

}  // namespace sb
