#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/AppProcess.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Whether a shown (not hidden) view carries the text or the accessibility label.
bool shows(const json& node, const std::string& text) {
    if (node.is_object()) {
        if (node.value("hidden", false)) return false;
        if (node.value("text", "") == text || node.value("label", "") == text) return true;
    }
    if (node.is_object() || node.is_array())
        for (const auto& child : node)
            if (shows(child, text)) return true;
    return false;
}

// Opening a folder, sorting, searching and the edit mode texts, as a user makes them
// through the automation socket.
TEST(LibraryScreen, BrowseSortSearchAndEditMode) {
    sbtest::AppProcess app({"--phone"});
    ASSERT_TRUE(app.isReady()) << app.output();
    const fs::path root = app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage";
    fs::create_directories(root / "Loops");
    std::ofstream(root / "Loops" / "inner.wav") << "RIFF";
    std::ofstream(root / "Loops" / "other.wav") << "RIFF";
    std::ofstream(root / "beat.wav") << "RIFF";
    auto idleTree = [&] {
        app.send("idle");
        return app.send("tree");
    };
    // The root screen follows its folder: the new items show up.
    json tree;
    for (int i = 0; i < 50 && !shows(tree, "Loops"); ++i) tree = idleTree();
    ASSERT_TRUE(shows(tree, "Loops")) << tree.dump();
    EXPECT_TRUE(shows(tree, "beat.wav"));
    EXPECT_TRUE(shows(tree, "Library"));

    ASSERT_TRUE(app.send("tap-label SORTED BY NAME").value("ok", false));
    EXPECT_TRUE(shows(idleTree(), "SORTED BY DATE"));

    ASSERT_TRUE(app.send("tap-label Loops").value("ok", false));
    // The pushed screen builds its list off the main thread: wait for it.
    tree = json();
    for (int i = 0; i < 50 && !shows(tree, "2 ITEMS"); ++i) tree = idleTree();
    EXPECT_TRUE(shows(tree, "inner.wav")) << tree.dump();
    EXPECT_TRUE(shows(tree, "2 ITEMS"));
    EXPECT_FALSE(shows(tree, "beat.wav"));

    // The search bar waits above the list until it is pulled down.
    ASSERT_TRUE(app.send("drag 150 300 150 500 0.5").value("ok", false));
    ASSERT_TRUE(app.send("tap-label Search").value("ok", false)) << app.send("tree").dump();
    ASSERT_TRUE(app.send("type inner").value("ok", false));
    tree = idleTree();
    EXPECT_TRUE(shows(tree, "SEARCH RESULTS"));
    EXPECT_TRUE(shows(tree, "1 ITEM"));
    EXPECT_FALSE(shows(tree, "other.wav"));
    ASSERT_TRUE(app.send("type zzz").value("ok", false));
    EXPECT_TRUE(shows(idleTree(), "NO ITEMS"));
    ASSERT_TRUE(app.send("tap-label Cancel").value("ok", false));
    tree = idleTree();
    EXPECT_TRUE(shows(tree, "2 ITEMS"));
    EXPECT_TRUE(shows(tree, "SORTED BY DATE"));

    ASSERT_TRUE(app.send("tap-label Edit").value("ok", false));
    tree = idleTree();
    EXPECT_TRUE(shows(tree, "Select files & folders\nto move or delete.")) << tree.dump();
    EXPECT_FALSE(shows(tree, "Delete selected items"));
    ASSERT_TRUE(app.send("tap-label other.wav").value("ok", false));
    tree = idleTree();
    EXPECT_TRUE(shows(tree, "Delete selected items"));
    EXPECT_TRUE(shows(tree, "Move selected items"));
    EXPECT_FALSE(shows(tree, "Select files & folders\nto move or delete."));
    ASSERT_TRUE(app.send("tap-label Edit").value("ok", false));
    tree = idleTree();
    EXPECT_TRUE(shows(tree, "Record external input"));
    EXPECT_FALSE(shows(tree, "Delete selected items"));
    EXPECT_EQ(app.quit(), 0);
}

// The world button opens the WiFi Drive over the library; Done closes it. The server
// is not turned on here: the application tries port 80 first.
TEST(LibraryScreen, WorldButtonOpensTheWiFiDrive) {
    sbtest::AppProcess app({"--phone"});
    ASSERT_TRUE(app.isReady()) << app.output();
    ASSERT_TRUE(app.send("tap-label Web browser and WiFi drive").value("ok", false));
    app.send("idle");
    json tree = app.send("tree");
    EXPECT_TRUE(shows(tree, "WiFi Drive")) << tree.dump();
    EXPECT_TRUE(shows(tree, "Not running"));
    ASSERT_TRUE(app.send("tap-label Done").value("ok", false));
    // The card goes away with its animation.
    for (int i = 0; i < 100 && shows(tree, "Not running"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        app.send("idle");
        tree = app.send("tree");
    }
    EXPECT_FALSE(shows(tree, "Not running"));
    EXPECT_TRUE(shows(tree, "Library"));
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
