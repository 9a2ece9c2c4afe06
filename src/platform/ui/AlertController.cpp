/*
 * Implements the alert and action-sheet controller. loadView builds a dimmed backdrop holding a
 * card with a scrolling title and message, any text fields and one button per action, and
 * layoutCard places them on every layout pass. A press goes through pressAction, onChoose and
 * closeChoosing; closeChoosing dismisses and then, in one finish closure, releases any own window,
 * runs the action's handler and calls onDismissed. A file-wide registry of weak pointers, filled
 * as views load and ranked by a stamp set at each appearance, lets keyAlert and visibleAlerts find
 * live alerts front to back. The chosen_ and closed_ flags make each close happen once, whether it
 * comes from a button, a key, a tap outside or the presenter going away.
 */
#include "platform/ui/AlertController.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace sb {

namespace {

const Color kActionColor = Color::rgba(0.35, 0.65, 1.0);
const Color kDestructiveColor = Color::rgba(1.0, 0.35, 0.3);
const Color kSeparatorColor = Color::whiteLevel(0.35);
constexpr double kPadding = 16;

// Weak pointers to every alert whose view has loaded; dead entries are pruned at each load, not on
// destruction.
std::vector<std::weak_ptr<AlertController>>& registry() {
    static std::vector<std::weak_ptr<AlertController>> r;
    return r;
}

// An increasing stamp: a later appearance gets a larger value, which keyAlert and visibleAlerts
// use to rank alerts.
unsigned nextOrder() {
    static unsigned n = 0;
    return ++n;
}

// A window can host an alert only when it is shown, not nearly transparent (alpha above 0.01) and
// has a root controller to present from.
bool usableWindow(const Window* w) {
    return w && !w->isHidden() && w->alpha() > 0.01 && w->rootViewController();
}

}  // namespace

// Fades the alert in and out over the presenter; it is the alert's transitioning delegate.
class AlertController::Transition : public TransitioningDelegate,
                                    public AnimatedTransitioning,
                                    public std::enable_shared_from_this<Transition> {
public:
    std::shared_ptr<AnimatedTransitioning> animationControllerForPresented(ViewController&, ViewController&,
                                                                           ViewController&) override {
        // One object serves both directions; the flag records which one the next animateTransition
        // performs.
        presenting_ = true;
        return shared_from_this();
    }
    std::shared_ptr<AnimatedTransitioning> animationControllerForDismissed(ViewController&) override {
        presenting_ = false;
        return shared_from_this();
    }
    double transitionDuration(TransitionContext& ctx) override { return ctx.isAnimated() ? kFadeDuration : 0; }
    void animateTransition(TransitionContext& ctx) override {
        TransitionContext* c = &ctx;  // alive until completed
        if (presenting_) {
            auto v = ctx.toView();
            auto container = ctx.containerView();
            // Fills the container and follows its size, so the backdrop always covers the
            // presenter.
            v->setFrame(container->bounds());
            v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
            container->addSubview(v);
            if (!ctx.isAnimated()) {
                c->completeTransition(true);
                return;
            }
            // Alpha is set to 0 outside any animation, so the fade starts from transparent.
            View::performWithoutAnimation([&] { v->setAlpha(0); });
            View::animate(kFadeDuration, [v] { v->setAlpha(1); }, [c](bool) { c->completeTransition(true); });
            return;
        }
        auto v = ctx.fromView();
        // Restores alpha to 1 after removal, so a view that is presented again is not invisible,
        // and only then reports completion.
        auto finish = [c, v](bool) {
            v->removeFromSuperview();
            View::performWithoutAnimation([&] { v->setAlpha(1); });
            c->completeTransition(true);
        };
        if (!ctx.isAnimated()) {
            finish(true);
            return;
        }
        View::animate(kFadeDuration, [v] { v->setAlpha(0); }, finish);
    }

private:
    bool presenting_ = false;
};

// The dimmed full-window view that holds the card; a tap beside an action sheet's card cancels it.
class AlertController::BackdropView : public View {
public:
    using View::View;
    std::string className() const override { return "AlertBackdropView"; }
    void layoutSubviews() override {
        // The controller places the card because only it knows the actions, the traits and the
        // anchor.
        if (auto* a = dynamic_cast<AlertController*>(viewController())) a->layoutCard();
    }
    // A tap counts only when the touch both begins and ends outside the card; a touch that starts
    // on the card and is released outside does nothing.
    void touchesBegan(const Touch& t) override { began_ = outsideCard(t); }
    void touchesCancelled(const Touch&) override { began_ = false; }
    void touchesEnded(const Touch& t) override {
        bool tapped = began_ && outsideCard(t);
        began_ = false;
        if (auto* a = dynamic_cast<AlertController*>(viewController()); a && tapped) a->tapOutside();
    }

private:
    bool outsideCard(const Touch& t) const {
        auto* a = dynamic_cast<AlertController*>(viewController());
        // With no card yet, every touch counts as inside, so nothing cancels before loadView.
        return a && a->card_ && !a->card_->frame().contains(t.locationIn(this));
    }
    bool began_ = false;
};

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style), transition_(std::make_shared<Transition>()) {
    // Only the stored title is set here; loadView gives the labels their text from title().
    ViewController::setTitle(title);
    setModalPresentationStyle(ModalPresentationStyle::Custom);
    setTransitioningDelegate(transition_);
}

AlertController::~AlertController() = default;

void AlertController::setTitle(const std::string& t) {
    ViewController::setTitle(t);
    if (titleLabel_) titleLabel_->setText(t);
    if (auto* v = viewIfLoaded()) v->setNeedsLayout();
}

void AlertController::setMessage(const std::string& m) {
    message_ = m;
    if (messageLabel_) messageLabel_->setText(m);
    if (auto* v = viewIfLoaded()) v->setNeedsLayout();
}

void AlertController::addAction(const std::shared_ptr<AlertAction>& action) {
    // Null actions are ignored. Once the view exists the buttons are rebuilt, so an action added
    // late still appears.
    if (!action) return;
    actions_.push_back(action);
    if (isViewLoaded()) rebuildButtons();
}

void AlertController::addTextField(const std::function<void(TextField&)>& configure) {
    auto field = std::make_shared<TextField>();
    addTextField(field);
    // configure runs after the default styling, so its settings override that styling.
    if (configure) configure(*field);
}

void AlertController::addTextField(const std::shared_ptr<TextField>& field) {
    if (!field) return;
    // Text fields belong to alerts only; on a sheet the field is logged and dropped.
    if (style_ != AlertControllerStyle::Alert) {
        logLine("Text fields can only be added to an alert");
        return;
    }
    field->setBorderStyle(TextBorderStyle::None);
    field->setBackgroundColor(Color::whiteLevel(0.08));
    field->setCornerRadius(5);
    field->setFont(Font::system(15));
    field->setTextColor(Color::white());
    field->setPlaceholderColor(Color::whiteLevel(0.5));
    field->setKeyboardAppearance(KeyboardAppearance::Dark);
    textFields_.push_back(field);
    // When the card already exists the field is added live and the backdrop is laid out again;
    // otherwise loadView adds it.
    if (card_) {
        card_->addSubview(field);
        card_->superview()->setNeedsLayout();
    }
}

std::vector<std::string> AlertController::buttonTitles() const {
    std::vector<std::string> out;
    for (auto& a : actions_) out.push_back(a->title());
    return out;
}

std::optional<size_t> AlertController::cancelIndex() const {
    // Only the first cancel-style action is treated as the cancel; any later ones are placed like
    // the other actions.
    for (size_t i = 0; i < actions_.size(); ++i)
        if (actions_[i]->style() == AlertAction::Style::Cancel) return i;
    return std::nullopt;
}

std::vector<size_t> AlertController::displayOrder() const {
    // An alert with actions [OK, Cancel] shows Cancel then OK, side by side; a sheet with [Cancel,
    // A, B] shows A, B, Cancel.
    std::vector<size_t> order;
    auto cancel = cancelIndex();
    bool sideBySide = style_ == AlertControllerStyle::Alert && actions_.size() == 2;
    if (cancel && sideBySide) order.push_back(*cancel);
    for (size_t i = 0; i < actions_.size(); ++i)
        if (i != cancel) order.push_back(i);
    if (cancel && !sideBySide) order.push_back(*cancel);
    return order;
}

Button* AlertController::buttonForAction(size_t index) const {
    // Out of range, or before the buttons are built, this gives null.
    return index < buttons_.size() ? buttons_[index].get() : nullptr;
}

void AlertController::loadView() {
    auto v = std::make_shared<BackdropView>(Screen::main().bounds());
    v->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    // Alerts dim the presenter more than sheets do (0.4 against 0.25); the transition later sizes
    // the view to its container.
    v->setBackgroundColor(Color::black().withAlpha(style_ == AlertControllerStyle::Alert ? 0.4 : 0.25));
    setView(v);
    card_ = std::make_shared<View>();
    card_->setBackgroundColor(Color::whiteLevel(0.16, 0.98));
    card_->setCornerRadius(12);
    card_->setClipsToBounds(true);
    textScroll_ = std::make_shared<ScrollView>();
    textScroll_->setBounces(false);
    card_->addSubview(textScroll_);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font::boldSystem(17));
    messageLabel_ = std::make_shared<Label>();
    messageLabel_->setFont(Font::system(13));
    for (auto& [label, color] : {std::pair{titleLabel_, Color::white()}, std::pair{messageLabel_, Color::whiteLevel(0.85)}}) {
        label->setTextColor(color);
        label->setTextAlignment(TextAlignment::Center);
        label->setNumberOfLines(0);
        label->setLineBreakMode(LineBreakMode::WordWrap);
        textScroll_->addSubview(label);
    }
    titleLabel_->setText(title());
    messageLabel_->setText(message_);
    for (auto& f : textFields_) card_->addSubview(f);
    v->addSubview(card_);
    rebuildButtons();
    auto& r = registry();
    std::erase_if(r, [](const auto& w) { return w.expired(); });
    // Registered only at load, so an alert whose view has never loaded is never found by keyAlert
    // or visibleAlerts.
    r.push_back(std::static_pointer_cast<AlertController>(shared_from_this()));
}

void AlertController::rebuildButtons() {
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    // Buttons hold the controller weakly and by action index, so they do not keep it alive or act
    // after it has gone; the index is the action's index, not its place on screen.
    std::weak_ptr<ViewController> weak = weak_from_this();
    for (size_t i = 0; i < actions_.size(); ++i) {
        const auto& action = *actions_[i];
        auto b = Button::create(Button::Type::Custom);
        b->setTitle(action.title());
        b->setFont(action.style() == AlertAction::Style::Cancel ? Font::boldSystem(17) : Font::system(17));
        Color c = action.style() == AlertAction::Style::Destructive ? kDestructiveColor : kActionColor;
        b->setTitleColor(c);
        b->setTitleColor(c.withAlpha(0.4), ControlStateHighlighted);
        b->setTitleColor(Color::whiteLevel(0.5, 0.6), ControlStateDisabled);
        b->setEnabled(action.isEnabled());
        b->addAction(ControlEventTouchUpInside, [weak, i](Control&) {
            if (auto self = weak.lock()) static_cast<AlertController&>(*self).pressAction(i);
        });
        card_->addSubview(b);
        buttons_.push_back(b);
    }
    if (auto* v = viewIfLoaded()) v->setNeedsLayout();
}

void AlertController::layoutCard() {
    View* v = viewIfLoaded();
    if (!v || !card_) return;
    Rect b = v->bounds();
    bool sheet = style_ == AlertControllerStyle::ActionSheet;
    bool compact = traitCollection().horizontalSizeClass == UserInterfaceSizeClass::Compact;
    // A compact-width sheet spans the window less 8 points on each side (375 wide gives 359); a
    // regular-width sheet is capped at kSheetWidth, and an alert at kAlertWidth with 10 points on
    // each side.
    double w = sheet ? (compact ? b.width() - 16 : std::min(kSheetWidth, b.width() - 16))
                     : std::min(kAlertWidth, b.width() - 20);
    double inner = w - 2 * kPadding;
    double y = 0;
    bool hasTitle = !title().empty(), hasMessage = !message_.empty();
    auto placeLabel = [&](Label& l, bool shown) {
        l.setHidden(!shown);
        if (!shown) return;
        // Height is measured at the inner width with word wrap and rounded up to whole points.
        double h = std::ceil(l.font().measure(l.text(), inner, 0, LineBreakMode::WordWrap).height);
        l.setFrame({kPadding, y, inner, h});
        y += h;
    };
    // There are 18 points above and below the text, and 4 between title and message, only when
    // some text is present.
    if (hasTitle || hasMessage) y = 18;
    placeLabel(*titleLabel_, hasTitle);
    if (hasTitle && hasMessage) y += 4;
    placeLabel(*messageLabel_, hasMessage);
    if (hasTitle || hasMessage) y += 18;
    // The whole height of the text block; this is the only part that may scroll away.
    const double textHeight = y;
    for (auto& f : textFields_) {
        f->setFrame({kPadding, y, inner, kFieldHeight});
        y += kFieldHeight + 8;
    }
    if (!textFields_.empty()) y += 8;

    // Separators are rebuilt on each pass, so a change in the number of actions leaves no stale
    // lines.
    for (auto& s : separators_) s->removeFromSuperview();
    separators_.clear();
    const auto order = displayOrder();
    auto separator = [&](const Rect& r) {
        auto s = std::make_shared<View>(r);
        s->setBackgroundColor(kSeparatorColor);
        s->setUserInteractionEnabled(false);
        card_->addSubview(s);
        separators_.push_back(s);
    };
    if (!sheet && order.size() == 2) {
        separator({0, y, w, 1});
        y += 1;
        // For w 270, half is 135: the left button is 135 wide, the line sits at 135 and the right
        // button starts at 136 with width 134.
        double half = std::floor(w / 2);
        buttons_[order[0]]->setFrame({0, y, half, kButtonHeight});
        separator({half, y, 1, kButtonHeight});
        buttons_[order[1]]->setFrame({half + 1, y, w - half - 1, kButtonHeight});
        y += kButtonHeight;
    } else {
        for (size_t idx : order) {
            // There is no line above the first button when nothing lies above it (y is still 0).
            if (y > 0) {
                separator({0, y, w, 1});
                y += 1;
            }
            buttons_[idx]->setFrame({0, y, w, kButtonHeight});
            y += kButtonHeight;
        }
    }
    // The text shows whole when the card fits the window; else it scrolls and what
    // lies below it moves up, so the fields and buttons stay inside the window.
    const double cut = std::clamp(y - (b.height() - 2 * kWindowMargin), 0.0, textHeight);
    // When the content is 100 points taller than the room between the margins, 100 is taken from
    // the text view; the cut is never more than the text height, so fields and buttons alone can
    // still be taller than the window.
    if (cut > 0) {
        for (auto& f : textFields_) f->setFrame(f->frame().offset(0, -cut));
        for (auto& s : separators_) s->setFrame(s->frame().offset(0, -cut));
        for (auto& bt : buttons_) bt->setFrame(bt->frame().offset(0, -cut));
    }
    textScroll_->setFrame({0, 0, w, textHeight - cut});
    textScroll_->setContentSize({w, textHeight});
    // Keeps the user's scroll position, limited to the new range.
    textScroll_->setContentOffset({0, std::clamp(textScroll_->contentOffset().y, 0.0, cut)});
    double h = y - cut;

    Rect frame{roundHalfAway((b.width() - w) / 2), roundHalfAway((b.height() - h) / 2), w, h};
    if (sheet) {
        std::optional<Rect> anchor;
        if (!compact) {
            // The anchor is used only when its view is in this window; otherwise, like in compact
            // width, the sheet sits at the bottom.
            if (auto src = popoverSourceView(); src && src->window() == v->window()) {
                anchor = src->convertRectTo(popoverSourceRect(), v);
            } else if (auto item = popoverBarButtonItem()) {
                if (auto iv = item->displayView(); iv && iv->window() == v->window())
                    anchor = iv->convertRectTo(iv->bounds(), v);
            }
        }
        if (anchor) {
            // Beside the source, like a popover: below it when there is room, else above.
            double x = std::clamp(anchor->midX() - w / 2, 8.0, std::max(8.0, b.width() - w - 8));
            double top = anchor->maxY() + 8;
            // With the anchor's maxY at 500, h 300 and a height of 700, top would be 508 and 808
            // exceeds 692, so the card goes above: max(8, minY - 308).
            if (top + h > b.height() - 8) top = std::max(8.0, anchor->minY() - 8 - h);
            frame = {roundHalfAway(x), roundHalfAway(top), w, h};
        } else {
            // Without an anchor, the sheet is centred and 8 points above the bottom edge.
            frame = {roundHalfAway((b.width() - w) / 2), b.height() - h - 8, w, h};
        }
    }
    card_->setFrame(frame);
}

bool AlertController::pressAction(size_t index) {
    // Refuses an index out of range, a disabled action and any press after a choice, so a double
    // tap acts once.
    if (index >= actions_.size() || !actions_[index]->isEnabled() || chosen_) return false;
    if (onChoose) {
        // Copied before the call, so the callback can replace or clear onChoose while it runs.
        auto f = onChoose;
        f(index);
    }
    closeChoosing(index, true);
    return true;
}

bool AlertController::pressButton(const std::string& title) {
    for (size_t i = 0; i < actions_.size(); ++i)
        if (actions_[i]->title() == title) return pressAction(i);
    return false;
}

void AlertController::closeChoosing(std::optional<size_t> index, bool animated) {
    // closed_ also blocks, since it is set when the alert left without a choice.
    if (chosen_ || closed_) return;
    chosen_ = true;
    // The keyboard goes with the alert; the handler still reads the texts.
    for (auto& f : textFields_)
        if (f->isFirstResponder()) f->resignFirstResponder();
    // finish holds a strong pointer, so the controller lives through the dismissal even if every
    // other owner drops it.
    auto self = std::static_pointer_cast<AlertController>(shared_from_this());
    auto finish = [self, index] {
        self->closed_ = true;
        self->releaseOwnWindow();
        // The action's handler runs only after the dismissal has finished and any own window has
        // been hidden.
        if (index && *index < self->actions_.size()) self->actions_[*index]->callHandler();
        if (self->onDismissed) {
            auto f = self->onDismissed;
            f(index);
        }
    };
    // When the alert is not presented, or is already being dismissed, finish runs at once.
    if (presentingViewController() && !isBeingDismissed()) dismiss(animated, finish);
    else finish();
}

bool AlertController::pressCancel() {
    auto cancel = cancelIndex();
    return cancel && pressAction(*cancel);
}

void AlertController::tapOutside() {
    if (style_ != AlertControllerStyle::ActionSheet || chosen_) return;
    // Only sheets react; a sheet without a cancel action ignores taps outside.
    if (auto cancel = cancelIndex()) pressAction(*cancel);
}

void AlertController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The alert is stamped again at each appearance, so one shown again moves to the front.
    order_ = nextOrder();
}

void AlertController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The first field takes the keyboard after the alert appears, unless a choice has already been
    // made.
    if (!textFields_.empty() && !chosen_) textFields_.front()->becomeFirstResponder();
}

void AlertController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (!chosen_ && !closed_) {
        // Taken away without a choice (its presenter went).
        closed_ = true;
        chosen_ = true;
        releaseOwnWindow();
        if (onDismissed) {
            auto f = onDismissed;
            f(std::nullopt);
        }
    }
}

// The frontmost alert that is presented, not closed and in a visible window. Unlike visibleAlerts,
// it still counts an alert that has been chosen but is still closing.
std::shared_ptr<AlertController> AlertController::keyAlert() {
    std::shared_ptr<AlertController> front;
    for (auto& w : registry()) {
        auto a = w.lock();
        if (!a || a->closed_ || !a->presentingViewController()) continue;
        Window* win = a->window();
        if (!win || win->isHidden()) continue;
        if (!front || a->order_ > front->order_) front = a;
    }
    return front;
}

bool AlertController::handleKey(const KeyEvent& e) {
    const bool plain = !e.control && !e.alt && !e.shift;
    if (e.key == "Return" && plain) {
        for (size_t i = 0; i < actions_.size(); ++i)
            if (preferred_ ? actions_[i] == preferred_ : actions_.size() == 1) return pressAction(i);
        return false;
    }
    // Escape presses the cancel action, and gives false when there is none.
    if (e.key == "Escape" && plain) return pressCancel();
    // Typing reaches the alert's own field, never a view under the alert.
    auto* field = dynamic_cast<View*>(Responder::firstResponder());
    // Keys reach the first responder only when it lies inside this alert's view.
    if (!chosen_ && field && isViewLoaded() && field->isDescendantOf(view().get())) return field->keyDown(e);
    return false;
}

std::vector<std::shared_ptr<AlertController>> AlertController::visibleAlerts() {
    std::vector<std::shared_ptr<AlertController>> out;
    for (auto& w : registry()) {
        auto a = w.lock();
        if (!a || a->chosen_ || a->isBeingDismissed() || !a->presentingViewController()) continue;
        Window* win = a->window();
        if (!win || win->isHidden()) continue;
        out.push_back(a);
    }
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x->order_ > y->order_; });
    return out;
}

ViewController* AlertController::presenterForAlerts(Window* preferred) {
    // The window is the preferred one, then the key window, then the last usable entry of
    // windows().
    Window* w = usableWindow(preferred) ? preferred : nullptr;
    if (!w && usableWindow(Application::shared().keyWindow())) w = Application::shared().keyWindow();
    if (!w) {
        auto ws = Application::shared().windows();
        for (auto it = ws.rbegin(); it != ws.rend() && !w; ++it)
            if (usableWindow(*it)) w = *it;
    }
    if (!w) return nullptr;
    ViewController* p = w->rootViewController();
    // Walks up to the topmost presented controller, stopping before one that is being dismissed.
    while (ViewController* next = p->presentedViewController()) {
        if (next->isBeingDismissed()) break;
        p = next;
    }
    return p;
}

void AlertController::showFromTop(Window* preferred, bool animated) {
    ViewController* p = presenterForAlerts(preferred);
    if (!p) {
        logLine("No window to show the alert \"" + title() + "\" in");
        // With no window, the alert closes as if taken away without a button, so onDismissed still
        // fires with no index.
        closeChoosing(std::nullopt, false);
        return;
    }
    auto self = std::static_pointer_cast<AlertController>(shared_from_this());
    // The walk stopped below a controller that is leaving, so the show is retried every 0.05 s
    // until it has gone; the window is held weakly so the retry does not keep it alive.
    if (p->presentedViewController()) {
        // A presentation there is going away: show once it has.
        std::weak_ptr<View> weakWindow = preferred ? preferred->sharedFromThisView() : nullptr;
        RunLoop::main().after(0.05, [self, weakWindow, animated] {
            auto w = weakWindow.lock();
            self->showFromTop(w ? static_cast<Window*>(w.get()) : nullptr, animated);
        });
        return;
    }
    p->present(self, animated);
}

void AlertController::presentInOwnWindow(bool animated) {
    // A separate full-screen window at alert level, with an empty root controller to present from;
    // ownWindow_ holds it until the alert closes.
    auto w = std::make_shared<Window>(Screen::main().bounds());
    w->setWindowLevel(Window::kLevelAlert);
    auto holder = std::make_shared<ViewController>();
    w->setRootViewController(holder);
    w->makeKeyAndVisible();
    ownWindow_ = w;
    holder->present(std::static_pointer_cast<AlertController>(shared_from_this()), animated);
}

void AlertController::releaseOwnWindow() {
    if (!ownWindow_) return;
    // Moving out of ownWindow_ empties it, so a second call does nothing.
    auto w = std::move(ownWindow_);
    w->setHidden(true);
    // The window goes once the calls that are closing the alert in it have returned.
    RunLoop::main().post([w] {});
}

}  // namespace sb
