#pragma once
#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "library/DirectoryWatcher.h"
#include "library/RowDiff.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "shared/LibraryItem.h"

// What a library screen does for its list model. Called on the main thread.
class FileListModelDelegate {
public:
    virtual ~FileListModelDelegate() = default;
    // The list was rebuilt or replaced: show it whole.
    virtual void reloadData() = 0;
    // One batch: deletions by old row (fading), then insertions by new row.
    virtual void applyRowUpdates(const std::vector<int>& deletions, const std::vector<int>& insertions) = 0;
    // Rows of the current list to draw again.
    virtual void reloadRows(const std::vector<int>& rows, bool animated) = 0;
    // An arriving file's row: greyed and untouchable until it is complete.
    virtual void setRowGreyed(int row, bool greyed) = 0;
    virtual void scrollToRow(int row, bool animated) = 0;
    // Opens a file (the pending new file).
    virtual void showFile(const std::string& path) = 0;
    // Selects the open document's row again where the layout keeps a selection.
    virtual void selectCurrentPath() {}
    // The previewed record is gone: end the preview (and clear the playing item).
    virtual void stopPreview() {}
    // A record left the folder: the player, the document view, its waveform and the
    // selection let go of it.
    virtual void itemDidDisappear(const LibraryItem& item) {}
    // A change arrived during a search: end it as the search bar's Cancel button does.
    // The model ends the search itself when the screen does not.
    virtual void cancelSearch() {}
    // The folder itself is gone (removed or moved away) after a rebuild.
    virtual void folderDidDisappear() {}
};

// The list behind one library screen: builds the folder's list on the list-update
// queue, orders and searches it, follows the folder through a DirectoryWatcher, turns
// changes into row updates and follows arriving files until their size holds still,
// then opens the pending new file. Create with create(); use on the main thread
// except where told.
class FileListModel : public DirectoryWatcherDelegate, public std::enable_shared_from_this<FileListModel> {
public:
    static constexpr double kArrivalCheckInterval = 0.5;
    static constexpr const char* kSortModeKey = "SortMode";

    static std::shared_ptr<FileListModel> create(std::string folder);
    ~FileListModel() override;

    // Process-wide: the serial queue "<app id>.listUpdate" (also runs the weekly trash scan).
    static std::shared_ptr<sb::DispatchQueue> fileListUpdateQueue();
    // Process-wide sort mode, 0 name, 1 date, 2 size.
    static int sortMode();
    static void setSortMode(int mode);
    // Reads "SortMode" (absent reads 0); done once before the first screen.
    static void loadDefaults();
    // Stores the sort mode under "SortMode".
    static void saveDefaults();

    const std::string& folder() const { return folder_; }
    void setDelegate(std::weak_ptr<FileListModelDelegate> d) { delegate_ = std::move(d); }

    // What the table shows (the folder list or search results); nullptr before the first build.
    std::shared_ptr<const FileList> filelist() const;
    // The last complete sorted folder list.
    std::shared_ptr<const FileList> originalFilelist() const;
    bool isSearching() const;
    int rowForItemWithPath(const std::string& path) const;
    // The record at a row of what the table shows; nullptr outside it.
    LibraryItemPtr itemAt(int row) const;
    // Name and subtitle of a row; empty outside the list.
    std::pair<std::string, std::string> rowTexts(int row) const;

    // Full rebuild: clears the cancel flag, builds on the queue, then reloads on the main
    // loop and opens the pending new file when one is set.
    void update();
    // Builds, sorts and publishes the list. On the list-update queue only.
    void updateFileList();
    // The mode became another one: re-sorts and reloads.
    void sortModeChanged();
    // Advances the mode (name, date, size, name...) and re-sorts.
    void sortPress();

    void handleSearch(const std::string& text);
    void cancelSearch();

    // Watching: while the screen is on screen.
    bool startWatching();
    void stopWatching();
    bool isWatching() const { return watcher_ != nullptr; }
    // The folder changed: a search ends, and the list is rebuilt and compared with the
    // shown one on the list-update queue; only the prepared row updates are applied here.
    void directoryDidChange(DirectoryWatcher& watcher) override;
    // Rebuilds synchronously and applies the difference as row updates.
    void updateDirExternal();
    // Reads the arrivals' sizes; once their sum holds still, rebuilds so the rows show the
    // final size and date in their places, restores the rows and opens the pending file.
    // In a large folder the reading and the rebuild run on the list-update queue and the
    // check ends later, on the main thread; in a small one it ends before this returns.
    void checkNewFilesFinished();
    // Below this many rows and arrivals (and entries in the folder) a check is shorter than
    // a frame and runs here.
    static constexpr std::size_t kRowsCheckedInline = 2000;
    // A change of more rows than this reloads the table whole: updating thousands of rows
    // one by one takes longer than a frame, and no one sees them move.
    static constexpr std::size_t kRowsUpdatedOneByOne = 1000;

    // Set when the screen leaves the screen: stops a build in progress and arrival checks.
    void setCancelFilelistUpdate(bool cancel) { cancel_.store(cancel); }
    bool cancelFilelistUpdate() const { return cancel_.load(); }

    LibraryItemPtr playingItem() const;
    void setPlayingItem(LibraryItemPtr item);

    // Arrivals being followed, as the list showed them when they came.
    bool isFollowingArrivals() const { return addingFileList_.has_value(); }
    const std::vector<LibraryItemPtr>& addingFileList() const;
    // Whether a file is still arriving (a reused cell is greyed by this).
    bool isArriving(const std::string& path) const;

private:
    explicit FileListModel(std::string folder) : folder_(std::move(folder)) {}
    std::shared_ptr<FileListModelDelegate> delegate() const { return delegate_.lock(); }
    void didRebuild();
    // Tells the screen when the folder is no longer there; true then.
    bool reportIfFolderGone();
    void publishSorted(std::shared_ptr<const FileList> sortedAll);
    void scheduleArrivalCheck();

    // A built list and the record that is the playing one in it.
    struct Built {
        std::shared_ptr<const FileList> list;
        LibraryItemPtr playing;
    };
    // Lists, reads and sorts the folder; none when cancelled, or when it holds more than
    // `most` entries (then `tooMany` is set). Off the main thread unless bounded.
    std::optional<Built> buildList(std::size_t most = SIZE_MAX, bool* tooMany = nullptr);
    // Answers the lists it replaced, for releaseOffMain().
    [[nodiscard]] std::pair<std::shared_ptr<const FileList>, std::shared_ptr<const FileList>> publish(const Built& built);
    void endSearchForChange();
    void refreshInBackground();
    void finishRefresh(std::shared_ptr<const FileList> oldList, std::optional<Built> built, RowUpdates prepared,
                       double buildSeconds);
    // A build that took this long is followed by a pause as long before the next one.
    static constexpr double kLongBuild = 0.05;
    // Turns the difference into row updates, follows the arrivals and lets gone records go.
    void applyChange(const std::shared_ptr<const FileList>& newList, const RowUpdates& u);
    // Follows the added rows' files until they hold still; greys their rows when the table
    // is updated row by row (a table reloaded whole greys its new cells itself).
    void followArrivals(const FileList& newList, const std::vector<int>& added, bool greyRows);
    // What one arrival check found: the arrivals' sizes and, once their sum held still,
    // the rebuilt list, its difference from the list it was compared with and the
    // arrivals' rows in it.
    struct Check {
        std::uint64_t sum = 0;
        std::shared_ptr<const FileList> oldList;
        std::optional<Built> built;
        RowUpdates prepared;
        std::vector<int> arrivedRows;
        bool tooMany = false;  // the folder holds more than the check was bounded to
    };
    Check runCheck(const std::vector<LibraryItemPtr>& arrivals, std::uint64_t lastSum, std::size_t most = SIZE_MAX);
    void finishCheck(std::uint64_t generation, Check check);

    const std::string folder_;
    std::weak_ptr<FileListModelDelegate> delegate_;

    // Written on the list-update queue, read on the main thread.
    mutable std::mutex mutex_;
    std::shared_ptr<const FileList> filelist_;
    std::shared_ptr<const FileList> originalFilelist_;
    LibraryItemPtr playingItem_;
    std::atomic<bool> cancel_{false};

    // Main thread only.
    std::shared_ptr<DirectoryWatcher> watcher_;
    // Shared with the list, so following tens of thousands of arrivals copies no path.
    std::optional<std::vector<LibraryItemPtr>> addingFileList_;
    std::unordered_set<std::string_view> arrivingPaths_;  // views of addingFileList_'s paths, for lookups
    std::uint64_t newFileSize_ = 0;
    std::uint64_t arrivalsGeneration_ = 0;  // counts changes of addingFileList_
    sb::TaskId checkTask_ = 0;
    bool checking_ = false;       // an arrival check runs on the list-update queue
    bool refreshing_ = false;     // a build for a change is under way
    bool refreshAgain_ = false;   // and another change came meanwhile
};
