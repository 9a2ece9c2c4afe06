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
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("RIFF", f);
        std::fclose(f);
        return path.string();
    }
    std::vector<std::string> opened;
    sbtest::TempDir dir;
};

const std::string kOne = "/lib/My Loops/beat one.wav";
const std::string kTwo = "/lib/My Loops/b;$(touch x)'.wav";
const std::string kThree = "/lib/Other/c.wav";

TEST_F(ActivityViewControllerTest, EachActivityWithOneAndTwoFiles) {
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
        opened.clear();
        std::vector<std::string> urls;
        for (const auto& p : c.paths) urls.push_back(ActivityViewController::fileURL(p));
        auto sheet = ActivityViewController::create(urls);
        EXPECT_EQ(sheet->filePaths(), c.paths);
        EXPECT_TRUE(sheet->performActivity(c.activity));
        // Every file reaches the opener as one escaped URL: nothing a shell would read.
        EXPECT_EQ(opened, c.opened);
        EXPECT_TRUE(SystemClipboard::shared().types().empty());
    }
}

TEST_F(ActivityViewControllerTest, CopyPutsTheFilesOnTheClipboardAndSaysWhenItCannot) {
    const std::string one = makeFile("My Loops/beat one.wav"), other = makeFile("Other/c.mid");
    const std::string oneUri = ActivityViewController::fileURL(one), otherUri = ActivityViewController::fileURL(other);

    EXPECT_TRUE(ActivityViewController::create({oneUri})->performActivity("Copy"));
    EXPECT_EQ(clipboardText(SystemClipboard::kUriListType), oneUri + "\r\n");
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one);
    EXPECT_EQ(clipboardText("audio/x-wav"), "RIFF");

    EXPECT_TRUE(ActivityViewController::create({oneUri, otherUri})->performActivity("Copy"));
    EXPECT_EQ(clipboardText(SystemClipboard::kUriListType), oneUri + "\r\n" + otherUri + "\r\n");
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one + "\n" + other);

    // A file gone since the sheet opened: no success claimed, the clipboard keeps what it had.
    EXPECT_FALSE(ActivityViewController::create({oneUri, ActivityViewController::fileURL(kThree)})->performActivity("Copy"));
    EXPECT_EQ(clipboardText(SystemClipboard::kUriListType), oneUri + "\r\n" + otherUri + "\r\n");
}

TEST_F(ActivityViewControllerTest, ShownAsASheetWhoseChoiceRunsAfterItCloses) {
    std::vector<std::pair<std::string, bool>> done;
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
    EXPECT_EQ(alerts[0]["title"], "beat one.wav");
    EXPECT_EQ(alerts[0]["style"], "actionSheet");
    EXPECT_EQ(alerts[0]["buttons"], nlohmann::json({"Open", "Show in Folder", "Copy", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("Copy"));
    ui::finishAnimations();
    EXPECT_EQ(done, (std::vector<std::pair<std::string, bool>>{{"Copy", true}}));
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one);
    EXPECT_TRUE(ui::alerts().empty());

    present({kOne, kThree});
    EXPECT_EQ(ui::alerts()[0]["title"], "2 items");
    ASSERT_TRUE(ui::pressAlertButton("Cancel"));
    ui::finishAnimations();
    EXPECT_EQ(done.back(), (std::pair<std::string, bool>{"", false}));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(clipboardText(SystemClipboard::kTextType), one) << "Cancel leaves the clipboard alone";
}

TEST(ActivityViewControllerUrls, OnlyFileUrlsBecomePaths) {
    EXPECT_EQ(ActivityViewController::pathFromFileURL("file:///a%20b/%C3%A9.wav"), "/a b/\xC3\xA9.wav");
    EXPECT_FALSE(ActivityViewController::pathFromFileURL("https://example.com/a.wav"));
    EXPECT_FALSE(ActivityViewController::pathFromFileURL("file://host-relative"));
    EXPECT_FALSE(ActivityViewController::pathFromFileURL("file:///broken%2"));
    auto sheet = ActivityViewController::create({"https://example.com/a.wav"});
    EXPECT_FALSE(sheet->performActivity("Open")) << "nothing to open";
    EXPECT_FALSE(sheet->performActivity("Print"));
}

}  // namespace
