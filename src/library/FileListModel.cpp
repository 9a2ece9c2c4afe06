#include "library/FileListModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "library/LibraryOrder.h"
#include "library/LibraryTexts.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "sonabinder/BuildConfig.h"

namespace files = sb::files;

namespace {

std::atomic<int> gSortMode{SortByName};

const FileList kNoRecords;

// Freeing a list of tens of thousands of records takes longer than a frame: what the
// main thread lets go of is freed on the list-update queue. The caller holds no other
// reference to it.
template <class... Doomed>
void releaseOffMain(Doomed&&... doomed) {
    FileListModel::fileListUpdateQueue()->async([... held = std::forward<Doomed>(doomed)] {});
}

// Whole seconds, as the list shows and compares them.
sb::Date wholeSeconds(sb::Date d) { return std::chrono::floor<std::chrono::seconds>(d); }

// The reserved Inbox is listed only while it holds something. Folder link counts do
// not tell that on Linux (files add no links, and some file systems always report 1),
// so the folder is looked into.
bool inboxHasEntries(const std::string& path) {
    auto names = files::listDirectory(path);
    return names && !names->empty();
}

}  // namespace

std::shared_ptr<FileListModel> FileListModel::create(std::string folder) {
    return std::shared_ptr<FileListModel>(new FileListModel(std::move(folder)));
}

FileListModel::~FileListModel() {
    if (checkTask_) sb::RunLoop::main().cancel(checkTask_);
}

std::shared_ptr<sb::DispatchQueue> FileListModel::fileListUpdateQueue() {
    static const auto queue = sb::DispatchQueue::createSerial(std::string(sb::config::kAppId) + ".listUpdate");
    return queue;
}

int FileListModel::sortMode() { return gSortMode.load(); }
void FileListModel::setSortMode(int mode) { gSortMode.store(mode); }

void FileListModel::loadDefaults() {
    // The defaults file may hold anything: a mode outside the three reads as by name.
    const std::int64_t stored = sb::UserDefaults::standard().integerForKey(kSortModeKey);
    gSortMode.store(stored >= SortByName && stored <= SortBySize ? static_cast<int>(stored) : SortByName);
}

void FileListModel::saveDefaults() { sb::UserDefaults::standard().setIntegerForKey(sortMode(), kSortModeKey); }

std::shared_ptr<const FileList> FileListModel::filelist() const {
    std::lock_guard lock(mutex_);
    return filelist_;
}

std::shared_ptr<const FileList> FileListModel::originalFilelist() const {
    std::lock_guard lock(mutex_);
    return originalFilelist_;
}

bool FileListModel::isSearching() const {
    std::lock_guard lock(mutex_);
    return filelist_ != originalFilelist_;
}

LibraryItemPtr FileListModel::playingItem() const {
    std::lock_guard lock(mutex_);
    return playingItem_;
}

void FileListModel::setPlayingItem(LibraryItemPtr item) {
    std::lock_guard lock(mutex_);
    playingItem_ = std::move(item);
}

int FileListModel::rowForItemWithPath(const std::string& path) const {
    auto list = filelist();
    if (!list) return -1;
    for (size_t i = 0; i < list->size(); ++i)
        if ((*list)[i]->path == path) return static_cast<int>(i);
    return -1;
}

LibraryItemPtr FileListModel::itemAt(int row) const {
    auto l = filelist();
    return l && row >= 0 && row < static_cast<int>(l->size()) ? (*l)[row] : nullptr;
}

std::pair<std::string, std::string> FileListModel::rowTexts(int row) const {
    auto it = itemAt(row);
    if (!it) return {};
    return {it->name(), rowSubtitle(*it, folder_)};
}

void FileListModel::update() {
    cancel_.store(false);
    std::weak_ptr<FileListModel> weak = weak_from_this();
    fileListUpdateQueue()->async([weak] {
        if (auto self = weak.lock()) self->updateFileList();
        sb::RunLoop::main().post([weak] {
            if (auto self = weak.lock()) self->didRebuild();
        });
    });
}

bool FileListModel::reportIfFolderGone() {
    if (files::isDirectory(folder_)) return false;
    if (auto d = delegate()) d->folderDidDisappear();
    return true;
}

void FileListModel::didRebuild() {
    auto d = delegate();
    if (d) d->reloadData();
    if (reportIfFolderGone()) return;
    if (auto pending = Utils::lastNewFile()) {
        sb::logf("update: auto-opening item: %s", pending->c_str());
        if (d) d->showFile(*pending);
        Utils::rememberNewFile(std::nullopt);
    } else if (d) {
        d->selectCurrentPath();
    }
}

void FileListModel::updateFileList() {
    if (folder_.empty()) {
        sb::logf("updateFileList called with no folder!");
        return;
    }
    if (auto built = buildList()) (void)publish(*built);
}

std::optional<FileListModel::Built> FileListModel::buildList(std::size_t most, bool* tooMany) {
    auto names = files::listDirectory(folder_);
    // A folder that could not be read this time is not an empty one: its rows stay.
    if (!names && files::isDirectory(folder_)) {
        sb::logLine(names.error().message);
        return std::nullopt;
    }
    if (names && names->size() > most) {
        if (tooMany) *tooMany = true;
        return std::nullopt;
    }
    const std::string playingPath = [this] {
        auto p = playingItem();
        return p ? p->path : std::string();
    }();
    // The two system paths, once per build rather than once per entry.
    const std::string linkPath = Utils::localDocumentsLinkURL().string();
    const std::string trashPath = Utils::trashcanURL().string();

    auto list = std::make_shared<FileList>();
    LibraryItemPtr newPlaying;
    if (names) list->reserve(names->size());
    for (const std::string& name : names ? *names : std::vector<std::string>{}) {
        if (cancel_.load()) return std::nullopt;
        auto item = std::make_shared<LibraryItem>();
        item->path = sb::appendingPathComponent(folder_, name);
        auto attrs = files::itemAttributes(item->path, files::Links::follow);
        // A dangling link answers the link itself: it reads as an unreadable entry.
        const bool readable = attrs && attrs->type != files::ItemType::symlink;
        if (readable) {
            item->type = attrs->type == files::ItemType::directory ? LibraryItem::Type::Directory
                                                                   : LibraryItem::Type::Regular;
            item->size = static_cast<std::int64_t>(attrs->size);
            item->date = wholeSeconds(attrs->modified);
        } else {
            item->date = sb::Date{};
        }
        if (item->isDirectory() && (name == Utils::kInboxName || (attrs && attrs->isSymlink)) && Utils::pathIsInbox(item->path) &&
            !inboxHasEntries(item->path))
            continue;
        item->isSys = item->path == linkPath || item->path == trashPath;
        if (!playingPath.empty() && item->path == playingPath) newPlaying = item;
        list->push_back(std::move(item));
    }
    sortLibraryItems(*list, sortMode());
    return Built{std::move(list), std::move(newPlaying)};
}

std::pair<std::shared_ptr<const FileList>, std::shared_ptr<const FileList>> FileListModel::publish(const Built& built) {
    std::lock_guard lock(mutex_);
    std::pair<std::shared_ptr<const FileList>, std::shared_ptr<const FileList>> replaced;
    if (filelist_ == originalFilelist_) replaced.first = std::exchange(filelist_, built.list);
    replaced.second = std::exchange(originalFilelist_, built.list);
    if (built.playing) playingItem_ = built.playing;
    return replaced;
}

void FileListModel::publishSorted(std::shared_ptr<const FileList> sortedAll) {
    std::lock_guard lock(mutex_);
    if (filelist_ == originalFilelist_) filelist_ = sortedAll;
    originalFilelist_ = std::move(sortedAll);
}

void FileListModel::sortModeChanged() {
    const int mode = sortMode();
    auto resort = [mode](const std::shared_ptr<const FileList>& l) -> std::shared_ptr<const FileList> {
        if (!l) return nullptr;
        auto copy = std::make_shared<FileList>(*l);
        sortLibraryItems(*copy, mode);
        return copy;
    };
    {
        // The search results and the full list both follow the new mode, so ending a
        // search shows the full list in the order the button names.
        std::lock_guard lock(mutex_);
        const bool searching = filelist_ != originalFilelist_;
        originalFilelist_ = resort(originalFilelist_);
        filelist_ = searching ? resort(filelist_) : originalFilelist_;
    }
    if (auto d = delegate()) {
        d->reloadData();
        d->selectCurrentPath();
    }
}

void FileListModel::sortPress() {
    setSortMode((sortMode() + 1) % 3);
    sortModeChanged();
}

void FileListModel::handleSearch(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        auto found = std::make_shared<FileList>();
        if (originalFilelist_) *found = filterLibraryItems(*originalFilelist_, text);
        filelist_ = std::move(found);
    }
    if (auto d = delegate()) {
        d->reloadData();
        d->selectCurrentPath();
    }
}

void FileListModel::cancelSearch() {
    {
        std::lock_guard lock(mutex_);
        filelist_ = originalFilelist_;
    }
    if (auto d = delegate()) {
        d->reloadData();
        d->selectCurrentPath();
    }
}

bool FileListModel::startWatching() {
    if (watcher_) return true;
    if (folder_.empty()) {
        sb::logf("Could not watch directory: folder not set");
        return false;
    }
    watcher_ = DirectoryWatcher::watchFolderWithPath(folder_, weak_from_this(), Utils::documentsURL().string());
    return watcher_ != nullptr;
}

void FileListModel::stopWatching() {
    if (watcher_) watcher_->invalidate();
    watcher_.reset();
}

void FileListModel::directoryDidChange(DirectoryWatcher&) {
    sb::logf("DIR CHANGED: %s\nqueue: %s", folder_.c_str(), sb::DispatchQueue::currentLabel().c_str());
    endSearchForChange();
    refreshInBackground();
}

void FileListModel::endSearchForChange() {
    if (!isSearching()) return;
    if (auto d = delegate()) d->cancelSearch();
    if (isSearching()) cancelSearch();
}

void FileListModel::refreshInBackground() {
    // One build at a time: changes meanwhile are all seen by the next one.
    if (refreshing_) {
        refreshAgain_ = true;
        return;
    }
    if (folder_.empty()) {
        sb::logf("updateFileList called with no folder!");
        return;
    }
    refreshing_ = true;
    std::weak_ptr<FileListModel> weak = weak_from_this();
    fileListUpdateQueue()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Listing, sorting and comparing a large folder take far longer than a frame:
        // the main thread gets the rows to change, ready.
        const auto start = std::chrono::steady_clock::now();
        auto oldList = self->filelist();
        auto built = std::make_shared<std::optional<Built>>(self->buildList());
        auto prepared = std::make_shared<RowUpdates>();
        if (*built) *prepared = diffFileLists(oldList ? *oldList : kNoRecords, *(*built)->list);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        self.reset();
        sb::RunLoop::main().post([weak, oldList, built, prepared, took]() mutable {
            if (auto self = weak.lock())
                self->finishRefresh(std::move(oldList), std::move(*built), std::move(*prepared), took);
            else
                releaseOffMain(std::move(oldList), std::move(built));
        });
    });
}

void FileListModel::finishRefresh(std::shared_ptr<const FileList> oldList, std::optional<Built> built,
                                  RowUpdates prepared, double buildSeconds) {
    refreshing_ = false;
    if (built) {
        endSearchForChange();
        // The table moved on meanwhile (a re-sort, a full rebuild): compare with what it shows now.
        if (filelist() != oldList) {
            const auto shown = filelist();
            prepared = diffFileLists(shown ? *shown : kNoRecords, *built->list);
        }
        auto replaced = publish(*built);
        applyChange(built->list, prepared);
        releaseOffMain(std::move(oldList), std::move(replaced), std::move(prepared));
    }
    if (!std::exchange(refreshAgain_, false)) return;
    if (buildSeconds < kLongBuild) {
        refreshInBackground();
        return;
    }
    // A large folder that keeps changing (an unzip into it) is listed at most half the
    // time, so listing it does not slow down what writes there. Changes meanwhile are
    // all seen by the next build.
    refreshing_ = true;
    std::weak_ptr<FileListModel> weak = weak_from_this();
    sb::RunLoop::main().after(buildSeconds, [weak] {
        if (auto self = weak.lock()) {
            self->refreshing_ = self->refreshAgain_ = false;
            self->refreshInBackground();
        }
    });
}

void FileListModel::updateDirExternal() {
    std::shared_ptr<const FileList> oldList;
    fileListUpdateQueue()->sync([&] {
        oldList = filelist();
        updateFileList();
    });
    auto newList = filelist();
    applyChange(newList, diffFileLists(oldList ? *oldList : kNoRecords, newList ? *newList : kNoRecords));
}

void FileListModel::applyChange(const std::shared_ptr<const FileList>& newList, const RowUpdates& u) {
    auto d = delegate();

    for (const LibraryItemPtr& gone : u.gone) {
        auto playing = playingItem();
        if (playing && playing->path == gone->path && d) d->stopPreview();
        if (d) d->itemDidDisappear(*gone);
    }
    // One pass over the arrivals for all the gone records, however many there are.
    if (addingFileList_ && !u.gone.empty()) {
        std::size_t removed = 0;
        for (const LibraryItemPtr& gone : u.gone) removed += arrivingPaths_.erase(gone->path);
        if (removed) {
            std::erase_if(*addingFileList_, [&](const LibraryItemPtr& a) { return !arrivingPaths_.contains(a->path); });
            ++arrivalsGeneration_;
        }
    }
    const bool whole = u.deletions.size() + u.insertions.size() + u.reloads.size() > kRowsUpdatedOneByOne;
    if (d && !whole) {
        if (!u.deletions.empty() || !u.insertions.empty()) d->applyRowUpdates(u.deletions, u.insertions);
        if (!u.reloads.empty()) d->reloadRows(u.reloads, true);
    }
    const bool folderGone = !files::isDirectory(folder_);
    if (!folderGone) followArrivals(*newList, u.added, !whole);
    if (d && whole) d->reloadData();
    if (folderGone && d) d->folderDidDisappear();
}

void FileListModel::followArrivals(const FileList& newList, const std::vector<int>& added, bool greyRows) {
    if (added.empty()) return;
    auto d = greyRows ? delegate() : nullptr;
    newFileSize_ = 0;
    ++arrivalsGeneration_;
    if (!addingFileList_) {
        addingFileList_.emplace();
        addingFileList_->reserve(added.size());
    }
    for (int row : added) {
        const LibraryItemPtr& item = newList[row];
        if (item->isDirectory() || !arrivingPaths_.insert(item->path).second) continue;
        addingFileList_->push_back(item);
        if (d) d->setRowGreyed(row, true);
    }
    if (!addingFileList_->empty()) scheduleArrivalCheck();
}

void FileListModel::scheduleArrivalCheck() {
    if (checkTask_) sb::RunLoop::main().cancel(checkTask_);
    std::weak_ptr<FileListModel> weak = weak_from_this();
    checkTask_ = sb::RunLoop::main().after(kArrivalCheckInterval, [weak] {
        if (auto self = weak.lock()) {
            self->checkTask_ = 0;
            self->checkNewFilesFinished();
        }
    });
}

void FileListModel::checkNewFilesFinished() {
    if (cancel_.load() || !addingFileList_ || checking_) return;
    std::vector<LibraryItemPtr> arrivals = *addingFileList_;
    const auto shown = filelist();
    const std::size_t rows = shown ? shown->size() : 0;
    const std::uint64_t generation = arrivalsGeneration_, lastSum = newFileSize_;
    if (rows + arrivals.size() < kRowsCheckedInline) {
        // Here rather than on the queue, which may be busy rebuilding a folder that has
        // grown meanwhile; a folder that has grown past the bound is checked there.
        Check check = runCheck(arrivals, lastSum, kRowsCheckedInline);
        if (!check.tooMany) {
            finishCheck(generation, std::move(check));
            return;
        }
        releaseOffMain(std::move(check));
    }
    // Reading tens of thousands of sizes and rebuilding the list take far longer than a
    // frame: the main thread gets the outcome, ready.
    checking_ = true;
    std::weak_ptr<FileListModel> weak = weak_from_this();
    fileListUpdateQueue()->async([weak, arrivals = std::move(arrivals), generation, lastSum] {
        auto self = weak.lock();
        if (!self) return;
        auto check = std::make_shared<Check>(self->runCheck(arrivals, lastSum));
        self.reset();
        sb::RunLoop::main().post([weak, generation, check] {
            if (auto self = weak.lock()) self->finishCheck(generation, std::move(*check));
        });
    });
}

FileListModel::Check FileListModel::runCheck(const std::vector<LibraryItemPtr>& arrivals, std::uint64_t lastSum,
                                             std::size_t most) {
    Check check;
    for (const LibraryItemPtr& item : arrivals) {
        auto attrs = files::itemAttributes(item->path, files::Links::noFollow);
        if (attrs) check.sum += attrs->size;
    }
    if (check.sum != lastSum || cancel_.load()) return check;
    check.oldList = filelist();
    check.built = buildList(most, &check.tooMany);
    if (!check.built) return check;
    const FileList& built = *check.built->list;
    check.prepared = diffFileLists(check.oldList ? *check.oldList : kNoRecords, built);
    // The rows are found through one index of the list, not a search per arrival.
    const auto index = rowsByPath(built);
    check.arrivedRows.reserve(arrivals.size());
    for (const LibraryItemPtr& item : arrivals)
        if (auto found = index.find(item->path); found != index.end()) check.arrivedRows.push_back(found->second);
    return check;
}

void FileListModel::finishCheck(std::uint64_t generation, Check check) {
    checking_ = false;
    if (cancel_.load() || !addingFileList_) return;
    if (generation != arrivalsGeneration_) {
        // Files came or went meanwhile: what was read is no longer about the arrivals.
        releaseOffMain(std::move(check));
        scheduleArrivalCheck();
        return;
    }
    if (check.sum != newFileSize_ || !check.built) {
        newFileSize_ = check.sum;
        releaseOffMain(std::move(check));
        scheduleArrivalCheck();
        return;
    }

    // Complete: the rows are no longer arrivals when the screen draws them again. The
    // list still holds each arrival as first seen; the rebuilt one brings its final size
    // and date, and moves its row to its place in the order.
    std::vector<LibraryItemPtr> arrived = std::move(*addingFileList_);
    addingFileList_.reset();
    arrivingPaths_.clear();
    ++arrivalsGeneration_;
    endSearchForChange();
    if (filelist() != check.oldList) {
        const auto shown = filelist();
        check.prepared = diffFileLists(shown ? *shown : kNoRecords, *check.built->list);
    }
    auto replaced = publish(*check.built);
    applyChange(check.built->list, check.prepared);
    auto d = delegate();
    const std::vector<int> rows = std::move(check.arrivedRows);
    if (d && rows.size() > kRowsUpdatedOneByOne) {
        d->reloadData();
    } else if (d) {
        for (int row : rows) d->setRowGreyed(row, false);
        if (!rows.empty()) d->reloadRows(rows, false);
    }

    const auto pending = Utils::lastNewFile();
    const bool opensPending =
        !arrived.empty() && !arrived.back()->isDirectory() && pending && *pending == arrived.back()->path;
    if (opensPending) {
        sb::logf("checkNewFiles: auto-opening item: %s", pending->c_str());
        if (d) d->showFile(*pending);
    } else if (d && !rows.empty()) {
        d->scrollToRow(rows.back(), true);
    }
    Utils::rememberNewFile(std::nullopt);
    releaseOffMain(std::move(arrived), std::move(replaced), std::move(check));
}

const std::vector<LibraryItemPtr>& FileListModel::addingFileList() const {
    static const std::vector<LibraryItemPtr> kNone;
    return addingFileList_ ? *addingFileList_ : kNone;
}

bool FileListModel::isArriving(const std::string& path) const { return arrivingPaths_.contains(path); }
