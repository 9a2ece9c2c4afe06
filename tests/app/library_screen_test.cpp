#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "support/AppProcess.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using sbtest::shows;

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

// The centre of the first shown view that carries the text.
std::optional<std::pair<double, double>> centreOf(const json& node, const std::string& text) {
    if (node.is_object()) {
        if (node.value("hidden", false)) return std::nullopt;
        if (node.value("text", "") == text && node.contains("frame")) {
            const auto& f = node["frame"];
            return std::pair{f[0].get<double>() + f[2].get<double>() / 2, f[1].get<double>() + f[3].get<double>() / 2};
        }
    }
    if (node.is_object() || node.is_array())
        for (const auto& child : node)
            if (auto c = centreOf(child, text)) return c;
    return std::nullopt;
}

// Whether the text shows at full opacity: arriving files stay greyed (and take no
// touches) until they are complete.
bool showsReady(const json& node, const std::string& text) {
    if (node.is_object()) {
        if (node.value("hidden", false) || node.value("alpha", 1.0) < 1.0) return false;
        if (node.value("class", "") == "Label" && node.value("text", "") == text) return true;
    }
    if (node.is_object() || node.is_array())
        for (const auto& child : node)
            if (showsReady(child, text)) return true;
    return false;
}

class LibraryApp {
public:
    LibraryApp() : app({"--phone"}) {}
    fs::path root() const { return app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage"; }
    json idleTree() {
        app.send("idle");
        return app.send("tree");
    }
    // The tree once it shows the text ready for touches (the lists are built off the
    // main thread, new files are checked for completeness a few times a second).
    json waitFor(const std::string& text) {
        json tree = idleTree();
        // The application runs on the real clock: poll for up to 15 s.
        for (int i = 0; i < 300 && !showsReady(tree, text); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            tree = idleTree();
        }
        return tree;
    }
    // Holds the row down; answers the titles of the sheet that opens.
    std::vector<std::string> menuOf(const std::string& row) {
        auto at = centreOf(idleTree(), row);
        if (!at) return {"<no row " + row + ">"};
        app.send("hold " + std::to_string(at->first) + " " + std::to_string(at->second) + " 0.7");
        auto alerts = idleTree()["alerts"];
        if (alerts.empty()) return {"<no menu>"};
        return alerts[0]["buttons"].get<std::vector<std::string>>();
    }
    sbtest::AppProcess app;
};

// The menu entries in menu order, then "Cancel".
std::vector<std::string> offered(const std::vector<std::string>& full) {
    std::vector<std::string> out = full;
    out.push_back("Cancel");
    return out;
}

TEST(LibraryScreen, LongPressMenusForEachKindOfItem) {
    LibraryApp lib;
    ASSERT_TRUE(lib.app.isReady()) << lib.app.output();
    const fs::path root = lib.root();
    const fs::path dated = root / "Trash" / "2024-01-01 10:00:00";
    fs::create_directories(dated);
    fs::create_directories(root / "Loops");
    std::ofstream(root / "beat.wav") << "RIFF";
    std::ofstream(root / "pack.zip") << "PK";
    std::ofstream(root / "notes.txt") << "hi";
    std::ofstream(dated / "old.wav") << "RIFF";
    for (auto* row : {"beat.wav", "pack.zip", "notes.txt"}) ASSERT_TRUE(showsReady(lib.waitFor(row), row)) << row;

    const struct {
        std::string row;
        std::vector<std::string> full;
    } cases[] = {
        {"beat.wav",
         {"Add as FilePlayer in Vyr", "Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note",
          "Move to Trash"}},
        {"pack.zip", {"Rename", "Move", "Unzip Archive", "Copy to Dropbox", "Export / Share", "Note", "Move to Trash"}},
        {"notes.txt", {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Move to Trash"}},
        {"Loops",
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Show Size", "Move to Trash"}},
        {"Trash", {"Make Zip Archive", "Copy to Dropbox", "Export / Share", "Show Size"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(lib.menuOf(c.row), offered(c.full));
        auto alerts = lib.idleTree()["alerts"];
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].value("title", ""), c.row);
        ASSERT_TRUE(lib.app.send("tap-label Cancel").value("ok", false));
    }

    lib.idleTree();  // the last sheet has gone
    ASSERT_TRUE(lib.app.send("tap-label Trash").value("ok", false));
    ASSERT_TRUE(shows(lib.waitFor("2024-01-01 10:00:00"), "2024-01-01 10:00:00"));
    ASSERT_TRUE(lib.app.send("tap-label 2024-01-01 10:00:00").value("ok", false));
    ASSERT_TRUE(shows(lib.waitFor("old.wav"), "old.wav"));
    EXPECT_EQ(lib.menuOf("old.wav"),
              offered({"Add as FilePlayer in Vyr", "Rename", "Move", "Make Zip Archive", "Copy to Dropbox",
                       "Export / Share", "Note", "Delete"}));
    ASSERT_TRUE(lib.app.send("tap-label Delete").value("ok", false));
    lib.idleTree();
    EXPECT_FALSE(fs::exists(dated / "old.wav")) << "removed for good from inside the trash";
    EXPECT_EQ(lib.app.quit(), 0);
}

TEST(LibraryScreen, TrashASelectionIntoOneDatedFolder) {
    LibraryApp lib;
    ASSERT_TRUE(lib.app.isReady()) << lib.app.output();
    const fs::path root = lib.root();
    for (auto* name : {"one.wav", "two.wav", "three.wav", "keep.wav"}) std::ofstream(root / name) << "RIFF";
    for (auto* row : {"one.wav", "two.wav", "three.wav"}) ASSERT_TRUE(showsReady(lib.waitFor(row), row)) << row;
    ASSERT_TRUE(lib.app.send("tap-label Edit").value("ok", false));
    for (auto* name : {"one.wav", "two.wav", "three.wav"})
        ASSERT_TRUE(lib.app.send(std::string("tap-label ") + name).value("ok", false)) << name;
    ASSERT_TRUE(lib.app.send("tap-label Delete selected items").value("ok", false));
    auto alerts = lib.idleTree()["alerts"];
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].value("title", ""), "Trash 3 items?");
    ASSERT_TRUE(lib.app.send("tap-label Trash").value("ok", false));
    json tree = lib.waitFor("Trash");
    EXPECT_FALSE(shows(tree, "one.wav"));
    EXPECT_TRUE(shows(tree, "keep.wav"));
    EXPECT_TRUE(shows(tree, "Record external input")) << "edit mode ended";

    std::vector<fs::path> dated;
    for (auto& e : fs::directory_iterator(root / "Trash")) dated.push_back(e.path());
    ASSERT_EQ(dated.size(), 1u);
    for (auto* name : {"one.wav", "two.wav", "three.wav"}) EXPECT_TRUE(fs::exists(dated[0] / name)) << name;
    EXPECT_TRUE(fs::exists(root / "keep.wav"));
    EXPECT_EQ(lib.app.quit(), 0);
}

// The sizes of the files of `dir` whose names begin with `prefix`.
std::vector<std::uintmax_t> sizesOf(const fs::path& dir, const std::string& prefix) {
    std::vector<std::uintmax_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.file_size(ec));
    return out;
}

// A zip cut short by a kill or a quit never shows a growing archive in the library and
// leaves none there; what it left in the tmp folder goes at the next launch.
TEST(LibraryScreen, AZipCutShortLeavesNoArchiveAndTheNextLaunchSweepsItsTemporary) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        LibraryApp lib;
        ASSERT_TRUE(lib.app.isReady()) << lib.app.output();
        const fs::path root = lib.root(), tmp = lib.app.homeDir() / "tmp";
        fs::create_directories(root / "Big");
        {
            // Bytes that do not compress, so zipping them takes seconds.
            std::vector<std::uint64_t> block(1 << 17);
            std::uint64_t x = 88172645463325252ull;
            std::ofstream out(root / "Big" / "take.wav", std::ios::binary);
            for (int n = 0; n < 96; ++n) {
                for (auto& v : block) v = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
                out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
            }
        }
        ASSERT_TRUE(showsReady(lib.waitFor("Big"), "Big"));
        const auto menu = lib.menuOf("Big");
        ASSERT_NE(std::find(menu.begin(), menu.end(), "Make Zip Archive"), menu.end());
        ASSERT_TRUE(lib.app.send("tap-label Make Zip Archive").value("ok", false));

        // Wait until a few megabytes of the archive are written, wherever they go.
        auto written = [&] {
            std::uintmax_t sum = 0;
            for (auto size : sizesOf(tmp, "zipping-")) sum += size;
            std::error_code ec;
            return sum + fs::file_size(root / "Big.zip", ec) * !ec;
        };
        for (int i = 0; i < 400 && written() < (4u << 20); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_GE(written(), 4u << 20) << lib.app.output();
        const json tree = lib.idleTree();
        EXPECT_TRUE(shows(tree, "Compressing to Zip")) << tree.dump();
        EXPECT_FALSE(shows(tree, "Big.zip")) << "the growing archive is not a row";
        EXPECT_FALSE(fs::exists(root / "Big.zip"));
        ASSERT_EQ(sizesOf(tmp, "zipping-").size(), 1u);

        ASSERT_EQ(::kill(lib.app.pid(), signal), 0);
        lib.app.waitForExit(20);
        EXPECT_FALSE(fs::exists(root / "Big.zip"));
        EXPECT_EQ(std::distance(fs::directory_iterator(root / "Big"), fs::directory_iterator()), 1);

        const fs::path picture = lib.app.folder() / "next.png";
        auto next = sbtest::AppProcess::runToExit({"--headless", "--screenshot", picture.string()}, lib.app.environment());
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_TRUE(sizesOf(tmp, "zipping-").empty()) << next.output;
        EXPECT_FALSE(fs::exists(root / "Big.zip"));
    }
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
