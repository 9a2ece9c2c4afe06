#include "library/FileListModel.h"

#include <algorithm>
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
    if (auto built = buildList()) publish(*built);
}

std::optional<FileListModel::Built> FileListModel::buildList() {
    auto names = files::listDirectory(folder_);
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

void FileListModel::publish(const Built& built) {
    std::lock_guard lock(mutex_);
    if (filelist_ == originalFilelist_) filelist_ = built.list;
    originalFilelist_ = built.list;
    if (built.playing) playingItem_ = built.playing;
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
        auto oldList = self->filelist();
        auto built = std::make_shared<std::optional<Built>>(self->buildList());
        auto prepared = std::make_shared<RowUpdates>();
        if (*built) *prepared = diffFileLists(oldList ? *oldList : kNoRecords, *(*built)->list);
        self.reset();
        sb::RunLoop::main().post([weak, oldList, built, prepared] {
            if (auto self = weak.lock()) self->finishRefresh(oldList, std::move(*built), std::move(*prepared));
        });
    });
}

void FileListModel::finishRefresh(const std::shared_ptr<const FileList>& oldList, std::optional<Built> built,
                                  RowUpdates prepared) {
    refreshing_ = false;
    if (built) {
        endSearchForChange();
        // The table moved on meanwhile (a re-sort, a full rebuild): compare with what it shows now.
        const auto shown = filelist();
        if (shown != oldList) prepared = diffFileLists(shown ? *shown : kNoRecords, *built->list);
        publish(*built);
        applyChange(built->list, prepared);
    }
    if (std::exchange(refreshAgain_, false)) refreshInBackground();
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
    if (d) {
        if (!u.deletions.empty() || !u.insertions.empty()) d->applyRowUpdates(u.deletions, u.insertions);
        if (!u.reloads.empty()) d->reloadRows(u.reloads, true);
    }
    if (reportIfFolderGone()) return;

    if (u.added.empty()) return;
    newFileSize_ = 0;
    ++arrivalsGeneration_;
    if (!addingFileList_) {
        addingFileList_.emplace();
        addingFileList_->reserve(u.added.size());
    }
    for (int row : u.added) {
        const LibraryItemPtr& item = (*newList)[row];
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
        Check check;
        fileListUpdateQueue()->sync([&] { check = runCheck(arrivals, lastSum); });
        finishCheck(generation, std::move(check));
        return;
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

FileListModel::Check FileListModel::runCheck(const std::vector<LibraryItemPtr>& arrivals, std::uint64_t lastSum) {
    Check check;
    for (const LibraryItemPtr& item : arrivals) {
        auto attrs = files::itemAttributes(item->path, files::Links::noFollow);
        if (attrs) check.sum += attrs->size;
    }
    if (check.sum != lastSum || cancel_.load()) return check;
    check.oldList = filelist();
    check.built = buildList();
    if (check.built) check.prepared = diffFileLists(check.oldList ? *check.oldList : kNoRecords, *check.built->list);
    return check;
}

void FileListModel::finishCheck(std::uint64_t generation, Check check) {
    checking_ = false;
    if (cancel_.load() || !addingFileList_) return;
    if (generation != arrivalsGeneration_) {
        // Files came or went meanwhile: what was read is no longer about the arrivals.
        scheduleArrivalCheck();
        return;
    }
    if (check.sum != newFileSize_ || !check.built) {
        newFileSize_ = check.sum;
        scheduleArrivalCheck();
        return;
    }

    // Complete: the rows are no longer arrivals when the screen draws them again. The
    // list still holds each arrival as first seen; the rebuilt one brings its final size
    // and date, and moves its row to its place in the order.
    const std::vector<LibraryItemPtr> arrived = std::move(*addingFileList_);
    addingFileList_.reset();
    arrivingPaths_.clear();
    ++arrivalsGeneration_;
    endSearchForChange();
    const auto shown = filelist();
    if (shown != check.oldList) check.prepared = diffFileLists(shown ? *shown : kNoRecords, *check.built->list);
    publish(*check.built);
    applyChange(check.built->list, check.prepared);
    auto d = delegate();
    std::vector<int> rows;
    rows.reserve(arrived.size());
    // The rows are found through one index of the list, not a search per arrival.
    const auto list = filelist();
    const auto index = rowsByPath(list ? *list : kNoRecords);
    for (const LibraryItemPtr& item : arrived) {
        auto found = index.find(item->path);
        if (found == index.end()) continue;
        if (d) d->setRowGreyed(found->second, false);
        rows.push_back(found->second);
    }
    if (d && !rows.empty()) d->reloadRows(rows, false);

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
}

const std::vector<LibraryItemPtr>& FileListModel::addingFileList() const {
    static const std::vector<LibraryItemPtr> kNone;
    return addingFileList_ ? *addingFileList_ : kNone;
}

bool FileListModel::isArriving(const std::string& path) const { return arrivingPaths_.contains(path); }
