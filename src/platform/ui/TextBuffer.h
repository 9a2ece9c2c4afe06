#pragma once
#include <cstddef>
#include <string>

namespace sb {

// A range of a UTF-8 text in bytes; both ends lie on character boundaries.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The text being edited and its selection (a caret is an empty selection). Text
// inputs keep one and turn keys into the ranges they replace; the buffer keeps
// every offset on a character boundary.
class TextBuffer {
public:
    const std::string& text() const { return text_; }
    // Replaces the whole text; the caret goes to its end.
    void setText(const std::string& text);

    TextRange selection() const { return selection_; }
    // Clamped to the text and widened to whole characters.
    void setSelection(TextRange range);
    void setCaret(size_t offset) { setSelection({offset, 0}); }
    size_t caret() const { return selection_.end(); }
    void selectAll() {
        selection_ = {0, text_.size()};
        anchor_ = 0;
    }
    bool hasSelection() const { return selection_.length > 0; }
    std::string selectedText() const { return text_.substr(selection_.location, selection_.length); }

    // Replaces the range (clamped) with the replacement; the caret follows it.
    void replace(TextRange range, const std::string& replacement);
    // What Backspace and Delete remove: the selection, else the character before
    // (after) the caret; empty at the start (end).
    TextRange backwardDeletionRange() const;
    TextRange forwardDeletionRange() const;
    // Caret moves; with extend the selection grows from its anchor instead.
    void moveLeft(bool extend = false);
    void moveRight(bool extend = false);
    void moveToStart(bool extend = false);
    void moveToEnd(bool extend = false);

    // Character boundaries around a byte offset.
    size_t previousBoundary(size_t offset) const;
    size_t nextBoundary(size_t offset) const;

private:
    void moveTo(size_t offset, bool extend);
    size_t snap(size_t offset) const;

    std::string text_;
    TextRange selection_;
    size_t anchor_ = 0;  // the fixed end while a selection is extended
};

}  // namespace sb
