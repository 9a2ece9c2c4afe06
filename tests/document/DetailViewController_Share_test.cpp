#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "controls/ToggleButton.h"
#include "document/PaneFixture.h"
#include "platform/clipboard/ClipStore.h"
#include "platform/clipboard/InProcessClipboard.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Strings.h"
#include "platform/services/MailComposer.h"
#include "platform/services/ManualAppRegistry.h"
#include "support/AudioFixtures.h"

namespace {

namespace fs = std::filesystem;
namespace ui = sb::testing;
using sb::SystemClipboard;

// The lengths 14 and 12 are passed explicitly because the bytes contain zeros, and a plain literal
// would be cut off at the first one.
const std::string kMidi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + std::string("MTrk\0\0\0\4\0\xff\x2f\0", 12);

// Each pane helper asserts inside a void function, so a failed ASSERT only leaves the helper; the
// test itself goes on to its next check.
class ShareTest : public PaneTest {
protected:
    void SetUp() override {
        PaneTest::SetUp();
        // The pointer is read before the unique_ptr is moved into the shared slot; afterwards the
        // test only holds a non-owning view of it.
        auto clipboard = std::make_unique<sb::InProcessClipboard>();
        this->clipboard = clipboard.get();
        SystemClipboard::setShared(std::move(clipboard));
        // The pane gets a shared_ptr copy while the fixture keeps a raw pointer, so tests can add
        // apps and schemes after the pane was configured.
        auto registry = std::make_shared<sb::ManualAppRegistry>();
        this->registry = registry.get();
        detail->setAppRegistry(registry);
        auto mail = std::make_shared<sb::ManualMailComposer>();
        this->mail = mail.get();
        detail->setMailComposer(mail);
        // Clips are stored under the test's sandbox, so every test starts with an empty store and
        // nothing leaks between tests.
        auto store = std::make_unique<sb::DiskClipStore>(sandbox.path() / "clips");
        this->store = store.get();
        sb::ClipStore::setShared(std::move(store));
    }
    void TearDown() override {
        // The HUD is a single instance, so a label left showing by one test would otherwise be
        // read by the next test's hudText.
        ProgressHUD::instance()->dismissNow();
        PaneTest::TearDown();
        // The shared clipboard and store are removed only after the base teardown, so they are
        // still installed while the pane fixture is torn down.
        SystemClipboard::setShared(nullptr);
        sb::ClipStore::setShared(nullptr);
    }
    // Writes 4410 stereo sine frames at the given rate, which is 0.1 s at the default 44100 Hz.
    // Passing 48000 gives a file that the AudioCopy check has to reject.
    fs::path wav(const std::string& name, double rate = 44100, int bits = 16) {
        const fs::path p = dir / name;
        sbtest::writeWav(p, sbtest::sine(4410, 2, rate), bits);
        return p;
    }
    // Streaming the tag into the failure message identifies which share button was missing,
    // disabled or hidden.
    void press(int shareTag) {
        auto* b = detail->shareButton(shareTag);
        ASSERT_TRUE(b && b->isEnabled() && !b->isHidden()) << shareTag;
        ASSERT_TRUE(ui::tap(*b));
        ui::finishAnimations();
    }
    // A button of the front sheet or alert, and what it starts.
    void choose(const std::string& title) {
        // Finishing the animations and then idling the main loop lets the work started by the
        // button (a copy, a launch, a follow-up alert) finish before the test checks its results.
        ASSERT_TRUE(ui::pressAlertButton(title)) << title;
        ui::finishAnimations();
        rig.loop.runUntilIdle();
    }
    // Returns a pair of empty strings when no alert is up, and "" for a missing title or message,
    // so comparisons fail cleanly instead of throwing.
    std::pair<std::string, std::string> frontAlert() {
        auto a = ui::alerts();
        if (a.empty()) return {};
        return {a[0].value("title", ""), a[0].value("message", "")};
    }
    std::string hudText() { return ProgressHUD::instance()->label().text(); }
    // Yields "" when the clipboard holds nothing of the URI-list type, for example after a failed
    // copy.
    std::string offeredUris() { return clipboard->readAll(SystemClipboard::kUriListType).valueOr(""); }

    sb::InProcessClipboard* clipboard = nullptr;
    sb::ManualAppRegistry* registry = nullptr;
    sb::ManualMailComposer* mail = nullptr;
    sb::DiskClipStore* store = nullptr;
};

// The message is checked only by its opening and its fourth step, so the wording in between can
// change without breaking the test.
TEST_F(ShareTest, SoundCloudGivesTheUploadInstructions) {
    open(wav("Song.wav"));
    press(0);
    auto [title, message] = frontAlert();
    EXPECT_EQ(title, "SoundCloud");
    EXPECT_TRUE(message.starts_with("To upload a track to soundcloud, follow these instructions:\n\n1. Download"))
        << message;
    EXPECT_NE(message.find("\n\n4. Choose the file you want to upload"), std::string::npos);
}

// Tag 1 first asks which pasteboard to use. The 48 kHz take is refused with an alert and stores no
// clip; the 16-bit 44.1 kHz take is stored byte for byte.
TEST_F(ShareTest, AudioCopy3TakesOnly16Bit44100HzFiles) {
    const fs::path good = wav("Good take.wav"), wide = wav("Wide.wav", 48000);
    open(wide);
    press(1);
    EXPECT_EQ(frontAlert().first, "AudioCopy\nSelect pasteboard:");
    choose("AudioCopy 3");
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("Sorry"),
                                           std::string("Retronyms AudioCopy 3 supports only 16-bit 44.1KHz linear PCM "
                                                       "files. Use the 'Convert' tool to make a compatible copy of the file.")));
    choose("OK");
    EXPECT_TRUE(store->clips()->empty());

    open(good);
    press(1);
    choose("AudioCopy 3");
    EXPECT_EQ(hudText(), "Audio copied");
    auto clips = store->clips();
    ASSERT_EQ(clips->size(), 1u);
    // The clip name is the file name without its extension: "Good take.wav" becomes "Good take".
    EXPECT_EQ(clips->front().name, "Good take");
    EXPECT_EQ(clips->front().metadata, (nlohmann::json{{"tempo", 0}, {"sender", "Sonabinder"}, {"copyname", "Good take"}}));
    EXPECT_EQ(sbtest::readBytes(clips->front().path), sbtest::readBytes(good));
}

TEST_F(ShareTest, TheGeneralPasteboardGetsTheFileOrSaysItCouldNot) {
    const fs::path song = wav("Song.wav");
    open(song);
    press(1);
    choose("General Pasteboard");
    EXPECT_EQ(hudText(), "Audio copied to pasteboard");
    EXPECT_EQ(offeredUris(), SystemClipboard::uriList({song.string()}));
    // The HUD is dismissed so that the next hudText reads the label of the second attempt, not the
    // first.
    ProgressHUD::instance()->dismissNow();

    // The clipboard is cleared before the second attempt, so the empty types list afterwards shows
    // that the failed copy wrote nothing.
    clipboard->clear();
    fs::remove(song);
    press(1);
    choose("General Pasteboard");
    EXPECT_EQ(hudText(), "Sorry\nCould not copy audio");
    EXPECT_TRUE(clipboard->types().empty());
}

// For a MIDI document tag 1 puts the file's URI on the clipboard directly, with no pasteboard
// sheet.
TEST_F(ShareTest, AMidiDocumentGoesToTheGeneralPasteboardWithoutAsking) {
    const fs::path midi = dir / "Tune.mid";
    std::ofstream(midi, std::ios::binary) << kMidi;
    open(midi);
    press(1);
    EXPECT_TRUE(ui::alerts().empty());
    EXPECT_EQ(hudText(), "Audio copied to pasteboard");
    EXPECT_EQ(offeredUris(), SystemClipboard::uriList({midi.string()}));
}

TEST_F(ShareTest, MailAttachesTheDocumentOrSaysWhyNot) {
    const fs::path song = wav("Song.wav");
    open(song);
    // With mail unsupported, the pane shows an explanation and drafts nothing; after
    // setSupported(true) the same button produces exactly one draft.
    mail->setSupported(false);
    press(2);
    EXPECT_EQ(frontAlert(),
              std::make_pair(std::string("Not supported"), std::string("You need to activate an email account in the Mail app")));
    choose("OK");
    EXPECT_TRUE(mail->drafts().empty());

    mail->setSupported(true);
    press(2);
    ASSERT_EQ(mail->drafts().size(), 1u);
    EXPECT_EQ(mail->drafts()[0].attachment, song);
    EXPECT_EQ(mail->drafts()[0].subject, "My Audio");
    EXPECT_TRUE(mail->drafts()[0].body.starts_with("Audio exported with Sonabinder app for iPhone, iPad and iPod touch: "));
    // Finishing the draft with an error reports the outcome back to the pane, which shows the
    // error text under its own title.
    ASSERT_TRUE(mail->finish(sb::makeError("The mail program closed.")));
    EXPECT_EQ(frontAlert(), std::make_pair(std::string("Could not send email"), std::string("The mail program closed.")));
}

TEST_F(ShareTest, OpenInListsTheApplicationsForTheFileOrSaysThereAreNone) {
    const fs::path song = wav("Song.wav");
    open(song);
    press(3);
    // With no registered application for .wav, tag 3 shows the "no applications" alert.
    EXPECT_EQ(frontAlert(),
              std::make_pair(std::string("Sorry"), std::string("There are no applications installed that can open this file.")));
    choose("OK");

    // Both apps accept .wav, but Broken is set to fail on start. This lets one press check a
    // successful launch and a later press check the failure path.
    registry->addApp({"org.example.Player.desktop", "Player", ""}, {"wav"});
    registry->addApp({"org.example.Broken.desktop", "Broken", ""}, {"wav"});
    registry->failToStart("org.example.Broken.desktop");
    press(3);
    choose("Player");
    ASSERT_EQ(registry->launches().size(), 1u);
    EXPECT_EQ(registry->launches()[0], (sb::ManualAppRegistry::Launch{"org.example.Player.desktop", song}));

    press(3);
    choose("Broken");
    EXPECT_EQ(frontAlert().first, "Sorry");
    // The failed start adds no launch record, so the count stays at the single launch of Player.
    EXPECT_EQ(registry->launches().size(), 1u);
}

// The import round trip: startImport stores a return scheme and posts the notification. The pane
// then shows the import buttons, and handing back or cancelling clears the scheme through the
// reset callback.
class AppImportTest : public ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        // The pane considers an import active exactly while the optional holds a scheme.
        detail->setImportingQuery([this] { return scheme.has_value(); });
        detail->setImportingScheme([this] { return scheme; }, [this] { scheme.reset(); });
    }
    void startImport(const std::string& returnScheme) {
        scheme = returnScheme;
        sb::NotificationCenter::defaultCenter().post(DetailViewController::kAppImportStartedNotification);
        ASSERT_TRUE(detail->importButton());
    }
    // Animations are finished first because the import buttons leave and the share buttons return
    // through an animation.
    bool shareButtonsBack() {
        ui::finishAnimations();
        return !detail->importButton() && !detail->shareButton(0)->isHidden() && !detail->shareButton(3)->isHidden();
    }
    std::optional<std::string> scheme;
};

TEST_F(AppImportTest, TheDocumentGoesBackToTheAskingAppUnderItsEscapedName) {
    const fs::path song = wav("my song #1.wav");
    registry->addScheme("otherapp");
    startImport("otherapp");
    open(song);
    ASSERT_TRUE(ui::tap(*detail->importButton()));
    // In the URL, spaces in the file name become %20 and '#' becomes %23: "my song #1.wav" turns
    // into "my%20song%20%231.wav".
    EXPECT_EQ(registry->openedUrls(), std::vector<std::string>{"otherapp://my%20song%20%231.wav"});
    EXPECT_EQ(offeredUris(), SystemClipboard::uriList({song.string()}));
    EXPECT_EQ(scheme, std::nullopt);
    EXPECT_TRUE(shareButtonsBack());
}

TEST_F(AppImportTest, CancelEndsTheImportWithoutHandingBack) {
    registry->addScheme("otherapp");
    startImport("otherapp");
    open(wav("Song.wav"));
    ASSERT_TRUE(ui::tap(*detail->importCancelButton()));
    EXPECT_TRUE(registry->openedUrls().empty());
    EXPECT_EQ(scheme, std::nullopt);
    EXPECT_TRUE(shareButtonsBack());
}

TEST_F(AppImportTest, AReturnSchemeOfTheWebFilesOrOursIsNeverOpened) {
    const fs::path song = wav("Song.wav");
    for (const char* bad : {"http", "https", "file", "FILE", "sonabinder", "sonabinder.show", "sonabindercmd",
                            "sonabinder.audiobus", "two words", ""}) {
        // The registry knows each scheme in lower case, so only the pane's own refusal rule keeps
        // it from opening. That includes mixed-case input such as "FILE".
        registry->addScheme(sb::toLower(bad));
        startImport(bad);
        open(song);
        // The change count is taken before the tap, so an unchanged count afterwards proves the
        // refused hand-back copied nothing to the clipboard.
        const int copies = clipboard->changeCount();
        ASSERT_TRUE(ui::tap(*detail->importButton()));
        EXPECT_TRUE(registry->openedUrls().empty()) << bad;
        EXPECT_EQ(clipboard->changeCount(), copies) << bad << ": nothing is copied";
        EXPECT_EQ(scheme, std::nullopt) << bad;
        // Dismisses the refusal alert, so the next iteration starts with no alert up.
        choose("OK");
        EXPECT_TRUE(shareButtonsBack());
        // Clearing the document makes the next open a fresh configuration of the pane, not a
        // reopen of the same item.
        detail->setDetailItem(std::nullopt);
    }
}

// After the file is deleted the copy fails. The pane then opens no URL and keeps the scheme, so
// the import can still go on with another document.
TEST_F(AppImportTest, AFailedCopyHandsNothingBack) {
    const fs::path song = wav("Song.wav");
    registry->addScheme("otherapp");
    startImport("otherapp");
    open(song);
    fs::remove(song);
    ASSERT_TRUE(ui::tap(*detail->importButton()));
    EXPECT_EQ(hudText(), "Sorry\nCould not copy audio");
    EXPECT_TRUE(registry->openedUrls().empty());
    EXPECT_EQ(scheme, "otherapp") << "the import stays open for another document";
}

}  // namespace
