#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "controls/MyNavigationController.h"
#include "library/FileListModel.h"
#include "library/MasterViewController.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/ManualMainLoop.h"

namespace libtest {

// Wires the screen (and the screens it pushes) to a document pane that only remembers
// the path it shows, as the application wires the real pane.
inline void connectPathPane(MasterViewController& screen) {
    auto shown = std::make_shared<std::string>();
    auto& c = screen.callbacks;
    c.documentPath = [shown] { return *shown; };
    c.onOpenDocument = [shown](std::optional<std::string> path) { *shown = path.value_or(""); };
    c.onDocumentMoved = [shown](const std::string& path) { *shown = path; };
    c.onItemGone = [shown](const std::string& path) {
        if (*shown == path) shown->clear();
    };
}

// The item count under the list.
inline std::string footerLabelText(MasterViewController& screen) {
    auto footer = screen.tableView() ? screen.tableView()->tableFooterView() : nullptr;
    if (!footer) return "";
    for (const auto& v : footer->subviews())
        if (auto* label = dynamic_cast<sb::Label*>(v.get())) return label->text();
    return "";
}

// Holds the screen's title button down long enough for its long press.
inline void longPressTitle(MasterViewController& screen) {
    auto* title = screen.navigationItem().titleView.get();
    if (title) sb::testing::longPress(title->convertPointTo(title->bounds().center(), nullptr), 5.5);
}

// Waits for the screen's first list and for the table to take it: the list is published
// on the list-update queue before the table is told on the main thread. False when no
// list came within 10 s.
inline bool waitForFirstList(MasterViewController& screen, sbtest::ManualMainLoop& loop) {
    if (!loop.loop().runUntil([&] { return screen.model().filelist() != nullptr; }, 10)) return false;
    FileListModel::fileListUpdateQueue()->sync([] {});
    loop.runUntilIdle();
    return true;
}

// A library screen for a folder at the root of a navigation stack in a visible window.
struct ShownLibrary {
    std::shared_ptr<MasterViewController> screen;
    std::shared_ptr<MyNavigationController> nav;
    std::shared_ptr<sb::Window> window;

    // Shows the screen, wired to a path pane (and to the engine when one is given), and
    // waits for its first list; false when none came.
    bool show(const std::filesystem::path& folder, sbtest::ManualMainLoop& loop, AudioEngine* engine = nullptr) {
        screen = std::make_shared<MasterViewController>();
        screen->setFolder(folder.string());
        screen->setAudioEngine(engine);
        screen->setTitle("Library");
        connectPathPane(*screen);
        nav = std::make_shared<MyNavigationController>(screen);
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        return waitForFirstList(*screen, loop);
    }
};

// The row's cell once it is on screen: the folder may still be settling (the library's own
// folders arriving, a second listing under way) when the first list came. Null after 5 s.
inline sb::TableViewCell* waitForCell(MasterViewController& screen, const std::filesystem::path& item,
                                      sbtest::ManualMainLoop& loop) {
    sb::TableViewCell* found = nullptr;
    loop.loop().runUntil([&] {
        const int row = screen.rowForItemWithPath(item.string());
        found = row < 0 ? nullptr : screen.tableView()->cellForRow(sb::IndexPath::forRow(row, 0)).get();
        return found != nullptr;
    }, 5);
    return found;
}

}  // namespace libtest
