/*
 * A multi-line editable text view built on ScrollView: buffer_ holds the text, selection and
 * caret, and layout_ holds the block layout used for height, caret placement, hit testing and
 * drawing. Each user edit goes through edit, which asks the delegate, changes the buffer, tells
 * layout_ which bytes were replaced, resizes the content, scrolls into view, then tells the
 * delegate and posts TextDidChangeNotification. Content size is recomputed on each scroll and
 * width change, so blocks that come into view get measured. Editing begins and ends through the
 * responder calls, whose did hooks set editing_, tell the delegate, post notifications and tell
 * Keyboard.
 */
#include "platform/ui/TextView.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Pasteboard.h"

namespace sb {

namespace {
const Color kSystemTint = Color::rgba(0, 0.478, 1.0);
}

TextView::TextView(const Rect& frame) : ScrollView(frame) {
    setBackgroundColor(Color::white());
    setTintColor(kSystemTint);
    setAlwaysBounceVertical(false);
}

TextView::~TextView() {
    // The base method is called directly because this class's override asks the delegate and calls
    // shared_from_this, which cannot work once no owner is left.
    if (isFirstResponder()) Responder::resignFirstResponder();
}

void TextView::setDelegate(const std::shared_ptr<TextViewDelegate>& d) {
    delegate_ = d;
    // TextViewDelegate derives from ScrollViewDelegate, so the same object also gets the scroll
    // callbacks.
    ScrollView::setDelegate(d);
}

void TextView::setText(const std::string& text) {
    // The layout is cut anew from the whole text; no delegate is asked and nothing is posted.
    buffer_.setText(text);
    layout_.reset(buffer_.text());
    updateContentSize();
    setNeedsDisplay();
}

void TextView::setFont(const Font& f) {
    font_ = f;
    // configure, reached through updateContentSize, sees the new font and re-estimates every
    // block.
    updateContentSize();
    setNeedsDisplay();
}

void TextView::setTextColor(const Color& c) {
    textColor_ = c;
    setNeedsDisplay();
}

void TextView::setTextAlignment(TextAlignment a) {
    alignment_ = a;
    setNeedsDisplay();
}

void TextView::setEditable(bool e) {
    editable_ = e;
    // Turning editing off while editing resigns first responder, which the delegate may refuse.
    if (!e && isFirstResponder()) resignFirstResponder();
}

void TextView::setTextContainerInset(const EdgeInsets& e) {
    textInset_ = e;
    updateContentSize();
    setNeedsDisplay();
}

// At least 1, so narrow bounds with wide insets still give a positive wrap width.
double TextView::textWidth() const { return std::max(1.0, bounds().width() - textInset_.left - textInset_.right); }

Point TextView::textOrigin() const { return {textInset_.left, textInset_.top}; }

void TextView::updateContentSize() {
    layout_.configure(buffer_.text(), font_, textWidth());
    // Only what shows is laid out; the rest counts with estimated heights.
    const double top = contentOffset().y - textInset_.top;
    layout_.layOut(buffer_.text(), top, top + bounds().height());
    // The height mixes measured and estimated blocks, so the content size can change again as more
    // of the text is laid out.
    setContentSize({bounds().width(), std::ceil(layout_.height() + textInset_.top + textInset_.bottom)});
}

void TextView::layoutSubviews() {
    // The content width is the bounds width from the last update, so a difference means the lines
    // must wrap anew.
    if (contentSize().width != bounds().width()) updateContentSize();
}

// Every scroll lays out the blocks newly in view and corrects the content height.
void TextView::contentOffsetDidChange() { updateContentSize(); }

void TextView::setSelectedRange(TextRange r) {
    buffer_.setSelection(r);
    selectionChanged();
}

void TextView::selectAll() {
    buffer_.selectAll();
    selectionChanged();
}

void TextView::selectionChanged() {
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidChangeSelection(*this);
}

Rect TextView::caretRect() const {
    Rect r = layout_.caretRect(buffer_.text(), buffer_.caret());
    Point o = textOrigin();
    // Two points wide for drawing; a zero-height rectangle falls back to one line of the font.
    return {o.x + r.x(), o.y + r.y(), 2, r.height() > 0 ? r.height() : font_.lineHeight()};
}

void TextView::scrollRangeToVisible(TextRange range) {
    Rect r = layout_.caretRect(buffer_.text(), std::min(range.location, buffer_.text().size()));
    Point o = textOrigin();
    // Only the range's start is scrolled to; the bottom inset is added so the caret does not stop
    // under it.
    scrollRectToVisible({o.x + r.x(), o.y + r.y(), 2, r.height() + textInset_.bottom}, false);
}

// ---- editing ----

bool TextView::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !window()) return false;
    // Keeps the view alive while the delegate runs, in case the delegate drops its own reference;
    // this needs the view to be owned by a shared_ptr.
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textViewShouldBeginEditing(*this)) return false;
    Keyboard::HandOver handOver;
    return ScrollView::becomeFirstResponder();
}

bool TextView::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    auto self = shared_from_this();
    if (auto d = delegate(); d && !d->textViewShouldEndEditing(*this)) return false;
    return ScrollView::resignFirstResponder();
}

void TextView::didBecomeFirstResponder() {
    auto self = shared_from_this();
    // editing_ is set before the delegate and observers run, so they see isEditing true and typed
    // keys are accepted.
    editing_ = true;
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidBeginEditing(*this);
    NotificationCenter::defaultCenter().post(TextDidBeginEditingNotification, this);
    Keyboard::inputDidBegin();
}

void TextView::didResignFirstResponder() {
    auto self = weak_from_this().lock();  // null while the view is being destroyed
    editing_ = false;
    // During destruction only the keyboard is told; the delegate and observers are skipped.
    if (!self) return Keyboard::inputDidEnd();
    setNeedsDisplay();
    if (auto d = delegate()) d->textViewDidEndEditing(*this);
    NotificationCenter::defaultCenter().post(TextDidEndEditingNotification, this);
    Keyboard::inputDidEnd();
}

bool TextView::edit(TextRange range, const std::string& replacement) {
    auto self = shared_from_this();
    auto d = delegate();
    if (d && !d->textViewShouldChangeText(*this, range, replacement)) return false;
    const std::size_t oldSize = buffer_.text().size();
    buffer_.replace(range, replacement);
    // The range the buffer really replaced (it keeps to whole characters) ends where the caret stands.
    const std::size_t at = buffer_.caret() - replacement.size();
    // E.g. replacing {3, 2} of a 10-byte text with "xyz" leaves 11 bytes and the caret at 6, so
    // layout_ hears that {3, 2} was replaced by 3 bytes.
    layout_.replaced(buffer_.text(), {at, oldSize + replacement.size() - buffer_.text().size()}, replacement.size());
    updateContentSize();
    setNeedsDisplay();
    scrollRangeToVisible(buffer_.selection());
    // d was read before the change, so the delegate told is the one that was asked.
    if (d) d->textViewDidChange(*this);
    NotificationCenter::defaultCenter().post(TextDidChangeNotification, this);
    return true;
}

void TextView::insertText(const std::string& text) {
    // Typing while not editing is dropped, and so is an empty string, which would only ask the
    // delegate about a change of nothing.
    if (!editing_ || text.empty()) return;
    edit(buffer_.selection(), text);
}

void TextView::deleteBackward() {
    if (!editing_) return;
    TextRange r = buffer_.backwardDeletionRange();
    // At the text's start the range is empty and nothing happens, not even a question to the
    // delegate.
    if (r.length > 0) edit(r, "");
}

void TextView::moveVertically(int lines, bool extend) {
    Rect c = layout_.caretRect(buffer_.text(), buffer_.caret());
    // Aims at the middle of the caret's line shifted by whole lines; e.g. a caret at y 40 with
    // height 20 moving up aims at y 30, inside the line above.
    double y = c.y() + c.height() / 2 + lines * c.height();
    if (y < 0) return buffer_.moveToStart(extend);
    size_t target = layout_.indexAtPoint(buffer_.text(), {c.x(), y});
    // Below the last line the hit test cannot move forward, so the caret goes to the end instead.
    if (lines > 0 && target <= buffer_.caret() && y > layout_.height())
        return buffer_.moveToEnd(extend);
    if (extend) {
        TextRange s = buffer_.selection();
        // The anchor is the selection end the caret is not at; e.g. selection {5, 3} with the
        // caret at 5 keeps 8, and the new selection runs between 8 and the target in either order.
        size_t anchor = s.location == buffer_.caret() ? s.end() : s.location;
        size_t a = std::min(anchor, target), b = std::max(anchor, target);
        buffer_.setSelection({a, b - a});
    } else {
        buffer_.setCaret(target);
    }
}

bool TextView::keyDown(const KeyEvent& e) {
    if (!editing_) return ScrollView::keyDown(e);
    auto self = shared_from_this();
    const std::string& k = e.key;
    if (k == "Backspace") {
        deleteBackward();
        return true;
    }
    if (k == "Delete") {
        TextRange r = buffer_.forwardDeletionRange();
        if (r.length > 0) edit(r, "");
        return true;
    }
    // Return and Enter both put a line end in place of the selection; like the deletions, this
    // returns before the tail, since edit has already scrolled and redrawn.
    if (k == "Return" || k == "Enter") {
        edit(buffer_.selection(), "\n");
        return true;
    }
    if (k == "Left") buffer_.moveLeft(e.shift);
    else if (k == "Right") buffer_.moveRight(e.shift);
    else if (k == "Up") moveVertically(-1, e.shift);
    else if (k == "Down") moveVertically(1, e.shift);
    else if (k == "Home") buffer_.moveToStart(e.shift);
    else if (k == "End") buffer_.moveToEnd(e.shift);
    else if (e.control && (k == "a" || k == "A")) buffer_.selectAll();
    else if (e.control && (k == "c" || k == "C" || k == "x" || k == "X")) {
        // Copy and cut do nothing without a selection, yet still consume the key.
        if (!buffer_.hasSelection()) return true;
        Pasteboard::general().setString(buffer_.selectedText());
        // The pasteboard is already set when the cut goes through edit, where the delegate can
        // refuse the deletion.
        if (k == "x" || k == "X") edit(buffer_.selection(), "");
        return true;
    } else if (e.control && (k == "v" || k == "V")) {
        // Paste goes through insertText, so nothing happens when the pasteboard has no string or
        // an empty one.
        if (auto s = Pasteboard::general().string()) insertText(*s);
        return true;
    } else {
        return ScrollView::keyDown(e);
    }
    // Only the movement and select-all keys reach here: the caret is scrolled into view and the
    // selection change is reported.
    scrollRangeToVisible({buffer_.caret(), 0});
    selectionChanged();
    return true;
}

// ---- touches ----

void TextView::touchesBegan(const Touch& t) { touchDown_ = true; }

void TextView::touchesCancelled(const Touch& t) { touchDown_ = false; }

void TextView::touchesEnded(const Touch& t) {
    // A tap counts only when a touch began and no cancel followed.
    if (!touchDown_) return;
    touchDown_ = false;
    auto self = shared_from_this();
    if (!editable_) return;
    // An editable view that is not editing starts editing first; if that is refused, the caret
    // stays where it was.
    if (!editing_ && !becomeFirstResponder()) return;
    Point p = t.locationIn(this);
    Point o = textOrigin();
    // Removing the inset origin turns the touch point into layout coordinates.
    buffer_.setCaret(layout_.indexAtPoint(buffer_.text(), {p.x - o.x, p.y - o.y}));
    selectionChanged();
}

// ---- drawing ----

void TextView::draw(Context& ctx, const Rect& rect) {
    Point o = textOrigin();
    double w = textWidth();
    Color tint = tintColor();
    // The highlight is drawn before the text so the text stays on top.
    if (editing_ && buffer_.hasSelection()) {
        TextRange s = buffer_.selection();
        Rect a = layout_.caretRect(buffer_.text(), s.location);
        Rect z = layout_.caretRect(buffer_.text(), s.end());
        ctx.setFillColor(tint.withAlpha(0.25));
        // On one line a single rectangle spans the two ends; otherwise three are drawn: the rest
        // of the first line, the full-width lines between, and the last line up to the selection's
        // end.
        if (a.y() == z.y()) {
            ctx.fillRect({o.x + a.x(), o.y + a.y(), z.x() - a.x(), a.height()});
        } else {
            ctx.fillRect({o.x + a.x(), o.y + a.y(), w - a.x(), a.height()});
            ctx.fillRect({o.x, o.y + a.maxY(), w, z.y() - a.maxY()});
            ctx.fillRect({o.x, o.y + z.y(), z.x(), z.height()});
        }
    }
    if (!buffer_.text().empty()) {
        TextStyle style;
        style.font = font_;
        style.color = textColor_;
        style.alignment = alignment_;
        style.lineBreak = LineBreakMode::WordWrap;
        style.numberOfLines = 0;
        // Only the blocks of lines that meet the area drawn.
        layout_.forEachBlock(buffer_.text(), rect.y() - o.y, rect.maxY() - o.y,
                             [&](std::string_view block, double top, double height) {
                                 // rect is in view coordinates, so the origin is subtracted to get
                                 // the layout's range; each block is drawn in a rectangle of its
                                 // own top and height across the full text width.
                                 ctx.drawText(std::string(block), {o.x, o.y + top, w, height}, style);
                             });
    }
    // The caret shows only while editing with an empty selection.
    if (editing_ && !buffer_.hasSelection()) {
        ctx.setFillColor(tint);
        ctx.fillRect(caretRect());
    }
}

}  // namespace sb
