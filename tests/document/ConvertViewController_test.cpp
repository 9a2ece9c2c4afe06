/*
 * Drives the conversion dialog with real taps in a tablet-sized window to check how it reads,
 * validates, shows and stores its target format. ConvertDialogTest::show wraps a fresh dialog in
 * its navigation controller and runs the main loop until idle, so the dialog has read the stored
 * target before anything is inspected. tapSegment and chooseFormat act as a user would, the latter
 * through the format action sheet. Targets are stored in user defaults under kDefaultsKey, and the
 * ConversionFormat values below list format, channels, stereomono, bits, samplerate and bitrate in
 * that order.
 */
#include "document/ConvertViewController.h"

#include <gtest/gtest.h>

#include "audio/AudioUtils.h"
#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

namespace ui = sb::testing;
using Dict = sb::Value::Dictionary;

// The dialog as the document view shows it: wrapped in its navigation bar, in a window.
class ConvertDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        sb::Screen::main().configureTablet();
        // load() runs before every test; the first test reads back the default it leaves
        // registered while nothing is stored.
        ConvertViewController::load();
    }
    void TearDown() override {
        // Open alerts are dismissed and animations finished before the window is released, so
        // nothing from one test is still on screen in the next.
        for (auto& a : sb::AlertController::visibleAlerts()) a->dismiss(false);
        ui::finishAnimations();
        window.reset();
    }
    void store(const Dict& d) { sb::UserDefaults::standard().setDictionaryForKey(d, ConvertViewController::kDefaultsKey); }
    std::shared_ptr<ConvertViewController> show() {
        auto dialog = std::make_shared<ConvertViewController>();
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        // The dialog is checked inside the same navigation wrapper that the document view uses.
        window->setRootViewController(Utils::makeNavCtrl2WithRoot(dialog));
        window->makeKeyAndVisible();
        // Without this run, the dialog's controls would not yet reflect the stored target.
        loop.runUntilIdle();
        return dialog;
    }
    // A real tap in the middle of a segment.
    static void tapSegment(sb::SegmentedControl& c, int index) {
        // A null target converts the segment's rect into window coordinates, which is where
        // ui::tap sends its touch.
        const sb::Rect r = c.convertRectTo(c.rectForSegment(index), nullptr);
        // This ASSERT only leaves this helper, so the calling test goes on after a failed tap.
        ASSERT_TRUE(ui::tap(sb::Point{r.x() + r.width() / 2, r.y() + r.height() / 2}));
    }
    void chooseFormat(ConvertViewController& dialog, const std::string& name) {
        // Segment 0 of the momentary format control opens the format sheet instead of staying
        // selected.
        tapSegment(*dialog.formatButton(), 0);
        ASSERT_TRUE(ui::pressAlertButton(name));
        // Advancing the clock and finishing animations lets the sheet close and the dialog apply
        // the chosen format before the next step.
        ui::advance(1);
        ui::finishAnimations();
    }

    sbtest::TempSandbox sandbox;
    sbtest::ManualMainLoop loop;
    std::shared_ptr<sb::Window> window;
};

// A stored target is read key by key: whatever is missing, not a whole number or out
// of range takes the default's value, and the dialog opens on it.
TEST_F(ConvertDialogTest, StoredTargetIsValidatedKeyByKey) {
    // The registered default, read back while nothing is stored.
    const Dict registered{{"format", 0}, {"channels", 2},       {"stereomono", 0},
                          {"bits", 16},  {"samplerate", 44100}, {"bitrate", 128000}};
    EXPECT_EQ(sb::UserDefaults::standard().dictionaryForKey(ConvertViewController::kDefaultsKey), registered);
    const ConversionFormat def;
    const struct {
        const char* what;
        std::optional<sb::Value> stored;
        ConversionFormat want;
    } cases[] = {
        {"nothing stored", std::nullopt, def},
        {"not a dictionary", sb::Value("M4A AAC"), def},
        {"format out of range", sb::Value(Dict{{"format", 7}, {"bits", 24}}), {0, 2, 0, 24, 44100, 128000}},
        {"negative format", sb::Value(Dict{{"format", -1}}), def},
        {"format as text", sb::Value(Dict{{"format", "3"}, {"channels", 1}}), {0, 1, 0, 16, 44100, 128000}},
        {"flag and fraction", sb::Value(Dict{{"format", true}, {"bitrate", 96000.5}}), def},
        {"whole real number", sb::Value(Dict{{"format", 3.0}, {"bitrate", 256000.0}}), {3, 2, 0, 16, 44100, 256000}},
        {"values outside the tables", sb::Value(Dict{{"channels", 3}, {"stereomono", 5}, {"bits", 20}}), def},
        {"rates no writer takes", sb::Value(Dict{{"samplerate", 0}, {"bitrate", 99999999999}}), def},
        {"a rate outside the table", sb::Value(Dict{{"samplerate", 12345}}), {0, 2, 0, 16, 12345, 128000}},
        {"AIFF with 32 bits", sb::Value(Dict{{"format", 1}, {"bits", 32}}), {1, 2, 0, 24, 44100, 128000}},
        {"ALAC with 32 bits", sb::Value(Dict{{"format", 4}, {"bits", 32}}), {4, 2, 0, 24, 44100, 128000}},
        {"CAF with 32 bits", sb::Value(Dict{{"format", 2}, {"bits", 32}}), {2, 2, 0, 32, 44100, 128000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its value or removes the key, so no case sees the previous one's
        // target.
        if (c.stored) sb::UserDefaults::standard().setObjectForKey(*c.stored, ConvertViewController::kDefaultsKey);
        else sb::UserDefaults::standard().removeObjectForKey(ConvertViewController::kDefaultsKey);
        // storedFormat() and the dialog that opens must agree on every case.
        EXPECT_EQ(ConvertViewController::storedFormat(), c.want);
        auto dialog = show();
        EXPECT_EQ(dialog->format(), c.want);
        // The format control's single segment is titled with the name for the chosen format.
        EXPECT_EQ(dialog->formatButton()->titleForSegment(0), Utils::recFormatNames()[std::size_t(c.want.format)]);
    }
}

TEST_F(ConvertDialogTest, OpensOnTheStoredTarget) {
    store({{"format", 3}, {"channels", 1}, {"stereomono", 2}, {"bits", 24}, {"samplerate", 22050}, {"bitrate", 256000}});
    auto aac = show();
    EXPECT_EQ(aac->title(), "Convert file");
    EXPECT_EQ(aac->preferredContentSize(), (sb::Size{320, 400}));
    EXPECT_TRUE(aac->formatButton()->isMomentary());
    EXPECT_EQ(aac->formatButton()->selectedSegmentIndex(), sb::SegmentedControl::kNoSegment);
    // Channels 1 selects segment 1, and mono enables the mono source control with segment 2
    // chosen.
    EXPECT_EQ(aac->channelsButton()->selectedSegmentIndex(), 1);
    EXPECT_TRUE(aac->stereoMonoButton()->isEnabled());
    EXPECT_EQ(aac->stereoMonoButton()->selectedSegmentIndex(), 2);
    // With AAC, mono and 22050 Hz, the encoder uses 44 kb/s instead of the stored 256000, so the
    // label names it.
    EXPECT_EQ(aac->bitLabel()->text(), "Bit rate (kb/s): 44 used");
    // The bit depth control is hidden for AAC but still holds segment 1 for 24 bits.
    EXPECT_TRUE(aac->bitsButton()->isHidden());
    EXPECT_FALSE(aac->bitRateButton()->isHidden());
    // 256000 is segment 4 of the bit rate control, and 22050 Hz is segment 3 of the rate control.
    EXPECT_EQ(aac->bitRateButton()->selectedSegmentIndex(), 4);
    EXPECT_EQ(aac->bitsButton()->selectedSegmentIndex(), 1);
    EXPECT_EQ(aac->rateButton()->selectedSegmentIndex(), 3);

    // A rate outside the table opens with no rate segment selected.
    store({{"format", 0}, {"channels", 2}, {"samplerate", 32000}});
    auto wav = show();
    EXPECT_EQ(wav->rateButton()->selectedSegmentIndex(), sb::SegmentedControl::kNoSegment);
    EXPECT_EQ(wav->format().samplerate, 32000);
    // A PCM format shows the bit depth control, hides the bit rate one and disables the mono
    // source for stereo.
    EXPECT_EQ(wav->bitLabel()->text(), "Bit depth");
    EXPECT_FALSE(wav->bitsButton()->isHidden());
    EXPECT_TRUE(wav->bitRateButton()->isHidden());
    EXPECT_FALSE(wav->stereoMonoButton()->isEnabled());
}

// AIFF and ALAC take no 32-bit samples: choosing either while 32 is selected moves
// the depth to 24, and 32 cannot be picked for them.
TEST_F(ConvertDialogTest, AiffAndAlacNeverKeep32Bits) {
    store({{"format", 0}, {"bits", 32}});
    auto dialog = show();
    // The stored target is WAVE at 32 bits, so the first sheet opens from there.
    tapSegment(*dialog->formatButton(), 0);
    const auto sheets = ui::alerts();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]["title"], "Choose destination format");
    EXPECT_EQ(sheets[0]["buttons"],
              (nlohmann::json{"WAVE", "AIFF", "CAF", "M4A AAC", "M4A ALAC", "Cancel"}));
    // Cancel closes the sheet and leaves the format as it was.
    ASSERT_TRUE(ui::pressAlertButton("Cancel"));
    ui::advance(1);
    ui::finishAnimations();
    EXPECT_EQ(dialog->format().format, 0);

    for (const char* name : {"AIFF", "M4A ALAC"}) {
        SCOPED_TRACE(name);
        chooseFormat(*dialog, "WAVE");
        // Segment 2 of the bits control is 32; WAVE accepts it.
        tapSegment(*dialog->bitsButton(), 2);
        ASSERT_EQ(dialog->format().bits, 32u);
        // Choosing AIFF or ALAC now moves the depth to segment 1, 24 bits, and a later tap on 32
        // is refused.
        chooseFormat(*dialog, name);
        EXPECT_EQ(dialog->formatButton()->titleForSegment(0), name);
        EXPECT_EQ(dialog->bitsButton()->selectedSegmentIndex(), 1);
        EXPECT_EQ(dialog->format().bits, 24u);
        tapSegment(*dialog->bitsButton(), 2);
        EXPECT_EQ(dialog->bitsButton()->selectedSegmentIndex(), 1);
        EXPECT_EQ(dialog->format().bits, 24u);
    }
    chooseFormat(*dialog, "M4A AAC");
    EXPECT_EQ(dialog->bitLabel()->text(), "Bit rate (kb/s)");
    // Bit rate segment 0 and rate segment 5 give 96000 and 8000, as the saved target below shows.
    tapSegment(*dialog->bitRateButton(), 0);
    tapSegment(*dialog->rateButton(), 5);

    std::optional<ConversionFormat> handed;
    dialog->setDoneBlock([&](std::optional<ConversionFormat> f) { handed = f; });
    // The bit rate chosen under AAC stays in the format after switching to AIFF, and the depth is
    // still 24 from the loop.
    chooseFormat(*dialog, "AIFF");
    // Save hands the whole target to the done block and also stores it, so storedFormat() reads
    // back the same value.
    dialog->convertSavePress();
    const ConversionFormat want{1, 2, 0, 24, 8000, 96000};
    EXPECT_EQ(handed, want);
    EXPECT_EQ(ConvertViewController::storedFormat(), want);
}

// Below 40 kHz and in mono the file gets a lower bit rate than the one chosen: the
// dialog shows that one, as the conversion then writes it.
TEST_F(ConvertDialogTest, AacShowsTheBitRateTheFileGets) {
    store({{"format", 3}, {"channels", 2}, {"samplerate", 44100}, {"bitrate", 320000}});
    auto dialog = show();
    EXPECT_EQ(dialog->bitLabel()->text(), "Bit rate (kb/s)");
    const struct {
        sb::SegmentedControl* control;
        int segment;
        const char* label;
    } steps[] = {
        {dialog->channelsButton(), 1, "Bit rate (kb/s): 160 used"},
        {dialog->rateButton(), 3, "Bit rate (kb/s): 44 used"},
        {dialog->channelsButton(), 0, "Bit rate (kb/s): 88 used"},
        {dialog->bitRateButton(), 0, "Bit rate (kb/s): 88 used"},
        {dialog->rateButton(), 1, "Bit rate (kb/s)"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.label);
        tapSegment(*s.control, s.segment);
        EXPECT_EQ(dialog->bitLabel()->text(), s.label);
    }
    chooseFormat(*dialog, "WAVE");
    // Leaving AAC replaces the bit rate label with the bit depth one.
    EXPECT_EQ(dialog->bitLabel()->text(), "Bit depth");

    // What the label says is what the conversion asks the encoder for.
    ConversionFormat mono22k{3, 1, 0, 16, 22050, 320000};
    EXPECT_EQ(ConvertViewController::bitLabelText(mono22k), "Bit rate (kb/s): 44 used");
    // The encoder rate is in bits per second; the label shows it in whole kb/s, 44100 as 44.
    EXPECT_EQ(Utils::aacEncodeBitRate(320000, 22050, 1), 44100u);
}

// Mono enables the mono source control; Stereo disables it and keeps its choice.
TEST_F(ConvertDialogTest, ChannelsSwitchTheMonoSource) {
    auto dialog = show();
    // The default target is stereo, so the mono source control starts disabled.
    ASSERT_FALSE(dialog->stereoMonoButton()->isEnabled());
    tapSegment(*dialog->channelsButton(), 1);
    EXPECT_TRUE(dialog->stereoMonoButton()->isEnabled());
    EXPECT_EQ(dialog->format().channels, 1);
    tapSegment(*dialog->stereoMonoButton(), 2);
    EXPECT_EQ(dialog->format().stereomono, 2);
    tapSegment(*dialog->channelsButton(), 0);
    EXPECT_FALSE(dialog->stereoMonoButton()->isEnabled());
    // Going back to stereo keeps the mono source choice both in the control and in the format.
    EXPECT_EQ(dialog->stereoMonoButton()->selectedSegmentIndex(), 2);
    EXPECT_EQ(dialog->format().stereomono, 2);
    EXPECT_EQ(dialog->format().channels, 2);

    // Cancel hands over nothing and stores nothing.
    bool called = false;
    // The preset value lets the test tell that the callback really handed over nullopt.
    std::optional<ConversionFormat> handed = ConversionFormat{};
    dialog->setDoneBlock([&](std::optional<ConversionFormat> f) {
        called = true;
        handed = f;
    });
    dialog->convertCancelPress();
    EXPECT_TRUE(called);
    EXPECT_FALSE(handed);
    // Nothing is stored, so storedFormat() still reads the registered default, which equals
    // ConversionFormat{}.
    EXPECT_EQ(ConvertViewController::storedFormat(), ConversionFormat{});
}

}  // namespace
