#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/AERemoteAudioUnit.h"
#include "audio/NodeRig.h"
#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/NodeWindowHost.h"
#include "support/TempSandbox.h"
#include "support/XvfbSession.h"
// Last: Xlib's macros would hide names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace sb;

// A program of its own: GTK stays on its display for the rest of the process.

namespace {

constexpr const char* kShaper = "urn:sonabinder:test:shaper";  // ships an X11 interface
constexpr const char* kMonoGain = "urn:sonabinder:test:mono-gain";  // has controls, no interface
constexpr const char* kHeldTone = "urn:sonabinder:test:held-tone";  // its interface presses a key on opening
constexpr const char* kBadWindow = "urn:sonabinder:test:bad-window";  // its interface fails on the display
constexpr const char* kProbe = "urn:sonabinder:test:probe";  // outputs its run count, as a value and an atom
enum { kShape = 1, kTone = 2, kSteps = 3 };

// The engine with the test plugins on an Xvfb display, GTK set up as the application
// does it (the desktop clipboard first), and a plain X window standing for ours.
class NodeWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = sbtest::XvfbSession::start(skip_, fail_, false, "800x600x24");
        if (!xvfb_) return;
        auto clipboard = GtkSystemClipboard::open();
        if (!clipboard) {
            fail_ = "GTK could not open the Xvfb display: " + clipboard.error().message;
            return;
        }
        clipboard_ = std::move(*clipboard);
        display_ = XOpenDisplay(nullptr);
        ours_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
        XMapWindow(display_, ours_);
        XSync(display_, False);
    }
    static void TearDownTestSuite() {
        if (display_) XCloseDisplay(display_);
        clipboard_.reset();
        xvfb_.reset();
    }
    void SetUp() override {
        if (!fail_.empty()) FAIL() << fail_;
        if (!clipboard_) GTEST_SKIP() << skip_;
        auto host = NodeWindowHost::open(ours_);
        ASSERT_TRUE(host.ok()) << host.error().message;
        NodeWindowHost::setShared(std::move(*host));
        rig = std::make_unique<sbtest::NodeRig>(lv2);
        rig->engine->showNodeInterface = [this](int slot) { panels.push_back(slot); };
    }
    void TearDown() override {
        rig.reset();
        NodeWindowHost::setShared(nullptr);
        step();
    }
    void load(const char* identifier, int slot) {
        rig->engine->setRauAtSlot(sbtest::componentNamed(*lv2, identifier), slot);
        ASSERT_EQ(rig->engine->updateIaaUnits(), 0);
        rig->pullConstant(0);
    }
    AERemoteAudioUnit* node(int slot) const {
        return dynamic_cast<AERemoteAudioUnit*>(rig->engine->runningUnitAtSlot(slot).get());
    }
    static void step() {
        for (int i = 0; i < 10; ++i) {
            GtkSystemClipboard::step();
            RunLoop::main().runUntilIdle();
            ::usleep(2000);
        }
    }
    // The top-level X windows there are now.
    static std::vector<::Window> topLevels() {
        XSync(display_, False);
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        std::vector<::Window> out;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) {
            out.assign(children, children + n);
            XFree(children);
        }
        return out;
    }

    std::shared_ptr<Lv2NodeRegistry> lv2 = sbtest::testBundleRegistry();
    std::unique_ptr<sbtest::NodeRig> rig;
    std::vector<int> panels;
    static inline std::unique_ptr<sbtest::XvfbSession> xvfb_;
    static inline std::string skip_, fail_;
    static inline std::unique_ptr<GtkSystemClipboard> clipboard_;
    static inline Display* display_ = nullptr;
    static inline ::Window ours_ = 0;
};

}  // namespace

TEST_F(NodeWindowsTest, TheOwnInterfaceOpensAboveOursAndItsChangesReachTheNode) {
    load(kShaper, 1);
    ASSERT_TRUE(node(1));
    node(1)->setControlValue(kShape, 2);

    rig->engine->gotoIaaApp(1);
    step();
    NodeWindowHost::Window* window = rig->engine->nodeWindowAtSlot(1);
    ASSERT_TRUE(window);
    EXPECT_TRUE(panels.empty());
    // The interface set Tone from the engine's rate when it opened, and Steps from the Shape it was told of.
    EXPECT_FLOAT_EQ(node(1)->controlValue(kTone), 441);
    EXPECT_FLOAT_EQ(node(1)->controlValue(kSteps), 7);
    rig->pullConstant(0.5f);

    ::Window above = 0;
    ASSERT_NE(window->x11Window(), 0u);
    ASSERT_TRUE(XGetTransientForHint(display_, window->x11Window(), &above));
    EXPECT_EQ(above, ours_);

    // Tapped again, the same window comes forward.
    rig->engine->gotoIaaApp(1);
    EXPECT_EQ(rig->engine->nodeWindowAtSlot(1), window);
}

TEST_F(NodeWindowsTest, TheWindowClosesWhenItsNodeLeavesTheSlotButNotOnARebuild) {
    load(kShaper, 2);
    rig->engine->gotoIaaApp(2);
    step();
    ASSERT_TRUE(rig->engine->nodeWindowAtSlot(2));
    const ::Window shown = rig->engine->nodeWindowAtSlot(2)->x11Window();
    auto tops = topLevels();
    ASSERT_NE(std::find(tops.begin(), tops.end(), shown), tops.end());

    // A rebuild keeps the component in its slot, and so its window.
    ASSERT_EQ(rig->engine->updateIaaUnits(), 0);
    EXPECT_TRUE(rig->engine->nodeWindowAtSlot(2));

    rig->engine->setRauAtSlot(nullptr, 2);
    ASSERT_EQ(rig->engine->updateIaaUnits(), 0);
    step();
    EXPECT_FALSE(rig->engine->nodeWindowAtSlot(2));
    tops = topLevels();
    EXPECT_EQ(std::find(tops.begin(), tops.end(), shown), tops.end());
}

TEST_F(NodeWindowsTest, ANodeWithoutAnInterfaceOfItsOwnOpensThePanel) {
    load(kMonoGain, 1);
    rig->engine->gotoIaaApp(1);
    EXPECT_FALSE(rig->engine->nodeWindowAtSlot(1));
    EXPECT_EQ(panels, std::vector<int>{1});
}

TEST_F(NodeWindowsTest, TheKeysOfTheWindowPlayTheInstrumentFromTheNextCycle) {
    load(kHeldTone, 0);
    rig->recordedLeft.clear();
    rig->pullConstant(0);
    ASSERT_EQ(rig->recordedLeft.size(), 512u);
    EXPECT_EQ(*std::max_element(rig->recordedLeft.begin(), rig->recordedLeft.end()), 0.0f) << "no key, no sound";

    rig->engine->gotoIaaApp(0);
    step();
    ASSERT_TRUE(rig->engine->nodeWindowAtSlot(0));
    rig->recordedLeft.clear();
    rig->pullConstant(0);
    ASSERT_EQ(rig->recordedLeft.size(), 512u);
    for (std::size_t i = 0; i < rig->recordedLeft.size(); ++i)
        ASSERT_EQ(rig->recordedLeft[i], 0.5f) << "frame " << i << ": the key sounds from frame 0 at the level";
}

TEST_F(NodeWindowsTest, ValuesSetElsewhereAreShownInTheWindow) {
    // The Shaper's interface writes each value it is told of to this log.
    sbtest::TempDir dir;
    const auto logPath = dir.path() / "told.txt";
    ::setenv("SBTEST_UI_LOG", logPath.c_str(), 1);
    std::size_t seen = 0;
    auto toldSince = [&] {
        std::ifstream in(logPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::vector<std::string> fresh(lines.begin() + std::ptrdiff_t(std::min(seen, lines.size())), lines.end());
        seen = lines.size();
        return fresh;
    };
    auto told = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    load(kShaper, 1);
    rig->engine->gotoIaaApp(1);
    step();
    ::unsetenv("SBTEST_UI_LOG");
    ASSERT_TRUE(rig->engine->nodeWindowAtSlot(1));
    EXPECT_TRUE(told(toldSince(), "1 0")) << "the values are told on opening";

    const struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> expected;  // "port value"
        std::vector<std::string> notExpected{};
    } steps[] = {
        // The window answers Shape with Steps; what it set itself is not told back.
        {"the panel", [&] { node(1)->setControlValue(kShape, 1); }, {"1 1"}, {"3 6"}},
        {"a preset", [&] { ASSERT_TRUE(node(1)->applyPreset("urn:sonabinder:test:shaper#half-inverted")); },
         {"0 1", "1 1", "2 250"}},
        {"a reset", [&] { node(1)->resetControlValues(); }, {"0 0", "1 0", "2 1000", "3 2"}},
        {"a restore after a rate change",
         [&] {
             node(1)->setControlValue(kShape, 2);
             (void)toldSince();
             rig->engine->observeValueForKeyPath(AudioController::kAudioDescriptionKey,
                                                 rig->engine->audioController().get());
         },
         {"0 0", "1 2", "2 1000", "3 7"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        step();
        const auto lines = toldSince();
        for (const auto& e : s.expected) EXPECT_TRUE(told(lines, e)) << e;
        for (const auto& e : s.notExpected) EXPECT_FALSE(told(lines, e)) << e;
    }
    EXPECT_FLOAT_EQ(node(1)->controlValue(kSteps), 7) << "the window answered the last Shape it was told of";
    EXPECT_TRUE(rig->engine->nodeWindowAtSlot(1));
}

TEST_F(NodeWindowsTest, AnInterfaceThatFailsOnTheDisplayIsSurvivedAndThePanelStandsIn) {
    LogCapture log;
    load(kBadWindow, 1);
    rig->engine->gotoIaaApp(1);
    step();
    EXPECT_FALSE(rig->engine->nodeWindowAtSlot(1));
    EXPECT_EQ(panels, std::vector<int>{1});
    EXPECT_TRUE(log.contains("X error survived: BadWindow")) << "the error is logged";
    EXPECT_TRUE(log.contains("The plug-in's own interface did not open: The plug-in's interface failed on the display."));
    // Still alive and drawing: another plug-in's window opens.
    load(kShaper, 2);
    rig->engine->gotoIaaApp(2);
    step();
    EXPECT_TRUE(rig->engine->nodeWindowAtSlot(2));
}

TEST_F(NodeWindowsTest, TheNodesOutputsReachItsWindowAtItsRate) {
    sbtest::TempDir dir;
    const auto logPath = dir.path() / "told.txt";
    ::setenv("SBTEST_UI_LOG", logPath.c_str(), 1);
    load(kProbe, 0);  // one run so far
    rig->engine->gotoIaaApp(0);
    step();
    ::unsetenv("SBTEST_UI_LOG");
    ASSERT_TRUE(rig->engine->nodeWindowAtSlot(0));
    const auto lines = [&] {
        std::ifstream in(logPath);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const auto before = lines().size();

    // Twenty cycles between two looks of the window (30 a second).
    for (int run = 2; run <= 21; ++run) ASSERT_TRUE(rig->backend->pull(64));
    RunLoop::main().runFor(0.1);
    const auto all = lines();
    const std::vector<std::string> fresh(all.begin() + std::ptrdiff_t(before), all.end());
    // Every event of the atom output, in order; of the control output only the newest value.
    std::vector<std::string> expected;
    for (int run = 2; run <= 21; ++run) expected.push_back("2 atom " + std::to_string(run));
    expected.push_back("1 21");
    EXPECT_EQ(fresh, expected);
}
