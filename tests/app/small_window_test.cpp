// The whole application in a window smaller than the tablet layout: the host shrinks
// the layout to fit, so the document view's controls stay whole and apart.
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "document/WholeAppFixture.h"
#include "library/MasterViewController.h"
#include "platform/desktop/DesktopHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "support/AudioFixtures.h"

namespace {

namespace ui = sb::testing;

// Every control shown below a view, with its frame in window points. A control that
// a clipping ancestor hides whole (another page of a paging strip) is not shown; one
// it cuts is kept, with the frame it would need, so the check sees the cut.
void collectControls(sb::View& v, sb::Rect clip, std::vector<std::pair<sb::Control*, sb::Rect>>& out, bool& cut) {
    if (v.isHidden() || v.alpha() < 0.01) return;
    const sb::Rect frame = v.convertRectTo(v.bounds(), nullptr);
    if (auto* c = dynamic_cast<sb::Control*>(&v)) {
        if (!frame.intersects(clip)) return;
        if (!clip.contains(frame)) cut = true;
        out.emplace_back(c, frame);
        return;
    }
    if (v.clipsToBounds()) clip = clip.intersection(frame);
    for (auto& sub : v.subviews()) collectControls(*sub, clip, out, cut);
}

std::string describe(sb::Control* c, sb::Rect r) {
    std::string name = c->accessibilityLabel();
    if (name.empty())
        if (auto* b = dynamic_cast<sb::Button*>(c)) name = b->currentTitle();
    return c->className() + " '" + name + "' at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
           std::to_string(r.width()) + "x" + std::to_string(r.height());
}

class SmallWindow : public WholeAppTest<::testing::TestWithParam<sb::Size>> {};

TEST_P(SmallWindow, TheDocumentViewAndItsTrimPanelStayWholeAndApart) {
    const sb::Size window = GetParam();
    auto fit = sb::desktop::DesktopHost::fitScreenToWindow(window, sb::desktop::DesktopHost::kTabletSize, 2);
    const sb::Rect screen = sb::Screen::main().bounds();

    ASSERT_FALSE(launchAndOpenWav("loop.wav").empty());
    DetailViewController& detail = *delegate->detailViewController();

    auto check = [&](const char* state) {
        SCOPED_TRACE(state);
        std::vector<std::pair<sb::Control*, sb::Rect>> controls;
        bool cut = false;
        collectControls(*detail.view(), screen, controls, cut);
        EXPECT_FALSE(cut) << "a control is cut by the view that holds it";
        ASSERT_GT(controls.size(), 5u);
        const sb::Rect info = detail.infoLabel()->convertRectTo(detail.infoLabel()->bounds(), nullptr);
        for (size_t i = 0; i < controls.size(); ++i) {
            const auto& [c, r] = controls[i];
            // Inside the window: the screen's points times the scale fill it.
            EXPECT_TRUE(screen.contains(r)) << describe(c, r);
            EXPECT_LE(r.maxX() * fit.scale, window.width + 0.5) << describe(c, r);
            EXPECT_LE(r.maxY() * fit.scale, window.height + 0.5) << describe(c, r);
            if (!detail.infoLabel()->isHidden()) {
                EXPECT_FALSE(r.intersects(info)) << describe(c, r) << " covers the format line";
            }
            for (size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(r.intersects(controls[j].second))
                    << describe(c, r) << " overlaps " << describe(controls[j].first, controls[j].second);
        }
    };
    check("document view");

    ASSERT_TRUE(ui::tapLabel("Tools"));
    ASSERT_TRUE(ui::pressAlertButton("Trim & Fade"));
    settle();
    ASSERT_TRUE(detail.waveView()->trimMode());
    ASSERT_TRUE(ui::findView("FADE OUT"));
    check("trim and fade");
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmallWindow,
                         ::testing::Values(sb::Size{1024, 600}, sb::Size{800, 600}, sb::Size{1366, 700}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.width)) + "x" + std::to_string(int(info.param.height));
                         });

}  // namespace
