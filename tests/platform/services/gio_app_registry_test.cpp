/*
 * Tests GioAppRegistry and RegistryWebPageOpener against a private desktop built once per process.
 * FakeDesktop points the XDG variables at a temporary folder and writes desktop entries, a MIME
 * cache and a defaults list there. Each launched application is a shell script that writes its
 * arguments to a file, and waitForArgv polls for that file. The fixture takes FakeDesktop before
 * it constructs the registry, so the environment is in place before GIO first reads it. Launch
 * output files are removed after reading, so each test sees only its own launches.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "platform/services/GioAppRegistry.h"
#include "platform/services/WebPageOpener.h"
#include "support/TempSandbox.h"

using namespace sb;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders, writes the text, and with executable set gives mode 0755 so the
// script can be run as a program.
void writeFile(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    if (executable) chmod(p.c_str(), 0755);
}

// A desktop of its own for this process: XDG folders under one temporary folder with
// three applications whose programs write their arguments to a file, one whose program
// goes away, and the system's MIME database. GIO reads these folders once per
// process, so every test here shares them.
class FakeDesktop {
public:
    // Function-local static: the desktop is built on the first call and kept for the whole
    // process, with its folder removed only at exit.
    static FakeDesktop& get() {
        static FakeDesktop d;
        return d;
    }
    fs::path root() const { return dir_.path(); }
    // Where an application's program writes its arguments, one a line.
    fs::path argvFile(const std::string& app) const { return root() / ("argv-" + app + ".txt"); }

    // The arguments the application's program got, once it has written them.
    std::vector<std::string> waitForArgv(const std::string& app) const {
        // Polls every 20 ms for up to 20 seconds. The scripts write to a .part file and rename it,
        // so once the file exists it is complete. If the deadline passes, the missing file reads
        // as no lines and the result is empty. Removing the file makes the next launch of the same
        // application wait afresh.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(argvFile(app)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::vector<std::string> lines;
        std::ifstream in(argvFile(app));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        fs::remove(argvFile(app));
        return lines;
    }

private:
    FakeDesktop() {
        // data holds the user's applications, config holds the defaults list, and system stands in
        // for the system data folders.
        const fs::path data = root() / "data", config = root() / "config", system = root() / "system";
        fs::create_directories(system);
        // Only the system MIME database is linked in, so GIO can tell file types while seeing none
        // of the machine's installed applications.
        fs::create_directory_symlink("/usr/share/mime", system / "mime");
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", system.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // This folder is never created, so no system-wide defaults list can override mimeapps.list
        // below.
        setenv("XDG_CONFIG_DIRS", (root() / "no-config").c_str(), 1);
        // These keep GIO on plain local files and its settings in memory, not in the user's
        // configuration.
        setenv("GIO_USE_VFS", "local", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);

        const fs::path apps = data / "applications";
        // Each script prints its arguments one per line into a .part file and then moves it into
        // place, so a reader never sees a half-written file.
        for (const char* app : {"player", "editor", "links"}) {
            fs::path out = argvFile(app);
            writeFile(root() / "bin" / (std::string(app) + ".sh"),
                      "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".part' && mv '" +
                          out.string() + ".part' '" + out.string() + "'\n",
                      true);
        }
        // A program the failure test removes, as when an application is uninstalled
        // after it was listed.
        writeFile(root() / "bin" / "gone.sh", "#!/bin/sh\n", true);

        // Writes one desktop entry. The Icon line is left out when icon is empty, and Exec gets
        // the absolute script path followed by the field code given.
        auto desktopFile = [&](const std::string& id, const std::string& name, const std::string& icon,
                               const std::string& exec, const std::string& types) {
            writeFile(apps / (id + ".desktop"),
                      "[Desktop Entry]\nType=Application\nName=" + name + "\n" +
                          (icon.empty() ? "" : "Icon=" + icon + "\n") + "Exec=" + (root() / "bin").string() +
                          "/" + exec + "\nMimeType=" + types + "\n");
        };
        desktopFile("sbtest-player", "Test Player", "audio-x-generic", "player.sh %f", "audio/x-wav;");
        desktopFile("sbtest-editor", "Test Editor", "", "editor.sh %F", "audio/x-wav;audio/midi;");
        // With an empty MimeType, this entry is listed for no type and is only ever launched by
        // id.
        desktopFile("sbtest-gone", "Gone App", "", "gone.sh %f", "");
        desktopFile("sbtest-links", "Test Links", "", "links.sh %u", "x-scheme-handler/sbtest;x-scheme-handler/https;");
        // What update-desktop-database would write: GIO finds the types' applications here.
        writeFile(apps / "mimeinfo.cache",
                  "[MIME Cache]\naudio/x-wav=sbtest-player.desktop;sbtest-editor.desktop;\n"
                  "audio/midi=sbtest-editor.desktop;\n"
                  "x-scheme-handler/sbtest=sbtest-links.desktop;\nx-scheme-handler/https=sbtest-links.desktop;\n");
        // Makes the editor the default for WAV, so it is listed first even though the cache names
        // the player first.
        writeFile(config / "mimeapps.list",
                  "[Default Applications]\naudio/x-wav=sbtest-editor.desktop\n"
                  "x-scheme-handler/sbtest=sbtest-links.desktop\nx-scheme-handler/https=sbtest-links.desktop\n");
    }
    sbtest::TempDir dir_;
};

// desktop is declared, and so initialized, before registry, so FakeDesktop::get() sets the
// environment before GioAppRegistry is constructed.
class GioAppRegistryTest : public ::testing::Test {
protected:
    GioAppRegistryTest() : desktop(FakeDesktop::get()) {}
    // Writes the bytes to a fresh temporary file so GIO can judge the type from the name and the
    // content.
    fs::path file(const std::string& name, const std::string& bytes = "RIFF\0\0\0\0WAVEfmt ") {
        fs::path p = files.path() / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    FakeDesktop& desktop;
    sbtest::TempDir files;
    GioAppRegistry registry;
};

// Keeps the order of the apps, so tests can compare either the sequence or the set.
std::vector<std::string> ids(const std::vector<AppInfo>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.id);
    return out;
}

}  // namespace

// The default comes first with an empty icon name because the editor's entry has no Icon line. The
// rest of the order is not checked: the set and the size together demand exactly the two WAV
// applications.
TEST_F(GioAppRegistryTest, ListsTheAppsOfAFilesTypeWithTheDefaultFirst) {
    auto wav = registry.appsForFile(file("Take 1.wav"));
    ASSERT_TRUE(wav.ok()) << wav.error().message;
    ASSERT_FALSE(wav->empty());
    EXPECT_EQ(wav->front(), (AppInfo{"sbtest-editor.desktop", "Test Editor", ""}));
    auto all = ids(*wav);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
              (std::set<std::string>{"sbtest-editor.desktop", "sbtest-player.desktop"}));
    EXPECT_EQ(all.size(), 2u);
    for (const auto& a : *wav) {
        if (a.id == "sbtest-player.desktop") {
            EXPECT_EQ(a.name, "Test Player");
            EXPECT_EQ(a.iconName, "audio-x-generic");
        }
    }

    // The cache lists only the editor for audio/midi, so that is the whole list.
    auto mid = registry.appsForFile(file("song.mid", "MThd"));
    ASSERT_TRUE(mid.ok());
    EXPECT_EQ(ids(*mid), std::vector<std::string>{"sbtest-editor.desktop"});

    // A type no application claims gives an empty list, not an error.
    auto unknown = registry.appsForFile(file("blob.sbnone", std::string("\x01\x02\x00\x03", 4)));
    ASSERT_TRUE(unknown.ok());
    EXPECT_TRUE(unknown->empty());
}

// Both a name that does not exist and a folder with a .wav name must fail, for listing and for
// launching alike.
TEST_F(GioAppRegistryTest, MissingFilesAndFoldersAreErrors) {
    fs::create_directory(files.path() / "folder.wav");
    for (const fs::path& p : {files.path() / "gone.wav", files.path() / "folder.wav"}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(registry.appsForFile(p).ok());
        EXPECT_FALSE(registry.openFileWith("sbtest-player.desktop", p).ok());
    }
}

TEST_F(GioAppRegistryTest, LaunchesTheChosenAppWithTheFileWithoutAShell) {
    // Shell characters in the name reach the program as they are.
    fs::path wav = file("a; echo $(id) 'x.wav");
    // The player's Exec uses %f, so its script receives exactly one argument, the full path.
    ASSERT_TRUE(registry.openFileWith("sbtest-player.desktop", wav).ok());
    EXPECT_EQ(desktop.waitForArgv("player"), std::vector<std::string>{wav.string()});

    // The editor uses %F, a file list, which here has one member and so gives the same single
    // argument.
    ASSERT_TRUE(registry.openFileWith("sbtest-editor.desktop", wav).ok());
    EXPECT_EQ(desktop.waitForArgv("editor"), std::vector<std::string>{wav.string()});
}

// Covers three cases: a listed app whose program was removed, an id with no desktop entry, and an
// empty id. Each error must quote the id and say it cannot be started.
TEST_F(GioAppRegistryTest, AnAppThatCannotStartOrIsNotInstalledGivesAnError) {
    fs::path wav = file("a.wav");
    // This removal lasts for the rest of the process; no other test uses the gone application.
    fs::remove(desktop.root() / "bin" / "gone.sh");
    for (const char* id : {"sbtest-gone.desktop", "sbtest-nobody.desktop", ""}) {
        SCOPED_TRACE(id);
        auto st = registry.openFileWith(id, wav);
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().message.find("\"" + std::string(id) + "\" cannot be started"), std::string::npos)
            << st.error().message;
    }
}

TEST_F(GioAppRegistryTest, OpensUrlsWithTheirSchemesHandler) {
    // Scheme lookup ignores case. An empty scheme or one with a space is refused, not looked up.
    EXPECT_TRUE(registry.canOpenScheme("sbtest"));
    EXPECT_TRUE(registry.canOpenScheme("SBTest"));
    EXPECT_FALSE(registry.canOpenScheme("sbtest-nohandler"));
    EXPECT_FALSE(registry.canOpenScheme(""));
    EXPECT_FALSE(registry.canOpenScheme("a b"));

    // The characters $( ) & ; reach the links script untouched as one argument, because %u passes
    // the URL without a shell.
    ASSERT_TRUE(registry.openUrl("sbtest://item/1?x=$(id)&y=;").ok());
    EXPECT_EQ(desktop.waitForArgv("links"), std::vector<std::string>{"sbtest://item/1?x=$(id)&y=;"});

    // With no handler, the error message names the scheme.
    auto none = registry.openUrl("sbtest-nohandler://x");
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().message.find("sbtest-nohandler"), std::string::npos);
    EXPECT_FALSE(registry.openUrl("not a url").ok());
}

TEST_F(GioAppRegistryTest, WebPagesOpenInTheBrowserOnlyWhenAllowed) {
    // The opener uses its own registry but the same fake desktop, whose defaults send https to the
    // links script.
    RegistryWebPageOpener opener(std::make_shared<GioAppRegistry>());
    // sbtest has a handler, yet it is refused here because the opener accepts only https unless
    // the caller names more schemes.
    EXPECT_FALSE(opener.openPage("sbtest://item/1").ok());
    EXPECT_FALSE(opener.openPage("http://example.org/").ok());
    ASSERT_TRUE(opener.openPage("https://example.org/help.html").ok());
    EXPECT_EQ(desktop.waitForArgv("links"), std::vector<std::string>{"https://example.org/help.html"});

    // The second argument adds schemes the caller allows for this call only.
    ASSERT_TRUE(opener.openPage("sbtest://store/1", {"sbtest"}).ok());
    EXPECT_EQ(desktop.waitForArgv("links"), std::vector<std::string>{"sbtest://store/1"});

    // A local page only when the caller allows it, and then in the browser (which GIO
    // hands the local path).
    EXPECT_FALSE(opener.openPage("file:///usr/share/help.html").ok());
    ASSERT_TRUE(opener.openPage("file:///usr/share/help.html", {"file"}).ok());
    EXPECT_EQ(desktop.waitForArgv("links"), std::vector<std::string>{"/usr/share/help.html"});
}
