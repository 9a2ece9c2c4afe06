#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace sbtest {

// Makes a FIFO at path (nothing ever writes to it).
inline bool makeFifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

// Runs read on a thread of its own and answers whether it came back within the time.
// When it did not (it waits on the FIFO), the FIFO's other end is opened and closed so
// the reader sees its end and the test can go on to report the failure.
inline bool returnsWithoutWaitingOn(const std::filesystem::path& fifo, const std::function<void()>& read,
                                    double seconds = 5) {
    auto done = std::async(std::launch::async, read);
    const bool returned = done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    done.get();
    return returned;
}

}  // namespace sbtest
