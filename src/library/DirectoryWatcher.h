#pragma once
#include <memory>
#include <string>

class DirectoryWatcher;
namespace sb {
class InotifyWatch;
}

class DirectoryWatcherDelegate {
public:
    virtual ~DirectoryWatcherDelegate() = default;
    virtual void directoryDidChange(DirectoryWatcher& watcher) = 0;
};

// Reports, on the main run loop, that entries of one folder were added, removed or
// renamed, or that the folder itself was removed or moved away (or, when asked, one of
// its parent folders below a given one). By default a file of the folder written and
// closed, or whose times or attributes changed, counts too, so a file rewritten in
// place is seen; writes still under way are not reported, nor is anything deeper in
// subfolders. Events that come close together are merged into one call. The delegate
// is not retained. Create, use and destroy a watcher on the main thread.
class DirectoryWatcher {
public:
    // What counts besides the folder's entries: also its files written or touched, or not.
    enum class Events { entriesAndFiles, entriesOnly };

    // A watcher that already watches the folder; nullptr when the path or the
    // delegate is missing or watching cannot start. With `parentsBelow`, the removal or
    // move of each parent folder that lies below that folder is reported too.
    static std::shared_ptr<DirectoryWatcher> watchFolderWithPath(const std::string& path,
                                                                 std::weak_ptr<DirectoryWatcherDelegate> delegate,
                                                                 const std::string& parentsBelow = {},
                                                                 Events events = Events::entriesAndFiles);

    DirectoryWatcher();
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // True at once when already watching; false when the folder cannot be watched.
    bool startMonitoringDirectory(const std::string& path, const std::string& parentsBelow = {},
                                  Events events = Events::entriesAndFiles);
    // Stops watching; no call reaches the delegate afterwards.
    void invalidate();
    bool isWatching() const { return static_cast<bool>(source_); }

    std::weak_ptr<DirectoryWatcherDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<DirectoryWatcherDelegate> d) { delegate_ = std::move(d); }

private:
    std::unique_ptr<sb::InotifyWatch> source_;
    std::weak_ptr<DirectoryWatcherDelegate> delegate_;
};
