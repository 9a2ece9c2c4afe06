/*
 * Tests ActivityViewController, a sheet built from file URLs that offers Open, Show in Folder and
 * Copy. The fixture replaces the Application's external opener with a lambda that records each URL
 * and installs an empty in-process clipboard, so activities run without launching programs;
 * TearDown resets both. Open and Show in Folder hand percent-escaped file URLs to the opener, Copy
 * writes a URI list, plain paths and the file's bytes to the clipboard, and presenting the sheet
 * shows an action sheet alert whose choice reaches the completion handler once it closes.
 * OpeningWithoutAProgram instead runs the real opener against a fake xdg-open on PATH to check the
 * apology shown when opening fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "UiFixture.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Application.h"
#include "platform/clipboard/InProcessClipboard.h"
#include "support/TempSandbox.h"

namespace {

using sb::ActivityViewController;
using sb::SystemClipboard;

std::string clipboardText(const std::string& type) {
    return SystemClipboard::shared().readAll(type).valueOr("<none>");
}

class ActivityViewControllerTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Every URL is recorded in order instead of being handed to the desktop, and each is
        // reported as opened.
        sb::Application::shared().setExternalOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        (void)SystemClipboard::setShared(nullptr);  // an empty in-process clipboard
    }
    void TearDown() override {
        sb::Application::shared().setExternalOpener({});
        (void)SystemClipboard::setShared(nullptr);
        UiTest::TearDown();
    }
    // A real file: copying reads what it offers.
    std::string makeFile(const std::string& name) {
        const auto path = dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        // Writes four bytes that Copy later offers as the file's content; Copy fails for a path
        // with no file behind it.
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("RIFF", f);
        std::fclose(f);
        return path.string();
    }
    std::vector<std::string> opened;
    sbtest::TempDir dir;
};

// None of these paths exist on disk, which Open and Show in Folder do not need; kTwo carries shell
// characters and a quote, and kThree sits in another folder.
const std::string kOne = "/lib/My Loops/beat one.wav";
const std::string kTwo = "/lib/My Loops/b;$(touch x)'.wav";
const std::string kThree = "/lib/Other/c.wav";

TEST_F(ActivityViewControllerTest, EachActivityWithOneAndTwoFiles) {
    // Show in Folder opens each distinct parent folder once: two files in My Loops give one URL,
    // files in two folders give two.
    const struct {
        const char* activity;
        std::vector<std::string> paths;
        std::vector<std::string> opened;
    } cases[] = {
        {"Open", {kOne}, {"file:///lib/My%20Loops/beat%20one.wav"}},
        {"Open",
         {kOne, kTwo},
         {"file:///lib/My%20Loops/beat%20one.wav", "file:///lib/My%20Loops/b%3B%24%28touch%20x%29%27.wav"}},
        {"Show in Folder", {kOne}, {"file:///lib/My%20Loops"}},
        {"Show in Folder", {kOne, kTwo}, {"file:///lib/My%20Loops"}},
        {"Show in Folder", {kOne, kThree}, {"file:///lib/My%20Loops", "file:///lib/Other"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.activity) + " with " + std::to_string(c.paths.size()));
        // opened is shared across cases, so it is emptied before each.
        opened.clear();
        std::vector<std::string> urls;
        // fileURL percent-escapes each path, so a space becomes %20 and ; $ ( ) ' become %3B %24
        // %28 %29 %27, as the expected URLs show.
        for (const auto& p : c.paths) urls.push_back(ActivityViewController::fileURL(p));
        auto sheet = ActivityViewController::create(urls);
        // filePaths turns the URLs back into exactly the paths they were made from.
        EXPECT_EQ(sheet->filePaths(), c.paths);
        EXPECT_TRUE(sheet->performActivity(c.activity));
        // Every file reaches the opener as one escaped URL: nothing a shell would read.
        EXPECT_EQ(opened, c.opened);
        // None of these activities touches the clipboard.
        EXPECT_TRUE(SystemClipboard::shared().types().empty());
    }
}

TEST_F(ActivityViewControllerTest, CopyPutsTheFilesOnTheClipboardAndSaysWhenItCannot) {
    // Real files are needed here, because Copy reads their contents.
    const std::string one = makeFile("My Loops/beat one.wav"), other = makeFile("Other/c.mid");
    const std::string oneUri = ActivityViewController::fileURL(one), otherUri = ActivityViewController::fileURL(other);

    EXPECT_TRUE(ActivityViewController::create({oneUri})->performActivity("Copy"));
    // Every URI list entry ends with CRLF, the last one included.
    EXPECT_EQ(clipboardText(SystemClipboard::kUriListType), oneUri + "\r\n");
    // The text type carries plain paths joined by a newline, with none after the last, as the
    // two-file case shows.
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one);
    // The bytes offered under the wav type are the four written by makeFile, read from disk.
    EXPECT_EQ(clipboardText("audio/x-wav"), "RIFF");

    EXPECT_TRUE(ActivityViewController::create({oneUri, otherUri})->performActivity("Copy"));
    EXPECT_EQ(clipboardText(SystemClipboard::kUriListType), oneUri + "\r\n" + otherUri + "\r\n");
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one + "\n" + other);

    // A file gone since the sheet opened: no success claimed, the clipboard keeps what it had.
    EXPECT_FALSE(ActivityViewController::create({oneUri, ActivityViewController::fileURL(kThree)})->performActivity("Copy"));
    // The list still holds the two-file copy, so a failed copy writes nothing, not even for the
    // file that exists.
    EXPECT_EQ(clipboardText(SystemClipboard::kUriListType), oneUri + "\r\n" + otherUri + "\r\n");
}

TEST_F(ActivityViewControllerTest, ShownAsASheetWhoseChoiceRunsAfterItCloses) {
    std::vector<std::pair<std::string, bool>> done;
    // Each call builds a new sheet whose completion appends to done, presents it animated and lets
    // the animation finish before alerts are read.
    auto present = [&](std::vector<std::string> paths) {
        std::vector<std::string> urls;
        for (const auto& p : paths) urls.push_back(ActivityViewController::fileURL(p));
        auto sheet = ActivityViewController::create(urls);
        sheet->setCompletionWithItemsHandler([&](const std::string& type, bool completed) { done.emplace_back(type, completed); });
        root->present(sheet, true);
        ui::finishAnimations();
    };

    const std::string one = makeFile("beat one.wav");
    present({one});
    auto alerts = ui::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    // A single file titles the sheet with its file name; two files give "2 items", as below.
    EXPECT_EQ(alerts[0]["title"], "beat one.wav");
    EXPECT_EQ(alerts[0]["style"], "actionSheet");
    // Cancel is listed last, after the three activities.
    EXPECT_EQ(alerts[0]["buttons"], nlohmann::json({"Open", "Show in Folder", "Copy", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("Copy"));
    ui::finishAnimations();
    // The handler receives the chosen activity title and true after the sheet has closed.
    EXPECT_EQ(done, (std::vector<std::pair<std::string, bool>>{{"Copy", true}}));
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one);
    EXPECT_TRUE(ui::alerts().empty());

    // kThree does not exist, but cancelling never reads the files.
    present({kOne, kThree});
    EXPECT_EQ(ui::alerts()[0]["title"], "2 items");
    ASSERT_TRUE(ui::pressAlertButton("Cancel"));
    ui::finishAnimations();
    // Cancel reports an empty activity type and false.
    EXPECT_EQ(done.back(), (std::pair<std::string, bool>{"", false}));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one) << "Cancel leaves the clipboard alone";
}

TEST(ActivityViewControllerUrls, OnlyFileUrlsBecomePaths) {
    // Percent escapes are decoded byte by byte into the path.
    EXPECT_EQ(ActivityViewController::pathFromFileURL("file:///a%20b/%C3%A9.wav"), "/a b/\xC3\xA9.wav");
    // No path comes back for another scheme, for a file URL with a host part, or for a truncated
    // percent escape.
    EXPECT_FALSE(ActivityViewController::pathFromFileURL("https://example.com/a.wav"));
    EXPECT_FALSE(ActivityViewController::pathFromFileURL("file://host-relative"));
    EXPECT_FALSE(ActivityViewController::pathFromFileURL("file:///broken%2"));
    // A sheet built only from non-file URLs has no paths, so Open has nothing to open; an unknown
    // activity title also returns false.
    auto sheet = ActivityViewController::create({"https://example.com/a.wav"});
    EXPECT_FALSE(sheet->performActivity("Open")) << "nothing to open";
    EXPECT_FALSE(sheet->performActivity("Print"));
}

}  // namespace

// The desktop's opener run for real, with no program behind it: the user hears why.
class OpeningWithoutAProgram : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // PATH is saved so TearDown can restore it after opener replaces it.
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        bin = dir.path() / "bin";
        std::filesystem::create_directories(bin);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        // Alerts still up are dismissed so none outlive the test.
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        UiTest::TearDown();
    }
    // An xdg-open that exits as given, first on the PATH; none when status is negative.
    void opener(int status) {
        // Clears the script from an earlier case; remove does nothing when there is no file.
        std::filesystem::remove(bin / "xdg-open");
        if (status >= 0) {
            const auto script = bin / "xdg-open";
            FILE* f = std::fopen(script.c_str(), "w");
            std::fprintf(f, "#!/bin/sh\nexit %d\n", status);
            std::fclose(f);
            // owner_all gives the test user execute permission, so PATH lookup can run the script.
            std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        }
        // PATH then holds only bin, so with a negative status no xdg-open can be found anywhere.
        setenv("PATH", bin.c_str(), 1);
    }
    std::string alertText() {
        // The alert arrives later through the main loop, so the loop runs until one is visible,
        // with a limit of 10.
        mainLoop.loop().runUntil([] { return !sb::AlertController::visibleAlerts().empty(); }, 10);
        auto alerts = sb::AlertController::visibleAlerts();
        // Title and message are joined with | so one comparison covers both; an empty string means
        // no alert came.
        return alerts.empty() ? "" : alerts.front()->title() + "|" + alerts.front()->message();
    }
    std::string savedPath;
    std::filesystem::path bin;
    sbtest::TempDir dir;
};

TEST_F(OpeningWithoutAProgram, ShowInFolderSaysSorryWithTheReason) {
    // Exit statuses 3 and 4 and a missing xdg-open each give their own reason, and every message
    // names the folder rather than the file.
    const struct {
        int status;
        const char* reason;
    } cases[] = {
        {3, "No program that can open it is installed."},
        {4, "The program that opens it reported a failure."},
        {-1, "The desktop's opener (xdg-open) is not installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        opener(c.status);
        auto sheet = ActivityViewController::create({ActivityViewController::fileURL("/lib/My Loops/beat.wav")});
        sheet->performActivity(ActivityViewController::kActivityShowInFolder);
        EXPECT_EQ(alertText(), std::string("Sorry|Could not open /lib/My Loops\n") + c.reason);
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        // The loop runs on so the dismissed alert is gone before the next case waits for a new
        // one.
        mainLoop.runFor(1);
    }
    // A program that opens it: nothing to say.
    opener(0);
    ASSERT_TRUE(ActivityViewController::create({ActivityViewController::fileURL("/lib/beat.wav")})
                    ->performActivity(ActivityViewController::kActivityShowInFolder));
    // Twenty short loop turns give a late alert the chance to appear before checking that none
    // did.
    for (int i = 0; i < 20; ++i) mainLoop.loop().runUntil([] { return false; }, 0.01);
    EXPECT_TRUE(sb::AlertController::visibleAlerts().empty());
}
