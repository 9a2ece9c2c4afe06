#include <gtest/gtest.h>

#include "UiFixture.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"

namespace {

using sb::ActivityViewController;

std::string bytes(const std::optional<sb::Pasteboard::Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

class ActivityViewControllerTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        sb::Application::shared().setExternalOpener([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        sb::Pasteboard::general().clear();
    }
    void TearDown() override {
        sb::Application::shared().setExternalOpener({});
        sb::Pasteboard::general().clear();
        UiTest::TearDown();
    }
    std::vector<std::string> opened;
};

const std::string kOne = "/lib/My Loops/beat one.wav";
const std::string kTwo = "/lib/My Loops/b;$(touch x)'.wav";
const std::string kThree = "/lib/Other/c.wav";

TEST_F(ActivityViewControllerTest, EachActivityWithOneAndTwoFiles) {
    const struct {
        const char* activity;
        std::vector<std::string> paths;
        std::vector<std::string> opened;
        std::string uriList, text;
    } cases[] = {
        {"Open", {kOne}, {"file:///lib/My%20Loops/beat%20one.wav"}, "<none>", "<none>"},
        {"Open",
         {kOne, kTwo},
         {"file:///lib/My%20Loops/beat%20one.wav", "file:///lib/My%20Loops/b%3B%24%28touch%20x%29%27.wav"},
         "<none>",
         "<none>"},
        {"Show in Folder", {kOne}, {"file:///lib/My%20Loops"}, "<none>", "<none>"},
        {"Show in Folder", {kOne, kTwo}, {"file:///lib/My%20Loops"}, "<none>", "<none>"},
        {"Show in Folder", {kOne, kThree}, {"file:///lib/My%20Loops", "file:///lib/Other"}, "<none>", "<none>"},
        {"Copy", {kOne}, {}, "file:///lib/My%20Loops/beat%20one.wav\r\n", kOne},
        {"Copy",
         {kOne, kThree},
         {},
         "file:///lib/My%20Loops/beat%20one.wav\r\nfile:///lib/Other/c.wav\r\n",
         kOne + "\n" + kThree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.activity) + " with " + std::to_string(c.paths.size()));
        opened.clear();
        sb::Pasteboard::general().clear();
        std::vector<std::string> urls;
        for (const auto& p : c.paths) urls.push_back(ActivityViewController::fileURL(p));
        auto sheet = ActivityViewController::create(urls);
        EXPECT_EQ(sheet->filePaths(), c.paths);
        EXPECT_TRUE(sheet->performActivity(c.activity));
        // Every file reaches the opener as one escaped URL: nothing a shell would read.
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(bytes(sb::Pasteboard::general().data(ActivityViewController::kUriListType)), c.uriList);
        EXPECT_EQ(bytes(sb::Pasteboard::general().data(sb::Pasteboard::kPlainTextType)), c.text);
    }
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

    present({kOne});
    auto alerts = ui::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["title"], "beat one.wav");
    EXPECT_EQ(alerts[0]["style"], "actionSheet");
    EXPECT_EQ(alerts[0]["buttons"], nlohmann::json({"Open", "Show in Folder", "Copy", "Cancel"}));
    ASSERT_TRUE(ui::pressAlertButton("Copy"));
    ui::finishAnimations();
    EXPECT_EQ(done, (std::vector<std::pair<std::string, bool>>{{"Copy", true}}));
    EXPECT_EQ(sb::Pasteboard::general().string(), kOne);
    EXPECT_TRUE(ui::alerts().empty());

    present({kOne, kThree});
    EXPECT_EQ(ui::alerts()[0]["title"], "2 items");
    ASSERT_TRUE(ui::pressAlertButton("Cancel"));
    ui::finishAnimations();
    EXPECT_EQ(done.back(), (std::pair<std::string, bool>{"", false}));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(sb::Pasteboard::general().string(), kOne) << "Cancel leaves the pasteboard alone";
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
