/*
 * Drives a LibraryHostViewController over a temporary sandbox's documents folder through a manual
 * main loop. The fixture seeds one file with a fixed modification time and one folder. show()
 * makes the screen a window's root and pumps the loop until the model has a file list. The tests
 * check row texts, the greying of a file remembered as new, and that replacing the root stops the
 * model's watching.
 */
#include <gtest/gtest.h>

#include "library/LibraryHostViewController.h"
#include "library/LibraryTestSupport.h"
#include "library/Utils.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;

class LibraryHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears any remembered new file, so a file pending from an earlier test can't be
        // selected.
        Utils::rememberNewFile(std::nullopt);
        dir = Utils::documentsURL();
        writeFile(dir / "beat.wav", std::string(1000, 'x'));
        // The fixed modification time makes the row's date text predictable for the expected
        // "2024-05-06 07:08:09".
        setMTime(dir / "beat.wav", sb::secondsSince1970(*sb::parseDate("2024-05-06 07:08:09")));
        fs::create_directory(dir / "Loops");
    }
    void TearDown() override {
        window.reset();
        screen.reset();
        Utils::rememberNewFile(std::nullopt);
    }
    void show() {
        screen = std::make_shared<LibraryHostViewController>(dir.string());
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        // Waits, with a limit of 10, for the model's file list, then lets pending loop work settle
        // before cells are read.
        ASSERT_TRUE(loop.loop().runUntil([&] { return screen->model().filelist() != nullptr; }, 10));
        loop.runUntilIdle();
    }
    sb::TableViewCell* cellNamed(const std::string& name) {
        // A negative row means the item isn't listed; returning null lets tests poll until the
        // file shows up.
        int row = screen->model().rowForItemWithPath((dir / name).string());
        if (row < 0) return nullptr;
        return screen->tableView()->cellForRow(sb::IndexPath::forRow(row, 0)).get();
    }

    // Declared first, the sandbox is destroyed last, after the screen and window.
    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    fs::path dir;
    std::shared_ptr<LibraryHostViewController> screen;
    std::shared_ptr<sb::Window> window;
};

TEST_F(LibraryHostTest, RowsShowNameDateAndSizeInLibraryOrder) {
    show();
    EXPECT_EQ(sb::testing::visibleCellTexts(*screen->tableView()),
              (std::vector<std::string>{"Loops", "beat.wav"}));
    // Row 1 is beat.wav; its second text joins the date and the size of 1000 bytes.
    EXPECT_EQ(screen->rowTexts(1).second, "2024-05-06 07:08:09 • 1000 Bytes");
}

TEST_F(LibraryHostTest, ArrivingFileIsGreyedUntilCompleteThenThePendingFileIsSelected) {
    show();
    writeFile(dir / "take.wav", "abc");
    Utils::rememberNewFile((dir / "take.wav").string());
    ASSERT_TRUE(loop.loop().runUntil([&] { return cellNamed("take.wav") != nullptr; }, 5));
    auto* cell = cellNamed("take.wav");
    EXPECT_DOUBLE_EQ(cell->contentView().alpha(), 0.5);
    EXPECT_FALSE(cell->isUserInteractionEnabled());
    EXPECT_EQ(screen->selectedRow(), -1);

    // After a second of loop time, the cell is looked up again, because the table may have built a
    // new one.
    loop.runFor(1.0);
    cell = cellNamed("take.wav");
    ASSERT_TRUE(cell);
    EXPECT_DOUBLE_EQ(cell->contentView().alpha(), 1.0);
    EXPECT_TRUE(cell->isUserInteractionEnabled());
    EXPECT_EQ(screen->rowTexts(screen->selectedRow()).first, "take.wav");
    EXPECT_FALSE(Utils::lastNewFile());
}

TEST_F(LibraryHostTest, LeavingTheScreenStopsWatching) {
    show();
    EXPECT_TRUE(screen->model().isWatching());
    // Taking the screen off the window must stop watching, and cancelFilelistUpdate is then
    // expected to report true.
    window->setRootViewController(std::make_shared<sb::ViewController>());
    EXPECT_FALSE(screen->model().isWatching());
    EXPECT_TRUE(screen->model().cancelFilelistUpdate());
}

}  // namespace
