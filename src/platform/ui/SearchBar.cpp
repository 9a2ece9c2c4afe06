/*
 * Builds the search bar from a text field and a Cancel button, lays them out, and paints the bar's
 * fill and the field's rounded backing. A private FieldDelegate, owned by the bar and set as the
 * field's delegate, forwards the field's editing callbacks to the bar's weakly held delegate.
 * Action closures on the field and the button forward text edits and Cancel taps. showsCancel_ is
 * read by both rect functions, so toggling it makes the field shrink and the button come in from
 * the right edge. The destructor detaches the delegate and the closures, because they refer back
 * to the bar.
 */
#include "platform/ui/SearchBar.h"

#include <algorithm>
#include <cmath>

namespace sb {

namespace {

// Used for both the field and the Cancel button; searchFieldRect lowers it to the bar's height
// when the bar is shorter.
constexpr double kFieldHeight = 36;
constexpr double kMargin = 8;

// The magnifier at the start of the field.
class MagnifierGlyph : public View {
public:
    // The glyph stands 8 points into the field.
    MagnifierGlyph() : View(Rect{0, 0, 26, 18}) {
        // Not opaque and not interactive, so the field's backing shows through and touches reach
        // the field.
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    std::string className() const override { return "SearchGlyph"; }
    void setColor(const Color& c) {
        color_ = c;
        setNeedsDisplay();
    }
    void draw(Context& ctx, const Rect&) override {
        ctx.save();
        ctx.setStrokeColor(color_);
        ctx.setLineWidth(1.8);
        // The ring spans x 10 to 20 and y 2 to 12, so the handle starts near its lower right at
        // (19, 11) and ends inside the 26 by 18 frame.
        ctx.strokeEllipse({10, 2, 10, 10});
        ctx.setLineCap(LineCap::Round);
        ctx.beginPath();
        ctx.moveTo(19, 11);
        ctx.lineTo(24, 16);
        ctx.strokePath();
        ctx.restore();
    }

private:
    Color color_ = Color::whiteLevel(0.56);
};

}  // namespace

// Turns the field's editing into the bar's delegate calls.
class SearchBar::FieldDelegate : public TextFieldDelegate {
public:
    // Holds the bar by reference; the bar's destructor clears the field's delegate so this is not
    // called after the bar is gone.
    explicit FieldDelegate(SearchBar& bar) : bar_(bar) {}
    // With no delegate, editing may always begin; otherwise the delegate decides. The end-editing
    // check works the same way.
    bool textFieldShouldBeginEditing(TextField&) override {
        auto d = bar_.delegate();
        return !d || d->searchBarShouldBeginEditing(bar_);
    }
    void textFieldDidBeginEditing(TextField&) override {
        if (auto d = bar_.delegate()) d->searchBarTextDidBeginEditing(bar_);
    }
    bool textFieldShouldEndEditing(TextField&) override {
        auto d = bar_.delegate();
        return !d || d->searchBarShouldEndEditing(bar_);
    }
    void textFieldDidEndEditing(TextField&) override {
        if (auto d = bar_.delegate()) d->searchBarTextDidEndEditing(bar_);
    }
    // Answers false whether or not a delegate is set; the search call is the only thing return
    // does here.
    bool textFieldShouldReturn(TextField&) override {
        if (auto d = bar_.delegate()) d->searchBarSearchButtonClicked(bar_);
        return false;
    }

private:
    SearchBar& bar_;
};

// An empty frame gets height 44 and keeps its width if positive, else 320: {0,0,0,0} becomes
// {0,0,320,44} and {0,0,200,0} becomes {0,0,200,44}.
SearchBar::SearchBar(const Rect& frame)
    : View(frame.isEmpty() ? Rect{frame.origin, {frame.width() > 0 ? frame.width() : 320, kDefaultHeight}} : frame),
      field_(std::make_shared<TextField>()),
      cancel_(Button::create(Button::Type::System)) {
    // fieldDelegate_ keeps the forwarding delegate alive for as long as the bar lives.
    fieldDelegate_ = std::make_shared<FieldDelegate>(*this);
    field_->setDelegate(fieldDelegate_);
    field_->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field_->setReturnKeyType(ReturnKeyType::Search);
    field_->setPlaceholder("Search");
    field_->setLeftView(std::make_shared<MagnifierGlyph>());
    field_->setLeftViewMode(TextFieldViewMode::Always);
    field_->setAccessibilityLabel("Search");
    // Edits by the user (typing, deleting, the clear button) report the new text.
    field_->addAction(ControlEventEditingChanged, [this](Control&) {
        if (auto d = delegate()) d->searchBarTextDidChange(*this, field_->text());
    });
    addSubview(field_);
    cancel_->setTitle("Cancel");
    cancel_->setFont(Font::system(17));
    // A tap only tells the delegate; the bar neither hides the button nor ends editing by itself.
    cancel_->addAction(ControlEventTouchUpInside, [this](Control&) {
        if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
    });
    // Stays hidden until setShowsCancelButton(true); while not shown, cancelButtonRect also puts
    // it just past the right edge.
    cancel_->setHidden(true);
    addSubview(cancel_);
    applyStyle();
}

SearchBar::~SearchBar() {
    // The field may outlive the bar for a moment (a caller holding it): it must not call back.
    field_->setDelegate(nullptr);
    // These closures capture this, so they must go before the bar does; the field and the button
    // may be held elsewhere.
    field_->removeAllActions(ControlEventEditingChanged);
    cancel_->removeAllActions();
}

// Only a bare Escape counts, and only while the field is editing and Cancel is showing. It then
// stands in for a Cancel tap and is consumed, even when no delegate is set.
bool SearchBar::keyDown(const KeyEvent& e) {
    const bool plainEscape = e.key == "Escape" && !e.control && !e.alt && !e.shift;
    if (!plainEscape || !field_->isEditing() || !showsCancel_) return View::keyDown(e);
    if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
    return true;
}

void SearchBar::setShowsCancelButton(bool shows, bool animated) {
    if (shows == showsCancel_) return;
    showsCancel_ = shows;
    // Unhidden before the frames change, so the button is seen sliding in.
    if (shows) cancel_->setHidden(false);
    auto place = [this] {
        field_->setFrame(searchFieldRect());
        cancel_->setFrame(cancelButtonRect());
        cancel_->setAlpha(showsCancel_ ? 1 : 0);
    };
    // Animates only while the bar is in a window; otherwise the frames and alpha are set at once
    // with animations suppressed.
    if (animated && window()) {
        std::weak_ptr<View> weak = weak_from_this();
        // The button is hidden at the end only if showsCancel_ is still false then, so a show that
        // arrives mid-animation is not undone. The weak pointer keeps the closure from holding a
        // released bar alive.
        View::animate(0.25, place, [weak](bool) {
            auto bar = std::static_pointer_cast<SearchBar>(weak.lock());
            if (bar && !bar->showsCancel_) bar->cancel_->setHidden(true);
        });
    } else {
        View::performWithoutAnimation(place);
        cancel_->setHidden(!shows);
    }
    setNeedsLayout();
}

void SearchBar::setBarStyle(Style s) {
    barStyle_ = s;
    applyStyle();
}

void SearchBar::setBarTintColor(std::optional<Color> c) {
    barTint_ = c;
    setNeedsDisplay();
}

// The Cancel title follows the bar's tint.
void SearchBar::tintColorDidChange() { cancel_->setTitleColor(tintColor()); }

void SearchBar::applyStyle() {
    bool black = barStyle_ == Style::Black;
    field_->setTextColor(black ? Color::white() : Color::black());
    field_->setPlaceholderColor(black ? Color::whiteLevel(0.5) : Color::whiteLevel(0.56));
    setNeedsDisplay();
}

// Width is the button's fitting width rounded up, plus 4. For example, bounds 320 wide and a
// fitting width of 51.3 give w 56, with x 256 when shown and 320 when hidden.
Rect SearchBar::cancelButtonRect() const {
    Rect b = bounds();
    Size s = cancel_->sizeThatFits({});
    double w = std::ceil(s.width) + 4;
    double x = showsCancel_ ? b.maxX() - kMargin - w : b.maxX();
    return {x, b.midY() - kFieldHeight / 2, w, kFieldHeight};
}

// For example, 320 by 44 without Cancel gives {8, 4, 304, 36}; with the 56-wide button, right is
// 248 and the width is 240. The width never drops below 0, and the top is rounded to a whole
// point.
Rect SearchBar::searchFieldRect() const {
    Rect b = bounds();
    double right = showsCancel_ ? cancelButtonRect().x() - kMargin : b.maxX() - kMargin;
    double h = std::min(kFieldHeight, b.height());
    return {b.x() + kMargin, std::round(b.midY() - h / 2), std::max(0.0, right - b.x() - kMargin), h};
}

void SearchBar::layoutSubviews() {
    field_->setFrame(searchFieldRect());
    cancel_->setFrame(cancelButtonRect());
}

void SearchBar::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    bool black = barStyle_ == Style::Black;
    // A set barTint_ overrides the style's fill.
    Color fill = barTint_ ? *barTint_ : (black ? Color::black() : Color::rgba(0.79, 0.79, 0.81));
    ctx.setFillColor(fill);
    ctx.fillRect(b);
    // The field's rounded backing, a shade off the bar.
    Rect f = field_->presentationFrame();
    ctx.setFillColor(black ? Color::whiteLevel(1, 0.14) : Color::white());
    ctx.fillRoundedRect(f, 10);
}

}  // namespace sb
