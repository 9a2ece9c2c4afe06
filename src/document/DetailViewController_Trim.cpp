// Trim mode: the Trim & Fade panel, its tab strip and steppers, the tempo snap and
// the selection text in the info line.
#include <cmath>

#include "audio/FilePlayer.h"
#include "controls/Dialogs.h"
#include "controls/MyStepper1.h"
#include "controls/TabBar.h"
#include "controls/ToggleButton.h"
#include "document/DetailViewController.h"
#include "document/TrimPanel.h"
#include "document/WaveView.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

namespace {

// User-defaults key for the last tempo set. beatSnapBpmChanged writes it, and buildTrimPages reads
// it.
constexpr const char* kSnapBpmKey = "SnapBpm";

sb::Color grey(double v) { return sb::Color::whiteLevel(v); }

// Nearest whole point, halves away from zero, in single precision.
double roundPoint(double x) { return std::round(static_cast<float>(x)); }

// A clear-backed, centered, grey caption used as the heading of each panel page.
std::shared_ptr<sb::Label> pageLabel(const sb::Rect& frame, const std::string& text) {
    auto l = std::make_shared<sb::Label>(frame);
    l->setBackgroundColor(sb::Color::clear());
    l->setTextColor(grey(0.5));
    l->setFont(sb::Font::named("Play", 15));
    l->setTextAlignment(sb::TextAlignment::Center);
    l->setText(text);
    return l;
}

}  // namespace

// Uses the panel's guess from the file name, or 120 when no document is open.
float DetailViewController::guessBpm() const { return detailItem_ ? TrimPanel::guessBpm(*detailItem_) : 120.0f; }

// Looks up a nudge button by tag with a linear search, returning nullptr when none matches. The
// tags are -6 to -1 for the start row and 1 to 6 for the end row.
ToggleButton* DetailViewController::nudgeButton(int tag) const {
    for (const auto& b : nudgeButtons_)
        if (b->tag() == tag) return b.get();
    return nullptr;
}

// Does nothing until the view is loaded and a wave view exists. Otherwise it brings the panel and
// bar in line with the wave view's trim flag.
void DetailViewController::updateEditState(bool refreshInfo) {
    if (!isViewLoaded() || !waveView_) return;
    // A file without a length has no region to edit, and every position below would
    // divide by it.
    if (waveView_->trimMode() && !(waveView_->totalLength() > 0)) waveView_->setTrimMode(false);
    if (waveView_->trimMode()) enterTrimMode();
    else leaveTrimMode(refreshInfo);
}

// Acts only when the play button shows play: it stops the player and clears the delegate, button
// and trigger state.
void DetailViewController::stopForEditState() {
    if (playButton_ && playButton_->isSelected()) {
        player().stop();
        setPlayState(false);
    }
}

// Entry order: snap time from the tempo guess, fades set to kTrimEntryFade on both the player and
// the wave view, then the bar items, the panel and its transitions. Playback is stopped last.
void DetailViewController::enterTrimMode() {
    WaveView& wv = *waveView_;
    wv.setSnapTime(TrimPanel::snapTimeForBpm(guessBpm()));
    FilePlayer& p = player();
    p.setFadeIn(kTrimEntryFade);
    p.setFadeOut(kTrimEntryFade);
    wv.setFadeIn(kTrimEntryFade);
    wv.setFadeOut(kTrimEntryFade);

    setTitle("Trim & Fade");
    updateToolButton();
    toolsItem_->setStyle(sb::BarButtonItem::Style::Done);
    cancelItem_ = std::make_shared<sb::BarButtonItem>(
        "Cancel", sb::BarButtonItem::Style::Plain, [w = std::weak_ptr(self())](sb::BarButtonItem&) {
            if (auto s = w.lock()) s->toolCancelPress();
        });
    auto& item = navigationItem();
    // The left items are rebuilt as the library button, if any, followed by Cancel.
    item.leftBarButtonItems.clear();
    if (libButton_) item.leftBarButtonItems.push_back(libButton_);
    item.leftBarButtonItems.push_back(cancelItem_);

    // A panel left over from an earlier entry is removed before the new one is built.
    if (trimGroup_) trimGroup_->removeFromSuperview();
    sb::Rect frame = shareGroup_->frame();
    // On a phone the panel fills the whole lower panel from its top. Elsewhere it takes the share
    // group's frame.
    if (traitCollection().idiom == sb::UserInterfaceIdiom::Phone) {
        frame.origin.y = 0;
        frame.size.height = lowerPanel_->bounds().height();
    }
    const double w = frame.width(), h = frame.height();
    trimGroup_ = std::make_shared<sb::View>(frame);
    trimGroup_->setAutoresizingMask(shareGroup_->autoresizingMask());
    trimScrollView_ = std::make_shared<sb::ScrollView>(trimGroup_->bounds());
    trimScrollView_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    // Three pages of width w sit side by side for FADE, NUDGE and SNAP. The tab strip scrolls to
    // width times tab.
    trimScrollView_->setContentSize({3 * w, h});
    trimScrollView_->setPagingEnabled(true);
    trimScrollView_->setShowsHorizontalScrollIndicator(false);
    // Only the tab strip turns the pages.
    trimScrollView_->setScrollEnabled(false);
    trimGroup_->addSubview(trimScrollView_);

    // The info label flips to show the FROM/TO selection text.
    sb::View::transition(infoLabel_, 0.5, sb::AnimationOptionTransitionFlipFromBottom,
                         [w = std::weak_ptr(self())] {
                             if (auto s = w.lock(); s && s->waveView_) s->waveViewDidChangeSelection(*s->waveView_);
                         });

    trimTabBar_ = std::make_shared<TabBar>(sb::Rect(0, 0, w, 40), 0, false);
    trimTabBar_->setTitles({"FADE", "NUDGE", "SNAP"});
    trimTabBar_->setImages({"trim_fade", "trim_nudge", "trim_snap"});
    trimTabBar_->setDelegate(std::static_pointer_cast<TabBarDelegate>(self()));
    trimGroup_->addSubview(trimTabBar_);

    buildTrimPages(w);

    // The panel stands where the share buttons were; they are hidden, not removed.
    lowerPanel_->addSubview(trimGroup_);
    // Hidden before the flip, so it appears only as part of the transition.
    trimGroup_->setHidden(true);
    sb::View::transition(lowerPanel_, 0.5, sb::AnimationOptionTransitionFlipFromBottom,
                         [share = shareGroup_, panel = trimGroup_] {
                             share->setHidden(true);
                             panel->setHidden(false);
                         });
    sb::View::transition(waveView_, 0.5, sb::AnimationOptionTransitionCrossDissolve,
                         [wave = waveView_] { wave->setNeedsDisplay(); });
    stopForEditState();
}

// Fills the three pages at x offsets 0, w and 2w. Every control action holds a weak pointer to
// this controller.
void DetailViewController::buildTrimPages(double w) {
    WaveView& wv = *waveView_;
    auto page = trimScrollView_;
    auto weakSelf = std::weak_ptr(self());

    // FADE
    auto fadeStepper = [&](double y, double value, void (DetailViewController::*changed)(MyStepper1&)) {
        auto s = std::make_shared<MyStepper1>(sb::Rect(w * 0.5 - 100, y, 200, 40));
        s->setMinValue(0);
        s->setMaxValue(999);
        s->setValueStringBlock([](double v) -> std::optional<std::string> { return TrimPanel::fadeTimeText(v); });
        s->setDecimals(3);
        s->setStepInc(0.001);
        s->setDragSensitivity(100);
        s->setValue(value);
        s->addAction(sb::ControlEventValueChanged, [weakSelf, changed](sb::Control& c) {
            if (auto self = weakSelf.lock()) ((*self).*changed)(static_cast<MyStepper1&>(c));
        });
        page->addSubview(s);
        return s;
    };
    page->addSubview(pageLabel(sb::Rect(0, 50, w, 30), "FADE IN"));
    // The start value is the player's fade, which enterTrimMode has just set to kTrimEntryFade.
    fadeInStepper_ = fadeStepper(80, player().fadeIn(), &DetailViewController::fadeInStepperChanged);
    page->addSubview(pageLabel(sb::Rect(0, 120, w, 30), "FADE OUT"));
    fadeOutStepper_ = fadeStepper(150, player().fadeOut(), &DetailViewController::fadeOutStepperChanged);

    // NUDGE
    nudgeButtons_.clear();
    auto nudgeRow = [&](double y, const char* side, int sign) {
        for (int i = 0; i < 6; ++i) {
            const auto& step = TrimPanel::kNudgeSteps[i];
            // Six buttons are spread across page two. For w = 320 the step is 315/6 = 52.5, so i =
            // 0 gives x 325, i = 1 gives 5 + 52.5 = 57.5, rounded to 58, so x 378, and i = 5 gives
            // 268, so x 588.
            auto b = std::make_shared<ToggleButton>(sb::Rect(w + roundPoint(5 + i * (w - 5) / 6), y, 40, 40));
            b->setTitle(step.title);
            b->titleLabel().setNumberOfLines(2);
            b->setFont(sb::Font::named("Play", 14));
            // The sign picks the handle (start is negative, end is positive), and the magnitude i
            // + 1 picks the step for nudgeMilliseconds.
            b->setTag(sign < 0 ? -1 - i : i + 1);
            Utils::addHelpBubble(std::string(side) + " " + step.text, *b);
            b->addAction(sb::ControlEventTouchUpInside, [weakSelf](sb::Control& c) {
                if (auto self = weakSelf.lock()) self->trimNudgePress(static_cast<sb::Button&>(c));
            });
            page->addSubview(b);
            nudgeButtons_.push_back(b);
        }
    };
    page->addSubview(pageLabel(sb::Rect(w, 50, w, 30), "NUDGE START"));
    nudgeRow(80, "start", -1);
    page->addSubview(pageLabel(sb::Rect(w, 120, w, 30), "NUDGE END"));
    nudgeRow(150, "end", 1);

    // SNAP
    page->addSubview(pageLabel(sb::Rect(2 * w, 50, w, 30), "TEMPO"));
    snapButton_ = std::make_shared<sb::Button>(sb::Rect(2 * w, 150, w, 40));
    snapButton_->setContentHorizontalAlignment(sb::ContentHorizontalAlignment::Center);
    snapButton_->setTitle("☐ SNAP TO BEAT");
    snapButton_->setTitle("☒ SNAP TO BEAT", sb::ControlStateSelected);
    snapButton_->setBackgroundColor(sb::Color::clear());
    snapButton_->setTitleColor(grey(0.65));
    snapButton_->setTitleColor(grey(0.45), sb::ControlStateHighlighted);
    snapButton_->setFont(sb::Font::named("Play", 17));
    // Starts out matching the wave view's snap flag.
    snapButton_->setSelected(wv.trimSnap());
    snapButton_->addAction(sb::ControlEventTouchUpInside, [weakSelf](sb::Control& c) {
        if (auto self = weakSelf.lock()) self->beatSnapTapped(static_cast<sb::Button&>(c));
    });
    page->addSubview(snapButton_);

    // The tempo in the name wins, then the one last set, then the guess above.
    const std::string name = wv.url() ? wv.url()->string() : detailItem_.value_or("");
    const double bpm =
        TrimPanel::openingBpm(name, sb::UserDefaults::standard().doubleForKey(kSnapBpmKey));
    // This replaces the snap time that enterTrimMode set from guessBpm alone.
    wv.setSnapTime(TrimPanel::snapTimeForBpm(bpm));

    tempoStepper_ = std::make_shared<MyStepper1>(sb::Rect(2 * w + w * 0.5 - 90, 80, 180, 40));
    tempoStepper_->setMinValue(TrimPanel::kMinBpm);
    tempoStepper_->setMaxValue(TrimPanel::kMaxBpm);
    tempoStepper_->setPrefix("♩= ");
    tempoStepper_->setDecimals(1);
    // Shows 60 divided by the snap time. For example, a snap time of 0.5 shows 120.
    tempoStepper_->setValue(60.0 / wv.snapTime());
    tempoStepper_->addAction(sb::ControlEventValueChanged, [weakSelf](sb::Control& c) {
        if (auto self = weakSelf.lock()) self->beatSnapBpmChanged(static_cast<MyStepper1&>(c));
    });
    page->addSubview(tempoStepper_);
}

// Sets the player's fades to 0, restores the title and bar items, then flips the share buttons
// back and removes the panel once the flip ends.
void DetailViewController::leaveTrimMode(bool refreshInfo) {
    setTitle("Sonabinder");
    FilePlayer& p = player();
    p.setFadeIn(0);
    p.setFadeOut(0);
    updateToolButton();
    if (toolsItem_) toolsItem_->setStyle(sb::BarButtonItem::Style::Plain);
    auto& item = navigationItem();
    item.leftBarButtonItems.clear();
    if (libButton_) item.leftBarButtonItems.push_back(libButton_);
    // Dropping Cancel here matches the left items rebuilt just above, which leave it out.
    cancelItem_.reset();

    if (refreshInfo) updateInfoLabelAnimated(true);
    // The steppers belong to the panel: from here on the region has no fades of its own.
    fadeInStepper_.reset();
    fadeOutStepper_.reset();
    if (trimGroup_) {
        auto panel = trimGroup_;
        sb::View::transition(
            lowerPanel_, 0.5, sb::AnimationOptionTransitionFlipFromTop,
            [share = shareGroup_, panel] {
                panel->setHidden(true);
                share->setHidden(false);
            },
            [w = std::weak_ptr(self()), panel](bool) {
                // The finished panel is always taken off screen. The members are cleared only if
                // they still point at it.
                panel->removeFromSuperview();
                // A panel built again meanwhile stays.
                if (auto s = w.lock(); s && s->trimGroup_ == panel) {
                    s->trimGroup_.reset();
                    s->trimScrollView_.reset();
                    s->trimTabBar_.reset();
                    s->tempoStepper_.reset();
                    s->snapButton_.reset();
                    s->nudgeButtons_.clear();
                }
            });
        sb::View::transition(waveView_, 0.5, sb::AnimationOptionTransitionCrossDissolve,
                             [wave = waveView_] { wave->setNeedsDisplay(); });
    }
    stopForEditState();
}

// Acts only in trim mode. Once the flag is off, updateEditState takes the leaveTrimMode path.
void DetailViewController::toolCancelPress() {
    if (!waveView_ || !waveView_->trimMode()) return;
    waveView_->setTrimMode(false);
    updateEditState();
}

void DetailViewController::tabBarDidChangeTab(TabBar&, int tab, int) {
    if (!trimScrollView_) return;
    // Animated scroll to the chosen page. For example, tab 2 in a 320-wide view goes to x 640.
    trimScrollView_->setContentOffset({trimScrollView_->bounds().width() * tab, 0}, true);
}

// The player and the wave view get the same value, so what is heard matches the wedges drawn.
void DetailViewController::fadeInStepperChanged(MyStepper1& stepper) {
    player().setFadeIn(stepper.value());
    waveView_->setFadeIn(stepper.value());
}

void DetailViewController::fadeOutStepperChanged(MyStepper1& stepper) {
    player().setFadeOut(stepper.value());
    waveView_->setFadeOut(stepper.value());
}

void DetailViewController::trimNudgePress(sb::Button& button) {
    const int tag = button.tag();
    // A tag that maps to 0 ms does nothing.
    const int ms = TrimPanel::nudgeMilliseconds(tag);
    if (ms == 0 || !waveView_) return;
    WaveView& wv = *waveView_;
    FilePlayer& p = player();
    const bool playing = playButton_ && playButton_->isSelected();
    if (playing) p.pause();
    if (tag < 0) {
        // Milliseconds become seconds. For example, 50 ms moves the start handle by 0.05. The
        // matching clip call runs right after the move.
        wv.setStartPos(wv.startPos() + ms / 1000.0);
        wv.clipTrimStart();
    } else {
        wv.setEndPos(wv.endPos() + ms / 1000.0);
        wv.clipTrimEnd();
    }
    // Moves the handles to the new positions and refreshes the FROM/TO text.
    wv.updateHandlePositions();
    waveViewDidChangeSelection(wv);
    if (playing) {
        updateRegion();
        // A moved start plays the region from its start; a moved end goes on from here.
        p.setStartTime(tag < 0 ? 0 : p.currentTime());
        p.play();
    }
}

void DetailViewController::beatSnapTapped(sb::Button& button) {
    // The length text depends on the snap flag, so the info line is redrawn after the toggle.
    button.setSelected(!button.isSelected());
    waveView_->setTrimSnap(button.isSelected());
    waveViewDidChangeSelection(*waveView_);
}

void DetailViewController::beatSnapBpmChanged(MyStepper1& stepper) {
    const double bpm = stepper.value();
    waveView_->setSnapTime(TrimPanel::snapTimeForBpm(bpm));
    // Stored through a float cast, so later panels open at this tempo unless the file name gives
    // one.
    sb::UserDefaults::standard().setDoubleForKey(static_cast<float>(bpm), kSnapBpmKey);
}

void DetailViewController::waveViewDidChangeSelection(WaveView& wv) {
    if (!infoLabel_) return;
    const sb::Color key = grey(0.5), value = grey(0.8);
    // Three lines: FROM start, TO end, then the length text, which uses the snap flag and snap
    // time.
    infoLabel_->setColoredText({
        {"FROM  ", key},
        {TrimPanel::clockText(wv.startPos()), value},
        {"\nTO  ", key},
        {TrimPanel::clockText(wv.endPos()), value},
        {"\n", key},
        {TrimPanel::lengthText(wv.startPos(), wv.endPos(), wv.trimSnap(), wv.snapTime()), value},
    });
}
