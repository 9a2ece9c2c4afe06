/*
 * A single-line text input that draws its own text, caret, selection, border and clear button. A
 * TextBuffer holds the text and selection in bytes; keys and touches become buffer edits the
 * delegate can veto, and each change repaints and posts a notification and a control event. Secure
 * entry shows one bullet per character, so offsets are mapped between the real text and the bullet
 * string for hit-testing and caret placement. Geometry runs from textRect (bounds minus border
 * inset, left view and clear button) through alignOffset and scrollOffset to xOfIndex, which
 * caretRect, the selection fill and drawing all share.
 */
#include "platform/ui/TextField.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Pasteboard.h"

namespace sb {

namespace {

const Color kSystemTint = Color::rgba(0, 0.478, 1.0);
constexpr double kClearButtonSide = 19;
constexpr char kBullet[] = "\u2022";

// Counts character starts among the first bytes bytes (clamped to the size): for "aé", bytes 2
// gives 2 and bytes 3 also gives 2.
size_t characterCount(const std::string& s, size_t bytes) {
    size_t n = 0;
    for (size_t i = 0; i < std::min(bytes, s.size()); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
    return n;
}

// Byte offset where character number index (0-based) starts, or the size when index is past the
// last character: for "aé", index 1 gives 1 and index 2 gives 3.
size_t byteOfCharacter(const std::string& s, size_t index) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == index) return i;
    return s.size();
}

}  // namespace

TextField::TextField(const Rect& frame) : Control(frame) {
    setOpaque(false);
    setTintColor(kSystemTint);
}

TextField::~TextField() {
    // Calls the base Responder directly, skipping this class's override, which asks the delegate
    // and calls shared_from_this; a destructor can do neither.
    if (isFirstResponder()) Responder::resignFirstResponder();
}

void TextField::setText(const std::string& text) {
    std::string t = text;
    // Newlines become spaces to keep the field on one line; insertText does the same for typed and
    // pasted text.
    std::replace(t.begin(), t.end(), '\n', ' ');
    buffer_.setText(t);
    setNeedsDisplay();
}

void TextField::setPlaceholder(const std::string& p) {
    placeholder_ = p;
    setNeedsDisplay();
}

void TextField::setFont(const Font& f) {
    font_ = f;
    setNeedsDisplay();
}

void TextField::setTextColor(const Color& c) {
    textColor_ = c;
    setNeedsDisplay();
}

void TextField::setPlaceholderColor(const Color& c) {
    placeholderColor_ = c;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle s) {
    borderStyle_ = s;
    setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode m) {
    clearButtonMode_ = m;
    setNeedsDisplay();
}

void TextField::setLeftView(std::shared_ptr<View> v) {
    // The old view is detached only if it is still this field's subview, so a view already moved
    // elsewhere stays where it is.
    if (leftView_ && leftView_->superview() == this) leftView_->removeFromSuperview();
    leftView_ = std::move(v);
    if (leftView_) addSubview(leftView_);
    setNeedsLayout();
}

void TextField::setLeftViewMode(TextFieldViewMode m) {
    leftViewMode_ = m;
    setNeedsLayout();
}

bool TextField::showsInMode(TextFieldViewMode m) const {
    switch (m) {
        case TextFieldViewMode::Always: return true;
        case TextFieldViewMode::WhileEditing: return editing_;
        case TextFieldViewMode::UnlessEditing: return !editing_;
        default: return false;
    }
}

bool TextField::isLeftViewVisible() const { return leftView_ && showsInMode(leftViewMode_); }

Rect TextField::leftViewRect() const {
    if (!leftView_) return {};
    Rect b = bounds();
    Size s = leftView_->bounds().size;
    double margin = borderStyle_ == TextBorderStyle::None ? 0 : 6;
    // The left view keeps its own size, is centered vertically, and sits 6 points from the left
    // edge unless the field is borderless.
    return {b.x() + margin, b.midY() - s.height / 2, s.width, s.height};
}

void TextField::layoutSubviews() {
    if (!leftView_) return;
    leftView_->setHidden(!isLeftViewVisible());
    leftView_->setFrame(leftViewRect());
}

void TextField::setSecureTextEntry(bool s) {
    traits_.secureTextEntry = s;
    setNeedsDisplay();
}

void TextField::setSelectedRange(TextRange r) {
    buffer_.setSelection(r);
    setNeedsDisplay();
}

void TextField::selectAll() {
    buffer_.selectAll();
    setNeedsDisplay();
}

// ---- editing ----

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !window()) return false;
    // Holds a strong reference so delegate code that drops the last other owner cannot destroy the
    // field mid-call; the other handlers take one for the same reason.
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this)) return false;
    Keyboard::HandOver handOver;
    return Control::becomeFirstResponder();
}

bool TextField::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textFieldShouldEndEditing(*this)) return false;
    return Control::resignFirstResponder();
}

void TextField::didBecomeFirstResponder() {
    auto self = shared_from_this();
    editing_ = true;
    setNeedsLayout();
    // Editing starts with either an empty text or the caret at the end; a selection from before is
    // not kept.
    if (clearsOnBeginEditing_) buffer_.setText("");
    else buffer_.moveToEnd();
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidBeginEditing(*this);
    NotificationCenter::defaultCenter().post(TextDidBeginEditingNotification, this);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    Keyboard::inputDidBegin();
}

void TextField::didResignFirstResponder() {
    auto self = weak_from_this().lock();  // null while the field is being destroyed
    editing_ = false;
    // Collapses any selection to a caret at its end, so no highlighted range is left once editing
    // stops.
    buffer_.setCaret(buffer_.caret());
    // While the field is being destroyed, weak_from_this gives null; only the keyboard is told,
    // and no delegate call, notification or control event reaches a half-destroyed field.
    if (!self) return Keyboard::inputDidEnd();
    setNeedsLayout();
    setNeedsDisplay();
    if (auto d = delegate()) d->textFieldDidEndEditing(*this);
    NotificationCenter::defaultCenter().post(TextDidEndEditingNotification, this);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
    Keyboard::inputDidEnd();
}

bool TextField::edit(TextRange range, const std::string& replacement) {
    auto self = shared_from_this();
    // A veto leaves the buffer unchanged, posts nothing and returns false.
    if (auto d = delegate(); d && !d->textFieldShouldChangeCharacters(*this, range, replacement)) return false;
    buffer_.replace(range, replacement);
    textChangedByUser();
    return true;
}

void TextField::textChangedByUser() {
    setNeedsDisplay();
    NotificationCenter::defaultCenter().post(TextDidChangeNotification, this);
    sendActionsForControlEvents(ControlEventEditingChanged);
}

void TextField::insertText(const std::string& text) {
    if (!editing_ || text.empty()) return;
    std::string t = text;
    std::replace(t.begin(), t.end(), '\n', ' ');
    // Replaces the selection, or inserts at the caret when the selection is empty.
    edit(buffer_.selection(), t);
}

void TextField::deleteBackward() {
    if (!editing_) return;
    TextRange r = buffer_.backwardDeletionRange();
    // At the start of the text the range is empty, so nothing is edited or announced.
    if (r.length > 0) edit(r, "");
}

void TextField::clear() {
    auto self = shared_from_this();
    // The delegate is asked before the empty check, so it is consulted even when there is nothing
    // to clear.
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this)) return;
    if (buffer_.text().empty()) return;
    buffer_.setText("");
    textChangedByUser();
}

bool TextField::keyDown(const KeyEvent& e) {
    if (!editing_) return Control::keyDown(e);
    auto self = shared_from_this();
    const std::string& k = e.key;
    if (k == "Backspace") {
        deleteBackward();
    } else if (k == "Delete") {
        TextRange r = buffer_.forwardDeletionRange();
        if (r.length > 0) edit(r, "");
    } else if (k == "Left") {
        buffer_.moveLeft(e.shift);
    } else if (k == "Right") {
        buffer_.moveRight(e.shift);
    } else if (k == "Home" || k == "Up") {
        // In a single-line field Up acts as Home, and Down below acts as End.
        buffer_.moveToStart(e.shift);
    } else if (k == "End" || k == "Down") {
        buffer_.moveToEnd(e.shift);
    } else if (k == "Return" || k == "Enter") {
        auto d = delegate();
        // A delegate returning false swallows Return: the key counts as handled and no actions are
        // sent.
        if (d && !d->textFieldShouldReturn(*this)) return true;
        sendActionsForControlEvents(ControlEventEditingDidEndOnExit | ControlEventPrimaryActionTriggered);
        // Only a field someone listens to for "end on exit" gives up the keyboard by itself.
        if (hasActions(ControlEventEditingDidEndOnExit)) resignFirstResponder();
    } else if (e.control && (k == "a" || k == "A")) {
        buffer_.selectAll();
    } else if (e.control && (k == "c" || k == "C" || k == "x" || k == "X")) {
        // Nothing is copied or cut when there is no selection or when the field hides its text.
        if (buffer_.hasSelection() && !traits_.secureTextEntry) {
            Pasteboard::general().setString(buffer_.selectedText());
            if (k == "x" || k == "X") edit(buffer_.selection(), "");
        }
    } else if (e.control && (k == "v" || k == "V")) {
        // Pasting goes through insertText, so newlines become spaces, the delegate can veto, and
        // nothing happens while not editing.
        if (auto s = Pasteboard::general().string()) insertText(*s);
    } else {
        // Unhandled keys go to Control; only keys handled above reach the repaint and the true
        // result below.
        return Control::keyDown(e);
    }
    setNeedsDisplay();
    return true;
}

// ---- touches ----

void TextField::touchesEnded(const Touch& t) {
    auto self = shared_from_this();
    // Read before Control::touchesEnded runs, so the check reflects the state the touch had while
    // down; a touch that never tracked or highlighted is ignored.
    bool began = isTracking() || isHighlighted();
    Point p = t.locationIn(this);
    Control::touchesEnded(t);
    if (!began || !isEnabled() || !bounds().contains(p)) return;
    // The clear button's hit area grows 6 points on each side, so the 19-point button accepts taps
    // in a 31-point square.
    if (isClearButtonVisible() && clearButtonRect().inset(-6, -6).contains(p)) {
        if (!editing_) becomeFirstResponder();
        clear();
        return;
    }
    if (!editing_ && !becomeFirstResponder()) return;
    // The caret goes where the finger lifted.
    std::string shown = shownText();
    // Converts to a position in the shown string by undoing the text rect's origin and the
    // alignment, and by adding back the horizontal scroll.
    double x = p.x - textRect().x() - alignOffset() + scrollOffset();
    size_t idx = font_.indexAtPoint(shown, {x, font_.lineHeight() / 2});
    // In secure mode idx indexes the bullet string, whose bullets are 3 bytes each; it is turned
    // into a character count and then a real byte offset: for "aé", shown idx 3 gives 1 character,
    // so byte 1.
    if (traits_.secureTextEntry) idx = byteOfCharacter(buffer_.text(), characterCount(shown, idx));
    buffer_.setCaret(idx);
    setNeedsDisplay();
}

// ---- geometry and drawing ----

bool TextField::isClearButtonVisible() const { return !buffer_.text().empty() && showsInMode(clearButtonMode_); }

Rect TextField::clearButtonRect() const {
    Rect b = bounds();
    double margin = borderStyle_ == TextBorderStyle::None ? 0 : 5;
    return {b.maxX() - margin - kClearButtonSide, b.midY() - kClearButtonSide / 2, kClearButtonSide,
            kClearButtonSide};
}

Rect TextField::textRect() const {
    Rect b = bounds();
    double inset = borderStyle_ == TextBorderStyle::None ? 0 : 7;
    double left = b.x() + inset;
    // The text starts 4 points right of a visible left view when that lies further right than the
    // border inset.
    if (isLeftViewVisible()) left = std::max(left, leftViewRect().maxX() + 4);
    double right = b.maxX() - inset;
    // Likewise the text ends 4 points before a visible clear button; the width is clamped so it
    // never goes negative.
    if (isClearButtonVisible()) right = std::min(right, clearButtonRect().x() - 4);
    return {left, b.y(), std::max(0.0, right - left), b.height()};
}

std::string TextField::shownText() const {
    if (!traits_.secureTextEntry) return buffer_.text();
    std::string s;
    for (size_t i = 0, n = characterCount(buffer_.text(), buffer_.text().size()); i < n; ++i) s += kBullet;
    return s;
}

size_t TextField::shownIndex(size_t byteOffset) const {
    if (!traits_.secureTextEntry) return byteOffset;
    // Each character is one 3-byte bullet in the shown string, so 2 characters map to byte 6.
    return characterCount(buffer_.text(), byteOffset) * (sizeof(kBullet) - 1);
}

double TextField::alignOffset() const {
    double width = textRect().width();
    double textWidth = font_.measure(shownText()).width;
    // Text as wide as the rect or wider is laid out from the left whatever the alignment, and
    // scrollOffset alone keeps the caret in view.
    if (textWidth >= width) return 0;
    if (alignment_ == TextAlignment::Center) return (width - textWidth) / 2;
    if (alignment_ == TextAlignment::Right) return width - textWidth;
    return 0;
}

double TextField::scrollOffset() const {
    if (!editing_) return 0;
    double x = font_.caretRect(shownText(), shownIndex(buffer_.caret())).x();
    // Scrolls only once the caret's x passes the width minus 2, and then by exactly the excess:
    // with width 100 and caret at 130 the offset is 32, putting the 2-point caret at 98..100.
    return std::max(0.0, x - (textRect().width() - 2));
}

double TextField::xOfIndex(size_t byteOffset) const {
    // Screen x is the text rect's origin plus the alignment shift, minus the scroll, plus the
    // caret's x within the shown string.
    return textRect().x() + alignOffset() - scrollOffset() + font_.caretRect(shownText(), shownIndex(byteOffset)).x();
}

Rect TextField::caretRect() const {
    Rect tr = textRect();
    double lh = font_.lineHeight();
    double y;
    switch (contentVerticalAlignment()) {
        case ContentVerticalAlignment::Top: y = tr.y(); break;
        case ContentVerticalAlignment::Bottom: y = tr.maxY() - lh; break;
        // Any other vertical alignment centers the line in the text rect.
        default: y = tr.midY() - lh / 2;
    }
    return {xOfIndex(buffer_.caret()), y, 2, lh};
}

void TextField::draw(Context& ctx, const Rect& rect) {
    Rect b = bounds();
    switch (borderStyle_) {
        case TextBorderStyle::RoundedRect:
            // The rounded style fills white only when no background color is set; the border is
            // stroked either way.
            if (!backgroundColor()) {
                ctx.setFillColor(Color::white());
                ctx.fillRoundedRect(b, 5);
            }
            ctx.setLineWidth(1);
            ctx.setStrokeColor(Color::whiteLevel(0.8));
            ctx.strokeRoundedRect(b.inset(0.5, 0.5), 5);
            break;
        case TextBorderStyle::Bezel:
            ctx.setLineWidth(1);
            ctx.setStrokeColor(Color::whiteLevel(0.5));
            ctx.strokeRect(b.inset(0.5, 0.5));
            break;
        case TextBorderStyle::Line:
            ctx.setLineWidth(1);
            ctx.setStrokeColor(Color::black());
            ctx.strokeRect(b.inset(0.5, 0.5));
            break;
        case TextBorderStyle::None: break;
    }

    Rect tr = textRect();
    Rect caret = caretRect();
    Color tint = tintColor();
    ctx.save();
    // Clipping keeps scrolled text, the selection fill and the caret inside textRect, off the
    // border, left view and clear button.
    ctx.clipToRect(tr);
    TextStyle style;
    style.font = font_;
    style.lineBreak = LineBreakMode::Clip;
    std::string shown = shownText();
    if (shown.empty()) {
        if (!placeholder_.empty()) {
            style.color = placeholderColor_;
            style.alignment = alignment_;
            style.lineBreak = LineBreakMode::TruncateTail;
            // The placeholder shows only while the text is empty, aligned like the text, cut with
            // a tail truncation, and at the caret's vertical position.
            ctx.drawText(placeholder_, {tr.x(), caret.y(), tr.width(), caret.height()}, style);
        }
    } else {
        // Drawn from its left end, where xOfIndex measures from.
        style.color = textColor_;
        Rect line{tr.x() + alignOffset() - scrollOffset(), caret.y(), font_.measure(shown).width + 4, caret.height()};
        // The selection fill is drawn before the text so the glyphs sit on top of it, and only
        // while editing.
        if (editing_ && buffer_.hasSelection()) {
            TextRange sel = buffer_.selection();
            double x0 = xOfIndex(sel.location), x1 = xOfIndex(sel.end());
            ctx.setFillColor(tint.withAlpha(0.25));
            ctx.fillRect({x0, caret.y(), x1 - x0, caret.height()});
        }
        ctx.drawText(shown, line, style);
    }
    // The caret is a solid 2-point bar in the tint color, drawn only while editing with an empty
    // selection.
    if (editing_ && !buffer_.hasSelection()) {
        ctx.setFillColor(tint);
        ctx.fillRect(caret);
    }
    ctx.restore();

    if (isClearButtonVisible()) {
        Rect c = clearButtonRect();
        ctx.setFillColor(Color::whiteLevel(0.7));
        ctx.fillEllipse(c);
        ctx.setStrokeColor(Color::white());
        ctx.setLineWidth(1.5);
        // Each arm of the cross reaches 0.28 of the side from the center on both axes, about 5.3
        // points for the 19-point button.
        double k = c.width() * 0.28;
        ctx.beginPath();
        ctx.moveTo(c.midX() - k, c.midY() - k);
        ctx.lineTo(c.midX() + k, c.midY() + k);
        ctx.moveTo(c.midX() + k, c.midY() - k);
        ctx.lineTo(c.midX() - k, c.midY() + k);
        ctx.strokePath();
    }
}

Size TextField::sizeThatFits(Size size) const {
    double inset = borderStyle_ == TextBorderStyle::None ? 0 : 7;
    // An empty field is sized to its placeholder; the width adds both border insets plus 2 for the
    // caret, and the height adds 14 for the rounded style or 4 otherwise.
    std::string s = shownText().empty() ? placeholder_ : shownText();
    double w = std::ceil(font_.measure(s).width) + 2 * inset + 2;
    double h = std::ceil(font_.lineHeight()) + (borderStyle_ == TextBorderStyle::RoundedRect ? 14 : 4);
    return {w, h};
}

std::string TextField::accessibilityLabel() const {
    std::string l = View::accessibilityLabel();
    // Falls back to the placeholder when no label is set.
    return l.empty() ? placeholder_ : l;
}

// In secure mode this returns bullets, never the real text.
std::string TextField::displayText() const { return shownText(); }

}  // namespace sb
