/*
 * Shows two child controllers as the primary and secondary columns of one container view and
 * switches between a two-column layout and a single collapsed column as the horizontal size class
 * changes. Every change follows the same order: take shownColumns() as `before`, change the
 * fields, then call showColumns(before). showColumns compares the two sets to send appearance
 * calls, adds or removes the child views, and lays the columns out with layoutColumns. The
 * container's layoutSubviews reruns updateCollapsed and layoutColumns, and moved_ records what
 * collapsing put on the primary stack so that expanding can move it back.
 */
#include "platform/ui/SplitViewController.h"

#include <algorithm>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

namespace sb {

// Lays out the columns whenever it is resized.
class SplitViewController::ContainerView : public View {
public:
    using View::View;
    std::string className() const override { return "SplitViewControllerView"; }
    // updateCollapsed runs before the frames are set, so a resize that changes the size class lays
    // out the new state in the same pass; the cast yields null when the view's controller is not a
    // split view.
    void layoutSubviews() override {
        if (auto* svc = dynamic_cast<SplitViewController*>(viewController())) {
            svc->updateCollapsed();
            svc->layoutColumns();
        }
    }
};

namespace {

using Controllers = std::vector<std::shared_ptr<ViewController>>;

// Compares shared_ptr identity, so two distinct controllers never match.
bool contains(const Controllers& v, const std::shared_ptr<ViewController>& vc) {
    return std::find(v.begin(), v.end(), vc) != v.end();
}

}  // namespace

// Missing columns are left out rather than kept as null, so with only a secondary set the result
// is {secondary} at index 0.
Controllers SplitViewController::viewControllers() const {
    Controllers out;
    if (primary_) out.push_back(primary_);
    if (secondary_) out.push_back(secondary_);
    return out;
}

std::shared_ptr<ViewController> SplitViewController::viewControllerForColumn(SplitColumn column) const {
    return column == SplitColumn::Primary ? primary_ : secondary_;
}

// Does nothing for null or for a controller that is already a child. A controller owned by another
// parent is detached from it first (willMove to null, then remove), and only then added, with
// didMove reported last.
void SplitViewController::installChild(const std::shared_ptr<ViewController>& vc) {
    if (!vc || vc->parentViewController() == this) return;
    if (vc->parentViewController()) {
        vc->willMoveToParentViewController(nullptr);
        vc->removeFromParentViewController();
    }
    addChildViewController(vc);
    vc->didMoveToParentViewController(this);
}

// Acts only on this controller's own children. The view is removed only when it sits directly in
// the container, and both isViewLoaded checks keep this from forcing either view to load.
void SplitViewController::releaseChild(const std::shared_ptr<ViewController>& vc) {
    if (!vc || vc->parentViewController() != this) return;
    vc->willMoveToParentViewController(nullptr);
    if (vc->isViewLoaded() && isViewLoaded() && vc->viewIfLoaded()->superview() == viewIfLoaded())
        vc->view()->removeFromSuperview();
    vc->removeFromParentViewController();
}

// `before` is taken before the fields change so showColumns can tell which columns leave and which
// arrive. Elements past the second are ignored. Example: going from {A, C} to {A, B} installs B (A
// is already a child), showColumns ends C's appearance and starts B's, and only after that is C
// released.
void SplitViewController::setViewControllers(const Controllers& controllers) {
    auto before = shownColumns();
    auto oldPrimary = primary_, oldSecondary = secondary_;
    primary_ = controllers.size() > 0 ? controllers[0] : nullptr;
    secondary_ = controllers.size() > 1 ? controllers[1] : nullptr;
    installChild(primary_);
    installChild(secondary_);
    showColumns(before);
    for (auto& old : {oldPrimary, oldSecondary})
        if (old && old != primary_ && old != secondary_) releaseChild(old);
}

// The other column is kept as it is; a null primary passes {nullptr, vc}, which still puts vc in
// the secondary slot.
void SplitViewController::setViewController(const std::shared_ptr<ViewController>& vc, SplitColumn column) {
    if (column == SplitColumn::Primary) setViewControllers({vc, secondary_});
    else setViewControllers({primary_, vc});
}

// Before the view loads, the screen bounds decide. Example: 1024 x 768 gives OneBesideSecondary
// and 768 x 1024 gives SecondaryOnly; a square also gives SecondaryOnly because the comparison is
// strict.
SplitDisplayMode SplitViewController::automaticMode() const {
    View* v = viewIfLoaded();
    Rect b = v ? v->bounds() : Screen::main().bounds();
    return b.width() > b.height() ? SplitDisplayMode::OneBesideSecondary : SplitDisplayMode::SecondaryOnly;
}

void SplitViewController::setPreferredDisplayMode(SplitDisplayMode mode) {
    preferredMode_ = mode;
    // While collapsed only the preference is stored; expand() resolves it later, so mode_ is never
    // Automatic.
    if (collapsed_) return;
    auto before = shownColumns();
    mode_ = mode == SplitDisplayMode::Automatic ? automaticMode() : mode;
    showColumns(before);
}

void SplitViewController::setPreferredPrimaryColumnWidth(double w) {
    preferredWidth_ = w;
    // Relaying out only when the view exists keeps this setter from forcing loadView; the same
    // holds for the two setters below.
    if (isViewLoaded()) layoutColumns();
}

void SplitViewController::setMinimumPrimaryColumnWidth(double w) {
    minimumWidth_ = w;
    if (isViewLoaded()) layoutColumns();
}

void SplitViewController::setMaximumPrimaryColumnWidth(double w) {
    maximumWidth_ = w;
    if (isViewLoaded()) layoutColumns();
}

double SplitViewController::primaryColumnWidth() const {
    View* v = viewIfLoaded();
    double width = v ? v->bounds().width() : Screen::main().bounds().width();
    // Example: preferred -1 and a width of 1024 give 409.6, which the default 320/320 limits clamp
    // to 320; with limits of 200 and 500 it stays 409.6.
    double w = preferredWidth_ >= 0 ? preferredWidth_ : width * 0.4;
    // Taking the smaller bound keeps std::clamp's lo <= hi precondition. If the minimum is above
    // the maximum (400 and 300), both bounds become 300 and the maximum wins.
    double lo = std::min(minimumWidth_, maximumWidth_);
    return std::clamp(w, lo, maximumWidth_);
}

// Empty until the view loads, so the first showColumns({}) treats every column as arriving. While
// collapsed only the top column counts: the secondary if it is on top and exists, otherwise the
// primary. When expanded, SecondaryOnly leaves out the primary because it sits off screen.
Controllers SplitViewController::shownColumns() const {
    if (!isViewLoaded()) return {};
    Controllers out;
    if (collapsed_) {
        auto top = topColumn_ == SplitColumn::Secondary && secondary_ ? secondary_ : primary_;
        if (top) out.push_back(top);
        return out;
    }
    if (primary_ && mode_ != SplitDisplayMode::SecondaryOnly) out.push_back(primary_);
    if (secondary_) out.push_back(secondary_);
    return out;
}

// When expanded, both views stay in the container even in SecondaryOnly, where layoutColumns parks
// the primary to the left of the bounds.
Controllers SplitViewController::columnsInView() const {
    if (collapsed_) return shownColumns();
    return viewControllers();
}

// Appearance calls go out here only while on screen; otherwise viewWillAppear and the related
// overrides forward them later for whatever is shown then. Begin calls come before the views
// change and end calls after layout.
void SplitViewController::showColumns(const Controllers& before) {
    if (!isViewLoaded()) return;
    auto after = shownColumns();
    bool onScreen = isVisible();
    Controllers leaving, coming;
    for (auto& vc : before)
        if (!contains(after, vc)) leaving.push_back(vc);
    for (auto& vc : after)
        if (!contains(before, vc)) coming.push_back(vc);
    if (onScreen) {
        for (auto& vc : leaving) vc->beginAppearanceTransition(false, false);
        for (auto& vc : coming) vc->beginAppearanceTransition(true, false);
    }
    auto container = view();
    auto inView = columnsInView();
    // The primary is added last, above everything, and the secondary is inserted at index 0, so
    // the primary can overlap the secondary in OneOverSecondary.
    for (auto& vc : {primary_, secondary_}) {
        if (!vc) continue;
        bool wanted = contains(inView, vc);
        if (wanted) {
            auto v = vc->view();
            // Frames come only from layoutColumns, so autoresizing would fight it.
            v->setAutoresizingMask(AutoresizingNone);
            // The primary column lies over the secondary.
            if (v->superview() != container.get()) {
                if (vc == primary_) container->addSubview(v);
                else container->insertSubview(v, 0);
            }
        } else if (vc->isViewLoaded() && vc->viewIfLoaded()->superview() == container.get()) {
            vc->view()->removeFromSuperview();
        }
    }
    // Catches views of controllers that were replaced and are no longer primary_ or secondary_,
    // which the loop above never visits.
    for (auto& vc : before)
        if (!contains(inView, vc) && vc->isViewLoaded() && vc->viewIfLoaded()->superview() == container.get())
            vc->view()->removeFromSuperview();
    layoutColumns();
    if (onScreen) {
        for (auto& vc : leaving) vc->endAppearanceTransition();
        for (auto& vc : coming) vc->endAppearanceTransition();
    }
}

// Frames are set only on loaded views, so layout never forces a child to load. Example in 1024 x
// 768 with pw 320: side by side gives the primary {0,0,320,768} and the secondary {320,0,704,768}.
void SplitViewController::layoutColumns() {
    View* v = viewIfLoaded();
    if (!v) return;
    Rect b = v->bounds();
    auto frameOf = [](const std::shared_ptr<ViewController>& vc, const Rect& f) {
        if (vc && vc->isViewLoaded()) vc->view()->setFrame(f);
    };
    if (collapsed_) {
        for (auto& vc : shownColumns()) frameOf(vc, b);
        return;
    }
    double pw = primaryColumnWidth();
    switch (mode_) {
        case SplitDisplayMode::SecondaryOnly:
            // Parked just off the left edge at x = -pw, ready to slide in.
            frameOf(primary_, {-pw, 0, pw, b.height()});
            frameOf(secondary_, b);
            break;
        case SplitDisplayMode::OneOverSecondary:
            frameOf(primary_, {0, 0, pw, b.height()});
            frameOf(secondary_, b);
            break;
        default:
            frameOf(primary_, {0, 0, pw, b.height()});
            // max keeps the width at zero or above when pw exceeds the bounds' width.
            frameOf(secondary_, {pw, 0, std::max(0.0, b.width() - pw), b.height()});
            break;
    }
}

void SplitViewController::loadView() {
    // Starts at screen bounds and stretches with its superview so later resizes reach
    // layoutSubviews.
    auto v = std::make_shared<ContainerView>(Screen::main().bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(v);
    // Resolved after setView so automaticMode reads the new view's bounds.
    if (preferredMode_ == SplitDisplayMode::Automatic) mode_ = automaticMode();
    else mode_ = preferredMode_;
    showColumns({});
    // Runs after the expanded columns are installed, so a compact environment collapses from that
    // state and diffs against it.
    updateCollapsed();
}

void SplitViewController::updateCollapsed() {
    if (!isViewLoaded()) return;
    bool compact = traitCollection().horizontalSizeClass == UserInterfaceSizeClass::Compact;
    // Acts only on a change of state, so repeated layout passes do not collapse or expand again.
    if (compact && !collapsed_) collapse();
    else if (!compact && collapsed_) expand();
}

void SplitViewController::collapse() {
    auto before = shownColumns();
    // The secondary is proposed only after showDetailViewController has been called and a
    // secondary exists; the delegate may choose otherwise.
    SplitColumn proposed = detailShown_ && secondary_ ? SplitColumn::Secondary : SplitColumn::Primary;
    auto d = delegate();
    topColumn_ = d ? d->topColumnForCollapsingToProposedTopColumn(*this, proposed) : proposed;
    // Set before showColumns so shownColumns reports a single column.
    collapsed_ = true;
    auto* pn = dynamic_cast<NavigationController*>(primary_.get());
    auto* sn = dynamic_cast<NavigationController*>(secondary_.get());
    // Merging happens only when both columns are navigation controllers and the secondary stack
    // has content. The controllers are taken off the secondary stack before being appended to the
    // primary one.
    if (topColumn_ == SplitColumn::Secondary && pn && sn && !sn->viewControllers().empty()) {
        // The secondary stack continues the primary one.
        Controllers moving = sn->viewControllers();
        sn->setViewControllers({}, false);
        Controllers stack = pn->viewControllers();
        stack.insert(stack.end(), moving.begin(), moving.end());
        pn->setViewControllers(stack, false);
        for (auto& m : moving) moved_.push_back(m);
        // The merged stack lives in the primary, so the primary is now the column shown.
        topColumn_ = SplitColumn::Primary;
    }
    showColumns(before);
}

void SplitViewController::expand() {
    // Taken while still collapsed, so the diff sees the single collapsed column as `before`.
    auto before = shownColumns();
    collapsed_ = false;
    SplitDisplayMode proposed = preferredMode_ == SplitDisplayMode::Automatic ? automaticMode() : preferredMode_;
    auto d = delegate();
    SplitDisplayMode answer = d ? d->displayModeForExpandingToProposedDisplayMode(*this, proposed) : proposed;
    // A delegate answering Automatic falls back to the proposal, so mode_ stays concrete.
    mode_ = answer == SplitDisplayMode::Automatic ? proposed : answer;
    // What the collapse (or a detail shown while collapsed) put on the primary stack goes back.
    auto* pn = dynamic_cast<NavigationController*>(primary_.get());
    auto* sn = dynamic_cast<NavigationController*>(secondary_.get());
    if (pn && sn) {
        Controllers back;
        // Only controllers that are still alive, still on the primary stack, and not its root go
        // back. Those popped in the meantime are left alone, and the primary always keeps its
        // root.
        for (auto& w : moved_)
            if (auto m = w.lock(); m && m->parentViewController() == pn && m.get() != pn->viewControllers().front().get())
                back.push_back(m);
        if (!back.empty()) {
            Controllers stack;
            // The primary keeps its remaining order; the secondary gets the moved controllers in
            // the order they were recorded.
            for (auto& vc : pn->viewControllers())
                if (!contains(back, vc)) stack.push_back(vc);
            pn->setViewControllers(stack, false);
            sn->setViewControllers(back, false);
        }
    }
    // Cleared in every case, including when one column is not a navigation controller.
    moved_.clear();
    topColumn_ = SplitColumn::Primary;
    showColumns(before);
}

void SplitViewController::showDetailViewController(const std::shared_ptr<ViewController>& vc) {
    if (!vc) return;
    // Set first so a later collapse proposes the secondary as its top column.
    detailShown_ = true;
    auto* pn = dynamic_cast<NavigationController*>(primary_.get());
    auto* sn = dynamic_cast<NavigationController*>(secondary_.get());
    bool isStack = dynamic_cast<NavigationController*>(vc.get()) != nullptr;
    // There are three cases. Collapsed with a primary stack: push onto it and record the push so
    // expand moves it to the secondary. With a secondary stack: replace that stack with vc alone.
    // Otherwise vc becomes the secondary column itself, and while collapsed it is also made the
    // top column so it is shown.
    if (collapsed_ && pn && !isStack) {
        pn->pushViewController(vc, true);
        moved_.push_back(vc);
    } else if (sn && !isStack) {
        sn->setViewControllers({vc}, false);
    } else {
        setViewController(vc, SplitColumn::Secondary);
        if (collapsed_) {
            auto before = shownColumns();
            topColumn_ = SplitColumn::Secondary;
            showColumns(before);
        }
    }
}

unsigned SplitViewController::supportedInterfaceOrientations() const {
    if (auto d = delegate())
        if (unsigned m = d->splitViewControllerSupportedInterfaceOrientations(const_cast<SplitViewController&>(*this)))
            return m;
    return ViewController::supportedInterfaceOrientations();
}

void SplitViewController::traitCollectionDidChange(const TraitCollection& previous) {
    // The base class runs first, then the collapsed state is re-evaluated for the new size class.
    ViewController::traitCollectionDidChange(previous);
    updateCollapsed();
}

void SplitViewController::viewWillAppear(bool animated) {
    // Appearance is forwarded by hand, and only to the shown columns. Will/did pairs match as long
    // as shownColumns does not change between the two calls; the same holds for the disappear pair
    // below.
    for (auto& vc : shownColumns()) vc->beginAppearanceTransition(true, animated);
}

void SplitViewController::viewDidAppear(bool animated) {
    for (auto& vc : shownColumns()) vc->endAppearanceTransition();
}

void SplitViewController::viewWillDisappear(bool animated) {
    for (auto& vc : shownColumns()) vc->beginAppearanceTransition(false, animated);
}

void SplitViewController::viewDidDisappear(bool animated) {
    for (auto& vc : shownColumns()) vc->endAppearanceTransition();
}

}  // namespace sb
