/*
 * Tests the in-memory services and the web page URL check. ManualAppRegistry matches file
 * extensions to apps without regard to case, in the order added, and records successful launches
 * and opened URLs. It can be told that an app fails to start. checkWebPageUrl accepts https and
 * the caller's extra schemes, and ManualWebPageOpener records the pages it accepts.
 * ManualMailComposer queues drafts, and finish answers them oldest first.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/services/MailComposer.h"
#include "platform/services/ManualAppRegistry.h"
#include "platform/services/WebPageOpener.h"
#include "support/TempSandbox.h"

using namespace sb;
namespace fs = std::filesystem;

namespace {

// Writes one byte so the path exists as a regular file, then returns it for use inline.
fs::path touch(const fs::path& p) {
    std::ofstream(p) << "x";
    return p;
}

// The three icon forms tested are a theme name, a file path and none.
const AppInfo Player{"player.desktop", "Player", "audio-x-generic"};
const AppInfo Editor{"editor.desktop", "Editor", "/icons/editor.png"};
const AppInfo Viewer{"viewer.desktop", "Viewer", ""};

struct ManualRegistryTest : ::testing::Test {
    // Editor is registered with "WAV" and Player with "wav", yet both match "Take 1.Wav" below, so
    // extensions match without regard to case.
    ManualRegistryTest() {
        registry.addApp(Player, {"wav", "mid"});
        registry.addApp(Editor, {"WAV"});
        registry.addApp(Viewer, {"png"});
    }
    sbtest::TempDir dir;
    ManualAppRegistry registry;
};

}  // namespace

TEST_F(ManualRegistryTest, ListsTheAppsOfAFilesExtensionInTheOrderAdded) {
    auto wav = registry.appsForFile(touch(dir.path() / "Take 1.Wav"));
    ASSERT_TRUE(wav.ok());
    EXPECT_EQ(*wav, (std::vector<AppInfo>{Player, Editor}));

    auto mid = registry.appsForFile(touch(dir.path() / "song.mid"));
    ASSERT_TRUE(mid.ok());
    EXPECT_EQ(*mid, std::vector<AppInfo>{Player});

    // A name with no extension matches nothing and gives an empty list, not an error.
    auto none = registry.appsForFile(touch(dir.path() / "notes"));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

TEST_F(ManualRegistryTest, MissingFilesAndFoldersAreErrors) {
    fs::create_directory(dir.path() / "folder.wav");
    // An empty path fails too. Every failure must carry a message, and none may be recorded as a
    // launch.
    for (const fs::path& p : {dir.path() / "gone.wav", dir.path() / "folder.wav", fs::path()}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(registry.appsForFile(p).ok());
        auto st = registry.openFileWith(Player.id, p);
        ASSERT_FALSE(st.ok());
        EXPECT_FALSE(st.error().message.empty());
    }
    EXPECT_TRUE(registry.launches().empty());
}

TEST_F(ManualRegistryTest, LaunchesAreRecordedAndFailuresChangeNothing) {
    fs::path file = touch(dir.path() / "a.wav");
    ASSERT_TRUE(registry.openFileWith(Editor.id, file).ok());

    // After failToStart, Player's launch fails with its name in the message. An unknown id fails
    // with the id in the message.
    registry.failToStart(Player.id);
    auto failed = registry.openFileWith(Player.id, file);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("Player"), std::string::npos);

    auto unknown = registry.openFileWith("nobody.desktop", file);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().message.find("nobody.desktop"), std::string::npos);

    // Only the Editor launch is recorded, so failed launches leave the record unchanged.
    EXPECT_EQ(registry.launches(), (std::vector<ManualAppRegistry::Launch>{{Editor.id, file}}));
}

TEST_F(ManualRegistryTest, OpensUrlsOnlyForSchemesWithAHandler) {
    // Registered as "MailTo", the scheme matches "mailto" and "MAILTO" alike.
    registry.addScheme("MailTo");
    EXPECT_TRUE(registry.canOpenScheme("mailto"));
    EXPECT_FALSE(registry.canOpenScheme("https"));

    EXPECT_TRUE(registry.openUrl("MAILTO:someone@example.org").ok());
    EXPECT_FALSE(registry.openUrl("https://example.org").ok());
    EXPECT_FALSE(registry.openUrl("no scheme here").ok());
    // URLs are recorded exactly as given, and refused ones are not recorded.
    EXPECT_EQ(registry.openedUrls(), std::vector<std::string>{"MAILTO:someone@example.org"});
}

TEST(WebPageUrl, OnlyHttpsAndTheCallersSchemesAreOpened) {
    const std::vector<std::string> store{"itms-apps", "Market"};
    struct Case {
        const char* url;
        bool withStore;
        bool ok;
    };
    // The rejected cases cover: http and file even with the store list, a store scheme without it,
    // an empty or missing host, no "//", a space or newline, no scheme, and the empty string.
    const Case cases[] = {
        {"https://www.example.org/help.html", false, true},
        {"HTTPS://example.org", false, true},
        {"https://example.org?q=a#b", false, true},
        {"itms-apps://itunes.example.com/app/id1", true, true},
        {"market://details?id=x", true, true},
        {"itms-apps://itunes.example.com/app/id1", false, false},
        {"http://example.org", true, false},
        {"file:///etc/passwd", true, false},
        {"javascript:alert(1)", true, false},
        {"https://", false, false},
        {"https:///path", false, false},
        {"https:example.org", false, false},
        {"https://exa mple.org", false, false},
        {"https://example.org/\nx", false, false},
        {"example.org", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Every rejection must carry a non-empty message.
        auto st = checkWebPageUrl(c.url, c.withStore ? store : std::vector<std::string>{});
        EXPECT_EQ(st.ok(), c.ok);
        if (!st.ok()) {
            EXPECT_FALSE(st.error().message.empty());
        }
    }
}

TEST(ManualWebPageOpener, RecordsAllowedPagesAndFailsWithoutABrowser) {
    ManualWebPageOpener opener;
    EXPECT_TRUE(opener.openPage("https://example.org/help").ok());
    EXPECT_FALSE(opener.openPage("http://example.org/help").ok());
    EXPECT_TRUE(opener.openPage("itms-apps://x/1", {"itms-apps"}).ok());

    // With no browser, even a valid https page fails and is not recorded, so openedPages keeps
    // only the two earlier successes.
    opener.setBrowserAvailable(false);
    EXPECT_FALSE(opener.openPage("https://example.org/other").ok());
    EXPECT_EQ(opener.openedPages(), (std::vector<std::string>{"https://example.org/help", "itms-apps://x/1"}));
}

TEST(ManualMailComposer, TheTestAnswersEachDraftInOrder) {
    sbtest::TempDir dir;
    ManualMailComposer mail;
    fs::path a = touch(dir.path() / "a.wav"), b = touch(dir.path() / "b.mid");
    std::vector<std::string> outcomes;
    auto record = [&](Status st) { outcomes.push_back(st.ok() ? "sent" : st.error().message); };

    // Each draft holds an attachment and two text fields; the second draft leaves both texts
    // empty.
    ASSERT_TRUE(mail.compose({a, "A", "first"}, record).ok());
    ASSERT_TRUE(mail.compose({b, "", ""}, record).ok());
    ASSERT_EQ(mail.drafts().size(), 2u);
    EXPECT_EQ(mail.drafts()[1].attachment, b);
    EXPECT_EQ(mail.pending(), 2u);

    // finish answers the oldest draft, with success by default or with the given error. It returns
    // false once none are pending, and the outcomes show the order.
    EXPECT_TRUE(mail.finish());
    EXPECT_TRUE(mail.finish(makeError("Failed")));
    EXPECT_FALSE(mail.finish());
    EXPECT_EQ(outcomes, (std::vector<std::string>{"sent", "Failed"}));
}

TEST(ManualMailComposer, RefusesWhenUnsupportedOrTheAttachmentIsNoFile) {
    sbtest::TempDir dir;
    ManualMailComposer mail;
    // A missing attachment or a folder is refused even while mail is supported.
    EXPECT_FALSE(mail.compose({dir.path() / "gone.wav"}).ok());
    EXPECT_FALSE(mail.compose({dir.path()}).ok());

    // Once unsupported, compose fails with MailNotSupportedMessage and records no draft and no
    // pending answer.
    mail.setSupported(false);
    EXPECT_FALSE(mail.canSendMail());
    auto st = mail.compose({touch(dir.path() / "a.wav")});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, MailNotSupportedMessage);
    EXPECT_TRUE(mail.drafts().empty());
    EXPECT_EQ(mail.pending(), 0u);
}
