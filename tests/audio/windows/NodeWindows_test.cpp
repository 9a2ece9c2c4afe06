#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "audio/AERemoteAudioUnit.h"
#include "audio/NodeRig.h"
#include "platform/clipboard/GtkSystemClipboard.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/NodeWindowHost.h"
#include "support/XvfbSession.h"
// Last: Xlib's macros would hide names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace sb;

// A program of its own: GTK stays on its display for the rest of the process.

namespace {

constexpr const char* kShaper = "urn:sonabinder:test:shaper";  // ships an X11 interface
constexpr const char* kMonoGain = "urn:sonabinder:test:mono-gain";  // has controls, no interface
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
