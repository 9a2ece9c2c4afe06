#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "library/FileListModel.h"
#include "library/LibraryOrder.h"
#include "library/LibraryScreenSupport.h"
#include "library/LibraryTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;

// Records what the model asks of its screen, keeping a table of rows like a real one.
struct FakeScreen : FileListModelDelegate {
    std::weak_ptr<FileListModel> model;
    std::vector<std::string> rows;  // paths the table shows
    std::set<std::string> greyed;
    std::vector<std::string> opened;
    std::vector<int> scrolledTo;
    std::vector<std::string> disappeared;
    int reloads = 0;
    int previewsStopped = 0;
    int searchesCancelled = 0;

    std::vector<std::string> listPaths() const {
        std::vector<std::string> out;
        if (auto l = model.lock()->filelist())
            for (auto& i : *l) out.push_back(i->path);
        return out;
    }
    // The cells are made anew: a row is greyed while its file is arriving.
    void reloadData() override {
        ++reloads;
        rows = listPaths();
        greyed.clear();
        for (const auto& p : rows)
            if (model.lock()->isArriving(p)) greyed.insert(p);
    }
    // In one pass, as a table applies a batch: deletions by old row, insertions by new row.
    void applyRowUpdates(const std::vector<int>& deletions, const std::vector<int>& insertions) override {
        auto list = model.lock()->filelist();
        std::vector<bool> deleted(rows.size());
        for (int i : deletions) deleted.at(i) = true;
        std::vector<std::string> kept, out;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (!deleted[i]) kept.push_back(std::move(rows[i]));
        std::size_t k = 0, j = 0;
        while (k < kept.size() || j < insertions.size()) {
            if (j < insertions.size() && insertions[j] == static_cast<int>(out.size())) out.push_back((*list)[insertions[j++]]->path);
            else if (k < kept.size()) out.push_back(std::move(kept[k++]));
            else {
                ADD_FAILURE() << "insertion " << insertions[j] << " lies past the end of the table";
                break;
            }
        }
        rows = std::move(out);
    }
    void reloadRows(const std::vector<int>& r, bool) override {
        auto list = model.lock()->filelist();
        for (int i : r) rows.at(i) = (*list)[i]->path;
    }
    void setRowGreyed(int row, bool g) override {
        const std::string& p = rows.at(row);
        if (g) greyed.insert(p);
        else greyed.erase(p);
    }
    void scrollToRow(int row, bool) override { scrolledTo.push_back(row); }
    void showFile(const std::string& path) override { opened.push_back(path); }
    void stopPreview() override {
        ++previewsStopped;
        model.lock()->setPlayingItem(nullptr);
    }
    void itemDidDisappear(const LibraryItem& item) override { disappeared.push_back(item.path); }
    void cancelSearch() override { ++searchesCancelled; }
};

class FileListModelTest : public ::testing::Test {
protected:
    // The pending new file the screens reach, as the application delegate owns it.
    PendingNewFile pendingNewFile;
    void SetUp() override {
        FileListModel::setSortMode(SortByName);
        dir = Utils::documentsURL() / "Songs";
        fs::create_directories(dir);
    }

    void makeModel() {
        model = FileListModel::create(dir.string());
        screen = std::make_shared<FakeScreen>();
        screen->model = model;
        model->setDelegate(screen);
    }
    // A full rebuild, waited for (the build runs on the list-update queue).
    void rebuild() {
        const int before = screen->reloads;
        model->update();
        ASSERT_TRUE(loop.loop().runUntil([&] { return screen->reloads > before; }, 10));
    }
    // What a directory event does; the watcher itself is tested on its own.
    void change() { model->updateDirExternal(); }
    std::string at(const std::string& name) const { return (dir / name).string(); }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path dir;
    std::shared_ptr<FileListModel> model;
    std::shared_ptr<FakeScreen> screen;
};

TEST_F(FileListModelTest, BuildsSortedRecordsFromTheFolder) {
    fs::create_directory(dir / "sub");
    writeFile(dir / "b.wav", "12345");
    setMTime(dir / "b.wav", 1700000000.75);
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    makeModel();
    rebuild();
    auto list = model->filelist();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(*(*list)[0], (LibraryItem{at("sub"), LibraryItem::Type::Directory, (*list)[0]->size,
                                       (*list)[0]->date, false}));
    EXPECT_EQ(*(*list)[1], (LibraryItem{at("b.wav"), LibraryItem::Type::Regular, 5,
                                       sb::dateFromSecondsSince1970(1700000000), false}));
    // An entry whose status cannot be read is a file of 0 bytes dated 1970.
    EXPECT_EQ(*(*list)[2], (LibraryItem{at("dangling"), LibraryItem::Type::Regular, 0, sb::Date{}, false}));
    EXPECT_EQ(screen->rows, screen->listPaths());
}

TEST_F(FileListModelTest, RootListsSystemItemsLastAndHidesAnEmptyInbox) {
    const fs::path root = Utils::documentsURL();
    fs::create_directories(Utils::trashcanURL());
    fs::create_directories(Utils::localDocumentsURL() / "Inbox");
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::localDocumentsLinkURL());
    writeFile(root / "a.wav", "a");

    auto rootModel = FileListModel::create(root.string());
    rootModel->updateFileList();
    auto list = rootModel->filelist();
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0]->name(), "Songs");
    EXPECT_EQ((*list)[1]->name(), "a.wav");
    EXPECT_TRUE((*list)[2]->isSys && (*list)[2]->isDirectory()) << "the link lists as a folder";
    EXPECT_EQ((*list)[2]->name(), "iTunes File Sharing");
    EXPECT_EQ((*list)[3]->name(), "Trash");
    EXPECT_FALSE((*list)[0]->isSys);

    auto linkModel = FileListModel::create(Utils::localDocumentsLinkURL().string());
    linkModel->updateFileList();
    EXPECT_TRUE(linkModel->filelist()->empty()) << "an empty Inbox is not listed";
    // A file adds no link to its folder on Linux; the folder is looked into instead.
    writeFile(Utils::localDocumentsURL() / "Inbox/handed.wav", "x");
    linkModel->updateFileList();
    ASSERT_EQ(linkModel->filelist()->size(), 1u);
    EXPECT_EQ((*linkModel->filelist())[0]->name(), "Inbox");
}

TEST_F(FileListModelTest, ArrivalIsGreyedUntilItsSizeHoldsStillThenThePendingFileOpens) {
    writeFile(dir / "old.wav", "old");
    makeModel();
    rebuild();

    writeFile(dir / "take.wav", "abc");
    Utils::rememberNewFile(at("take.wav"));
    change();
    EXPECT_EQ(screen->rows, screen->listPaths());
    EXPECT_EQ(screen->greyed, std::set<std::string>{at("take.wav")});

    loop.runFor(0.5);  // first check: 3 bytes against 0
    appendFile(dir / "take.wav", "defg");
    loop.runFor(0.5);  // grew to 7
    EXPECT_TRUE(screen->greyed.count(at("take.wav")));
    EXPECT_TRUE(screen->opened.empty());
    loop.runFor(0.49);
    EXPECT_TRUE(screen->opened.empty()) << "the size must hold still for a whole interval";
    loop.runFor(0.01);
    EXPECT_TRUE(screen->greyed.empty());
    EXPECT_EQ(screen->opened, std::vector<std::string>{at("take.wav")});
    EXPECT_TRUE(screen->scrolledTo.empty());
    EXPECT_FALSE(Utils::lastNewFile());
    EXPECT_FALSE(model->isFollowingArrivals());
}

TEST_F(FileListModelTest, SettledArrivalTakesItsFinalSizeAndDateAndItsPlace) {
    FileListModel::setSortMode(SortBySize);
    writeFile(dir / "mid.wav", std::string(1000, 'm'));
    makeModel();
    rebuild();
    writeFile(dir / "take.wav", "abc");
    setMTime(dir / "take.wav", 1600000000);
    change();
    EXPECT_EQ(screen->rows, (std::vector<std::string>{at("mid.wav"), at("take.wav")}));

    writeFile(dir / "take.wav", std::string(5000, 't'));
    setMTime(dir / "take.wav", 1700000000);
    loop.runFor(1.0);  // grew, then held still
    ASSERT_FALSE(model->isFollowingArrivals());
    const auto list = model->filelist();
    EXPECT_EQ(*(*list)[0], (LibraryItem{at("take.wav"), LibraryItem::Type::Regular, 5000,
                                       sb::dateFromSecondsSince1970(1700000000), false}));
    EXPECT_EQ(screen->rows, (std::vector<std::string>{at("take.wav"), at("mid.wav")})) << "largest first";
    EXPECT_TRUE(screen->greyed.empty());
    EXPECT_EQ(screen->scrolledTo, std::vector<int>{0});
}

TEST_F(FileListModelTest, ScreenShowsTheSettledArrivalAsItIsNow) {
    FileListModel::setSortMode(SortBySize);
    writeFile(dir / "mid.wav", std::string(1000, 'm'));
    libtest::ShownLibrary shown;
    ASSERT_TRUE(shown.show(dir, loop));
    auto& table = *shown.screen->tableView();
    writeFile(dir / "take.wav", "abc");
    ASSERT_TRUE(loop.loop().runUntil([&] { return sb::testing::visibleCellTexts(table).size() == 2; }, 5));
    EXPECT_EQ(sb::testing::visibleCellTexts(table), (std::vector<std::string>{"mid.wav", "take.wav"}));

    writeFile(dir / "take.wav", std::string(500 * 1024, 't'));
    loop.runFor(1.0);
    loop.runUntilIdle();
    EXPECT_EQ(sb::testing::visibleCellTexts(table), (std::vector<std::string>{"take.wav", "mid.wav"}));
    auto cell = table.cellForRow(sb::IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->detailTextLabel()->text().ends_with(" • 500.0 KiB")) << cell->detailTextLabel()->text();
}

// `cp other4.wav tone10.wav` while the folder is shown: the file keeps its entry, and
// its row shows the new size.
TEST_F(FileListModelTest, FileRewrittenInPlaceShowsItsNewSize) {
    writeFile(dir / "tone10.wav", std::string(1700 * 1024, 't'));
    libtest::ShownLibrary shown;
    ASSERT_TRUE(shown.show(dir, loop));
    auto& table = *shown.screen->tableView();
    auto sizeShown = [&] {
        auto cell = table.cellForRow(sb::IndexPath::forRow(0, 0));
        return cell ? cell->detailTextLabel()->text() : std::string();
    };
    ASSERT_TRUE(sizeShown().ends_with(" • 1.7 MiB")) << sizeShown();

    writeFile(dir / "tone10.wav", std::string(172 * 1024, 'o'));
    EXPECT_TRUE(loop.loop().runUntil([&] { return sizeShown().ends_with(" • 172.0 KiB"); }, 5)) << sizeShown();
}

TEST_F(FileListModelTest, EmptyArrivalCompletesAtTheFirstCheckAndScrollsToIt) {
    makeModel();
    rebuild();
    writeFile(dir / "upload.bin", "");
    change();
    loop.runFor(0.5);
    EXPECT_TRUE(screen->greyed.empty());
    EXPECT_EQ(screen->scrolledTo, std::vector<int>{0});
    EXPECT_TRUE(screen->opened.empty());
}

TEST_F(FileListModelTest, PendingFileThatIsNotTheLastArrivalIsNotOpenedButTheMarkIsCleared) {
    makeModel();
    rebuild();
    writeFile(dir / "a pending.wav", "1");
    writeFile(dir / "z other.wav", "2");
    Utils::rememberNewFile(at("a pending.wav"));
    change();
    loop.runFor(1.0);
    EXPECT_TRUE(screen->opened.empty());
    EXPECT_EQ(screen->scrolledTo, std::vector<int>{1});
    EXPECT_FALSE(Utils::lastNewFile());
}

// A small folder's arrivals are checked at once, without waiting for the list-update
// queue, which may be busy listing a large folder.
TEST_F(FileListModelTest, ASmallFolderChecksItsArrivalsWhileTheQueueIsBusy) {
    makeModel();
    rebuild();
    writeFile(dir / "a.wav", "1");
    change();
    ASSERT_EQ(screen->greyed.size(), 1u);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FileListModel::fileListUpdateQueue()->async([released] { released.wait_for(std::chrono::seconds(5)); });
    const auto start = std::chrono::steady_clock::now();
    loop.runFor(1.0);  // two checks: the size held still
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    release.set_value();
    EXPECT_LT(waited, 2.5);
    EXPECT_TRUE(screen->greyed.empty());
    EXPECT_FALSE(model->isFollowingArrivals());
}

// A folder that cannot be listed for a moment (no file descriptor to spare) is not an
// empty one: its rows stay. Only the listing runs without a descriptor to spare: the
// sanitizers' own checks need one.
TEST_F(FileListModelTest, AListingThatFailsKeepsTheRows) {
    writeFile(dir / "a.wav", "a");
    writeFile(dir / "b.wav", "b");
    makeModel();
    rebuild();
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int lowestFree = ::dup(0);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        rlimit none = saved;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        model->updateFileList();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    ASSERT_TRUE(model->filelist());
    EXPECT_EQ(model->filelist()->size(), 2u);
}

TEST_F(FileListModelTest, AnotherArrivalRestartsTheInterval) {
    makeModel();
    rebuild();
    writeFile(dir / "a.wav", "1");
    change();
    loop.runFor(0.5);
    writeFile(dir / "b.wav", "22");
    change();
    loop.runFor(0.5);  // sum reset to 0 by the change: 3 bytes differ
    EXPECT_EQ(screen->greyed.size(), 2u);
    loop.runFor(0.5);
    EXPECT_TRUE(screen->greyed.empty());
}

// Tens of thousands of files arriving at once (an unzip, a copy while the program was
// stopped) settle in about the time of a few rebuilds, in library order, and no turn of
// the main thread comes near the whole merge. A search per arrival holds the main thread
// for seconds here (over ten rebuilds at once).
TEST_F(FileListModelTest, ManyArrivalsSettleInAboutTheTimeOfARebuildWithoutHoldingTheWindow) {
    constexpr int kArrivals = 30000, kGone = 5000;
    writeFile(dir / "a.wav", "a");
    makeModel();
    rebuild();
    // A long shared name makes every comparison of two paths read far into them.
    const std::string stem(150, 'n');
    auto name = [&](int i) { return stem + " take " + std::to_string(i) + ".wav"; };
    for (int i = 0; i < kArrivals; ++i) writeFile(dir / name(i), "");
    Utils::rememberNewFile(at(name(kArrivals - 1)));

    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    double longestTurn = 0;
    // The main thread's turns, as the window runs them, until `done` or a minute.
    auto runUntil = [&](const std::function<bool()>& done) {
        const auto start = Clock::now();
        while (!done() && since(start) < 60) {
            const auto turn = Clock::now();
            loop.runFor(0.02);
            longestTurn = std::max(longestTurn, since(turn));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    auto rowCount = [&] { return model->filelist() ? model->filelist()->size() : 0u; };
    DirectoryWatcher watcher;
    const auto t0 = Clock::now();
    model->directoryDidChange(watcher);
    ASSERT_TRUE(runUntil([&] { return rowCount() == kArrivals + 1u; }));
    EXPECT_EQ(model->addingFileList().size(), static_cast<std::size_t>(kArrivals));
    for (int i = 0; i < kGone; ++i) fs::remove(dir / name(i * 2));
    model->directoryDidChange(watcher);  // arrivals that went again are no longer followed
    ASSERT_TRUE(runUntil([&] { return rowCount() == kArrivals - kGone + 1u; }));
    EXPECT_EQ(model->addingFileList().size(), static_cast<std::size_t>(kArrivals - kGone));
    ASSERT_TRUE(runUntil([&] { return !model->isFollowingArrivals(); }));  // empty files hold still at once
    const double merge = since(t0);

    double build = 1e9;
    for (int k = 0; k < 3; ++k) {
        const auto b0 = Clock::now();
        model->updateFileList();
        build = std::min(build, since(b0));
    }
    // Three rebuilds and one reading of the sizes: the whole merge is only guarded against a
    // gross regression, since a loaded machine stretches it; the window's longest turn is what
    // a search per arrival breaks (several seconds).
    EXPECT_LT(merge, 40 * build + 2.0) << "merge " << merge << " s, one rebuild " << build << " s";
    EXPECT_LT(longestTurn, 3 * build + 0.5) << "longest turn " << longestTurn << " s, one rebuild " << build << " s";

    const auto shown = screen->listPaths();
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [&](const std::string& p) { return screen->greyed.count(p) > 0; }),
              0);
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(kArrivals - kGone + 1));
    EXPECT_EQ(screen->rows, shown);
    // Library order: numbers compare as numbers, so "take 9" comes before "take 10".
    std::vector<std::string> expected{at("a.wav")};
    for (int i = 0; i < kArrivals; ++i)
        if (i % 2 == 1 || i >= 2 * kGone) expected.push_back(at(name(i)));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(screen->opened, std::vector<std::string>{at(name(kArrivals - 1))});
}

TEST_F(FileListModelTest, LeavingTheScreenStopsTheChecks) {
    makeModel();
    rebuild();
    writeFile(dir / "a.wav", "1");
    change();
    model->setCancelFilelistUpdate(true);
    loop.runFor(2.0);
    EXPECT_EQ(screen->greyed.size(), 1u);
    EXPECT_FALSE(loop.loop().hasPendingWork());
}

TEST_F(FileListModelTest, GoneFileStopsItsPreviewAndLetsTheDocumentViewGo) {
    writeFile(dir / "a.wav", "a");
    writeFile(dir / "b.wav", "b");
    makeModel();
    rebuild();
    model->setPlayingItem((*model->filelist())[0]);
    fs::remove(dir / "a.wav");
    change();
    EXPECT_EQ(screen->previewsStopped, 1);
    EXPECT_EQ(screen->disappeared, std::vector<std::string>{at("a.wav")});
    EXPECT_EQ(screen->rows, screen->listPaths());
    EXPECT_FALSE(model->playingItem());
}

TEST_F(FileListModelTest, PlayingRecordIsFollowedAcrossRebuilds) {
    writeFile(dir / "a.wav", "a");
    makeModel();
    rebuild();
    model->setPlayingItem((*model->filelist())[0]);
    writeFile(dir / "b.wav", "b");
    change();
    EXPECT_EQ(model->playingItem(), (*model->filelist())[0]) << "the same object as the new row's record";
    EXPECT_EQ(screen->previewsStopped, 0);
}

TEST_F(FileListModelTest, ChangeDuringASearchEndsTheSearch) {
    writeFile(dir / "drums.wav", "d");
    writeFile(dir / "bass.wav", "b");
    makeModel();
    rebuild();
    model->handleSearch("DRU");
    ASSERT_EQ(model->filelist()->size(), 1u);
    EXPECT_TRUE(model->isSearching());
    model->handleSearch("");
    EXPECT_TRUE(model->filelist()->empty()) << "an empty field shows no rows";

    writeFile(dir / "keys.wav", "k");
    DirectoryWatcher w;
    model->directoryDidChange(w);
    EXPECT_EQ(screen->searchesCancelled, 1);
    EXPECT_FALSE(model->isSearching());
    // The new list is built off the main thread and arrives as row updates.
    ASSERT_TRUE(loop.loop().runUntil([&] { return model->filelist()->size() == 3u; }, 5));
    loop.runUntilIdle();
    EXPECT_EQ(screen->rows, screen->listPaths());
}

TEST_F(FileListModelTest, SortPressCyclesTheModeAndResortsBothLists) {
    writeFile(dir / "kick.wav", "1");
    writeFile(dir / "snare.wav", "333");
    writeFile(dir / "kick2.wav", "22");
    makeModel();
    rebuild();
    model->handleSearch("kick");
    model->sortPress();
    model->sortPress();
    EXPECT_EQ(FileListModel::sortMode(), SortBySize);
    EXPECT_EQ((*model->filelist())[0]->name(), "kick2.wav");
    model->cancelSearch();
    EXPECT_EQ((*model->filelist())[0]->name(), "snare.wav");
    model->sortPress();
    EXPECT_EQ(FileListModel::sortMode(), SortByName);
}

TEST_F(FileListModelTest, AStoredModeOutsideTheThreeReadsAsByName) {
    auto& defaults = sb::UserDefaults::standard();
    for (std::int64_t stored : {std::int64_t{2147483647}, std::int64_t{-1}, std::int64_t{3}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(stored);
        defaults.setIntegerForKey(stored, FileListModel::kSortModeKey);
        FileListModel::loadDefaults();
        EXPECT_EQ(FileListModel::sortMode(), SortByName);
    }
    defaults.setIntegerForKey(SortBySize, FileListModel::kSortModeKey);
    FileListModel::loadDefaults();
    EXPECT_EQ(FileListModel::sortMode(), SortBySize);
    makeModel();
    model->sortPress();
    EXPECT_EQ(FileListModel::sortMode(), SortByName);
}

TEST_F(FileListModelTest, FullRebuildOpensThePendingFile) {
    writeFile(dir / "new.wav", "n");
    Utils::rememberNewFile(at("new.wav"));
    sb::LogCapture log;
    makeModel();
    rebuild();
    EXPECT_EQ(screen->opened, std::vector<std::string>{at("new.wav")});
    EXPECT_FALSE(Utils::lastNewFile());
    EXPECT_TRUE(log.contains("update: auto-opening item: " + at("new.wav")));
}

TEST_F(FileListModelTest, MissingFolderGivesAnEmptyList) {
    dir = dir / "gone";
    makeModel();
    rebuild();
    ASSERT_TRUE(model->filelist());
    EXPECT_TRUE(model->filelist()->empty());
    EXPECT_FALSE(model->startWatching());
}

}  // namespace
