/*
 * Keeps a UTF-8 string and a byte-based selection, with every offset moved onto the start of a
 * character: snap, previousBoundary and nextBoundary step over continuation bytes. Edits remove a
 * range widened to whole characters and leave a caret after the inserted text. Moves either
 * collapse to a caret or extend from anchor_.
 */
#include "platform/ui/TextBuffer.h"

#include <algorithm>

namespace sb {

namespace {
// A byte whose top two bits are 10 lies inside a multi-byte character, not at its start.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

void TextBuffer::setText(const std::string& text) {
    text_ = text;
    selection_ = {text_.size(), 0};
    anchor_ = text_.size();
}

// Rounds down to a character start: in "aé" (bytes 61 C3 A9), offset 2 lands on A9 and becomes 1;
// offsets past the end clamp to the size.
size_t TextBuffer::snap(size_t offset) const {
    offset = std::min(offset, text_.size());
    while (offset > 0 && offset < text_.size() && isContinuation(text_[offset])) --offset;
    return offset;
}

void TextBuffer::setSelection(TextRange range) {
    size_t a = snap(range.location);
    // The range's last byte is snapped and then moved past its character, so a range ending inside
    // a character grows to include it: {0,2} over "aé" gives end 3, i.e. {0,3}.
    size_t b = range.length ? nextBoundary(snap(range.location + range.length - 1)) : a;
    b = std::max(a, std::min(b, text_.size()));
    selection_ = {a, b - a};
    anchor_ = a;
}

size_t TextBuffer::previousBoundary(size_t offset) const {
    offset = std::min(offset, text_.size());
    if (offset == 0) return 0;
    --offset;
    while (offset > 0 && isContinuation(text_[offset])) --offset;
    return offset;
}

size_t TextBuffer::nextBoundary(size_t offset) const {
    if (offset >= text_.size()) return text_.size();
    ++offset;
    while (offset < text_.size() && isContinuation(text_[offset])) ++offset;
    return offset;
}

void TextBuffer::replace(TextRange range, const std::string& replacement) {
    size_t a = snap(range.location);
    size_t b = std::max(a, snap(std::min(range.location + range.length, text_.size())));
    // When snap pulled the end back inside a partly covered character, it is pushed to the next
    // boundary so that character is removed whole: {0,2} on "aé" gives a=0, b=1, then b=3.
    if (range.length && b < range.location + range.length) b = nextBoundary(b);
    b = std::min(b, text_.size());
    text_.replace(a, b - a, replacement);
    size_t caret = a + replacement.size();
    selection_ = {caret, 0};
    anchor_ = caret;
}

TextRange TextBuffer::backwardDeletionRange() const {
    if (hasSelection()) return selection_;
    size_t c = selection_.location;
    size_t p = previousBoundary(c);
    return {p, c - p};
}

TextRange TextBuffer::forwardDeletionRange() const {
    if (hasSelection()) return selection_;
    size_t c = selection_.location;
    return {c, nextBoundary(c) - c};
}

void TextBuffer::moveTo(size_t offset, bool extend) {
    offset = snap(offset);
    if (!extend) {
        selection_ = {offset, 0};
        anchor_ = offset;
        return;
    }
    size_t a = std::min(anchor_, offset), b = std::max(anchor_, offset);
    selection_ = {a, b - a};
}

// The moving end of an extended selection is the one away from the anchor.
void TextBuffer::moveLeft(bool extend) {
    if (!extend && hasSelection()) return moveTo(selection_.location, false);
    // When location equals the anchor the selection grows rightward and end() is the moving head;
    // otherwise location is. For a caret both are the same offset.
    size_t head = selection_.location == anchor_ ? selection_.end() : selection_.location;
    moveTo(previousBoundary(head), extend);
}

void TextBuffer::moveRight(bool extend) {
    if (!extend && hasSelection()) return moveTo(selection_.end(), false);
    size_t head = selection_.location == anchor_ ? selection_.end() : selection_.location;
    moveTo(nextBoundary(head), extend);
}

void TextBuffer::moveToStart(bool extend) { moveTo(0, extend); }
void TextBuffer::moveToEnd(bool extend) { moveTo(text_.size(), extend); }

}  // namespace sb
