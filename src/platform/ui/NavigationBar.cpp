/*
 * NavigationBar resolves its look in layers: the standard appearance over the plain properties,
 * and those over built-in defaults. It rebuilds its contents in layoutSubviews from the weakly
 * held top and below controllers. Left items run from the left margin, after the back button when
 * one shows, and right items run inward from the right margin. The title label or title view then
 * takes the gap between them, centred on the bar when it fits. Style setters only mark layout and
 * display dirty, so their effect appears at the next layout pass.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/graphics/Context.h"
#include "platform/ui/ViewController.h"

namespace sb {

namespace {

std::string backTitleOf(const ViewController& below) {
    const NavigationItem& item = below.navigationItem();
    // A back item with a non-empty title wins; otherwise the controller's own title is used,
    // falling back to "Back" when that is empty.
    if (item.backBarButtonItem && !item.backBarButtonItem->title().empty()) return item.backBarButtonItem->title();
    return item.title.empty() ? "Back" : item.title;
}

template <class T>
std::optional<T> firstSet(const std::optional<T>& a, const std::optional<T>& b) {
    // Returns the first engaged optional, so appearance values override plain attributes one field
    // at a time.
    return a ? a : b;
}

}  // namespace

NavigationBar::NavigationBar(const Rect& frame)
    : View(frame), titleLabel_(std::make_shared<Label>()), items_(*this) {
    setOpaque(true);
    setClipsToBounds(true);
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setLineBreakMode(LineBreakMode::TruncateTail);
    titleLabel_->setAutoresizingMask(AutoresizingNone);
    addSubview(titleLabel_);
}

void NavigationBar::setControllers(const std::shared_ptr<ViewController>& top,
                                   const std::shared_ptr<ViewController>& below) {
    top_ = top;
    below_ = below;
    setNeedsLayout();
}

void NavigationBar::styleChanged() {
    setNeedsLayout();
    setNeedsDisplay();
}

void NavigationBar::setBarStyle(BarStyle s) {
    barStyle_ = s;
    styleChanged();
}

void NavigationBar::setBarTintColor(std::optional<Color> c) {
    barTint_ = c;
    styleChanged();
}

void NavigationBar::setTranslucent(bool t) {
    translucent_ = t;
    styleChanged();
}

void NavigationBar::setTitleTextAttributes(const TextAttributes& a) {
    titleAttributes_ = a;
    styleChanged();
}

void NavigationBar::setButtonTextAttributes(const TextAttributes& a) {
    buttonAttributes_ = a;
    styleChanged();
}

void NavigationBar::setStandardAppearance(std::optional<NavigationBarAppearance> a) {
    standard_ = std::move(a);
    styleChanged();
}

Color NavigationBar::effectiveBackgroundColor() const {
    std::optional<Color> c;
    bool opaque = !translucent_;
    if (standard_) {
        c = standard_->backgroundColor;
        // With a standard appearance set, its opaqueBackground replaces the translucent flag
        // entirely.
        opaque = standard_->opaqueBackground;
    }
    if (!c) c = barTint_;
    // With neither an appearance colour nor a tint, the bar style picks a near-black or near-white
    // default.
    if (!c) c = barStyle_ == BarStyle::Black ? Color::whiteLevel(0.11) : Color::whiteLevel(0.97);
    // Opacity forces full alpha on whichever colour was chosen, including a tint.
    if (opaque) c->a = 1;
    return *c;
}

Font NavigationBar::effectiveTitleFont() const {
    std::optional<Font> f = standard_ ? standard_->titleTextAttributes.font : std::nullopt;
    return firstSet(f, titleAttributes_.font).value_or(Font::boldSystem(17));
}

Color NavigationBar::effectiveTitleColor() const {
    std::optional<Color> c = standard_ ? standard_->titleTextAttributes.color : std::nullopt;
    return firstSet(c, titleAttributes_.color).value_or(barStyle_ == BarStyle::Black ? Color::white() : Color::black());
}

TextAttributes NavigationBar::effectiveButtonAttributes() const {
    TextAttributes a = buttonAttributes_;
    if (standard_) {
        a.font = firstSet(standard_->buttonTextAttributes.font, a.font);
        a.color = firstSet(standard_->buttonTextAttributes.color, a.color);
    }
    return a;
}

void NavigationBar::layoutSubviews() {
    auto top = top_.lock();
    auto below = below_.lock();
    Rect b = bounds();
    double height = b.height();
    const NavigationItem* item = top ? &std::as_const(*top).navigationItem() : nullptr;
    BarButtonItems left, right;
    if (item) {
        left = item->leftBarButtonItems;
        right = item->rightBarButtonItems;
    }
    BarButtonItems all = left;
    all.insert(all.end(), right.begin(), right.end());
    // Views for items that are on neither side any more are dropped, so only current items keep
    // their views.
    items_.retainOnly(all);

    TextAttributes plain = effectiveButtonAttributes();
    TextAttributes done = standard_ ? standard_->doneButtonTextAttributes : TextAttributes{};
    Color tint = tintColor();
    // Centres each view vertically, with its height clamped to the bar, and adds it to the bar the
    // first time it is placed.
    auto place = [&](const std::shared_ptr<View>& v, double x) {
        Rect f = v->frame();
        double h = std::min(f.height(), height);
        v->setFrame({x, roundHalfAway((height - h) / 2), f.width(), h});
        if (v->superview() != this) addSubview(v);
    };

    double x = kMargin;
    // A back button appears only when a controller lies below and the top does not hide it. The
    // top must also have no left items, or ask for them to supplement the back button.
    if (item && (left.empty() || item->leftItemsSupplementBackButton) && below && !item->hidesBackButton) {
        if (!backButton_) {
            backButton_ = Button::create(Button::Type::Custom);
            backButton_->addAction(ControlEventTouchUpInside, [this](Control&) {
                if (onBack) {
                    // onBack is copied before the call, so the callback can reassign or clear
                    // onBack without destroying the function that is running.
                    auto fn = onBack;
                    fn();
                }
            });
        }
        Color c = plain.color.value_or(tint);
        backButton_->setTitle("\u2039 " + backTitleOf(*below));
        backButton_->setFont(plain.font.value_or(Font::system(17)));
        backButton_->setTitleColor(c);
        backButton_->setTitleColor(c.withAlpha(c.a * 0.3), ControlStateHighlighted);
        Size s = backButton_->intrinsicContentSize();
        // The button is at least 30 points high, with padding on both sides; place then shrinks it
        // to the bar height if it is taller.
        backButton_->setFrame({0, 0, s.width + 2 * BarItemViews::kButtonPadding, std::max(s.height, 30.0)});
        place(backButton_, x);
        x += backButton_->frame().width() + kMargin;
    } else if (backButton_) {
        backButton_->removeFromSuperview();
        backButton_.reset();
    }
    for (auto& i : left) {
        auto v = items_.viewFor(i, plain, done, tint);
        if (!v) {
            // An item with no view still reserves its own width, so spacers push later items
            // along; a null item adds nothing.
            x += i ? i->width() : 0;
            continue;
        }
        place(v, x);
        x += BarItemViews::widthOf(*i, v.get()) + kMargin;
    }
    double rx = b.width() - kMargin;
    for (auto& i : right) {
        auto v = items_.viewFor(i, plain, done, tint);
        if (!v) {
            rx -= i ? i->width() : 0;
            continue;
        }
        // Right items go from right to left: the cursor moves left by the item's width before
        // placing it, then by the margin.
        rx -= BarItemViews::widthOf(*i, v.get());
        place(v, rx);
        rx -= kMargin;
    }

    // The title stands in the middle of the bar, moved aside only as far as the items need.
    double availLeft = std::max(x, kMargin), availRight = std::max(availLeft, rx);
    double avail = availRight - availLeft;
    auto tv = item ? item->titleView : nullptr;
    // A previous title view that the item no longer names is taken out before the new one is
    // recorded.
    if (titleView_ && titleView_ != tv && titleView_->superview() == this) titleView_->removeFromSuperview();
    titleView_ = tv;
    if (tv) {
        titleLabel_->setHidden(true);
        unsigned mask = tv->autoresizingMask();
        Rect f = tv->frame();
        bool flexW = mask & AutoresizingFlexibleWidth, flexH = mask & AutoresizingFlexibleHeight;
        double w = flexW ? avail : std::min(f.width(), avail);
        double h = flexH ? height : std::min(f.height(), height);
        // Flexible-width views fill the gap; others are centred on the whole bar and then clamped
        // into the gap. For a bar 320 wide and a view 100 wide, centring gives 110. A gap from 60
        // to 250 keeps 110, while a gap from 150 to 310 pushes it to 150.
        double tx = flexW ? availLeft : std::clamp(roundHalfAway((b.width() - w) / 2), availLeft, availRight - w);
        tv->setFrame({tx, roundHalfAway((height - h) / 2), w, h});
        // Inserting at index 0 puts the title view beneath the buttons.
        if (tv->superview() != this) insertSubview(tv, 0);
    } else {
        titleLabel_->setHidden(false);
        titleLabel_->setText(item ? item->title : "");
        titleLabel_->setFont(effectiveTitleFont());
        titleLabel_->setTextColor(effectiveTitleColor());
        // The label takes the measured title width, capped at the gap, so the title is truncated
        // only when the gap is too narrow.
        double w = std::min(std::ceil(titleLabel_->font().measure(titleLabel_->text()).width), avail);
        double tx = std::clamp(roundHalfAway((b.width() - w) / 2), availLeft, availRight - w);
        titleLabel_->setFrame({tx, 0, w, height});
    }
}

void NavigationBar::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    ctx.setFillColor(effectiveBackgroundColor());
    ctx.fillRect(b);
    // A hairline under the bar.
    ctx.setFillColor(Color::black().withAlpha(0.3));
    ctx.fillRect({0, b.height() - 1, b.width(), 1});
}

}  // namespace sb
