#pragma once
#include <functional>
#include <memory>
#include <string>

namespace sb {

class InotifyWatch;

// Reports, on the main run loop, that the file at one path may have changed: written
// and closed, replaced by a rename or a new file, removed or renamed away, or its
// attributes (times, mode) changed. Watches the file's folder, so a new file put in its place is seen too.
// Events that come close together are merged into one call. Create, use and destroy
// a watcher on the main thread; no call comes after it is destroyed.
class FileWatcher {
public:
    // A watcher that already watches; nullptr when the folder cannot be watched.
    static std::unique_ptr<FileWatcher> watch(const std::string& path, std::function<void()> changed);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    const std::string& path() const { return path_; }

private:
    FileWatcher() = default;
    std::string path_;
    std::unique_ptr<InotifyWatch> watch_;
};

}  // namespace sb
