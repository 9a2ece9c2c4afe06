/*
 * Keeps the wrapped height of a possibly long UTF-8 text as a list of blocks, each a byte range
 * whose height is either estimated from the font's average character width or measured by the
 * font. reset and replaced cut blocks with split, configure re-estimates them all when the font or
 * width changes, and layOut, caretRect and indexAtPoint measure blocks as they are needed. tops_
 * holds the running sum of block heights and is rebuilt lazily whenever a step sets topsDirty_.
 * Blocks are byte offsets into the text, so the text passed in must be the one they were last cut
 * from.
 */
#include "platform/ui/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace sb {

namespace {

// A UTF-8 byte of the form 10xxxxxx continues a character, so a cut before one would split that
// character.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text of a block laid out alone, with the same height rules as the whole text.
std::string blockText(std::string_view text, std::size_t start, std::size_t length) {
    return std::string(text.substr(start, length));
}

}  // namespace

void TextLayout::configure(const std::string& text, const Font& font, double width) {
    width = std::max(1.0, width);
    // Only a font or width change makes heights stale; text changes reach the blocks through reset
    // and replaced, so an unchanged call does nothing.
    if (font == font_ && width == width_) return;
    font_ = font;
    width_ = width;
    static const std::string sample = "The quick brown fox jumps over the lazy dog, 0123456789.";
    // The sample's average width per byte, at least 1, stands in for a character's width in
    // estimate; e.g. a sample measuring 504 over its 56 bytes gives 9.
    charWidth_ = std::max(1.0, font_.measure(sample).width / double(sample.size()));
    // Measurements taken at the old width are wrong now, so every block falls back to an estimate
    // and is measured again when next needed.
    for (auto& b : blocks_) {
        b.height = estimate(std::string_view(text).substr(b.start, b.length));
        b.measured = false;
    }
    topsDirty_ = true;
}

std::vector<TextLayout::Block> TextLayout::split(std::string_view text, std::size_t from, std::size_t to) const {
    std::vector<Block> out;
    std::size_t pos = from;
    for (;;) {
        // The rest fits in one block; when from equals to, this yields a single empty block, so an
        // empty text still has one block.
        if (to - pos <= kBlockBytes) {
            out.push_back({pos, to - pos, estimate(text.substr(pos, to - pos)), false});
            return out;
        }
        // Whole lines up to the last line end within the block's size; that line end
        // separates this block from the next.
        const std::string_view window = text.substr(pos, kBlockBytes + 1);
        // The window is one byte longer than a block so that a line end right after a full block
        // still counts; the block stops before the line end and the next starts after it, so that
        // byte belongs to neither block.
        if (std::size_t nl = window.rfind('\n'); nl != std::string_view::npos) {
            out.push_back({pos, nl, estimate(window.substr(0, nl)), false});
            pos += nl + 1;
            continue;
        }
        // A longer line: cut after its last space, else on a character boundary.
        std::size_t cut = window.substr(0, kBlockBytes).rfind(' ');
        // A space in the first half would leave a block under half the size, so the cut then falls
        // at the block size, stepping back while the byte there continues a character.
        if (cut == std::string_view::npos || cut < kBlockBytes / 2) {
            cut = kBlockBytes;
            while (cut > 1 && isContinuationByte(text[pos + cut])) --cut;
        } else {
            // The space stays at the end of this block; e.g. a last space at byte 3000 gives a
            // 3001-byte block.
            cut += 1;
        }
        out.push_back({pos, cut, estimate(text.substr(pos, cut)), false});
        pos += cut;
    }
}

double TextLayout::estimate(std::string_view block) const {
    // Characters of the font's average width; every line takes at least one line.
    const double perLine = std::max(1.0, std::floor(width_ / charWidth_));
    double lines = 0;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t nl = block.find('\n', pos);
        const std::size_t len = (nl == std::string_view::npos ? block.size() : nl) - pos;
        lines += std::max(1.0, std::ceil(double(len) / perLine));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines * font_.lineHeight();
}

void TextLayout::reset(const std::string& text) {
    // Every block starts with an estimate; none is measured until it is laid out.
    blocks_ = split(text, 0, text.size());
    topsDirty_ = true;
}

void TextLayout::replaced(const std::string& text, TextRange range, std::size_t insertedLength) {
    // The blocks the change touched are cut anew; those after it only move.
    const std::size_t first = blockAtIndex(range.location);
    const std::size_t last = std::max(first, blockAtIndex(range.end()));
    const std::size_t oldEnd = blocks_[last].start + blocks_[last].length;
    const std::ptrdiff_t delta = std::ptrdiff_t(insertedLength) - std::ptrdiff_t(range.length);
    // E.g. inserting 3 bytes at 100 while block 0 spans [0, 4000) gives delta 3: block 0 is cut
    // anew over [0, 4003) and every later start moves by 3.
    const std::size_t newEnd = std::size_t(std::ptrdiff_t(oldEnd) + delta);
    std::vector<Block> fresh = split(text, blocks_[first].start, newEnd);
    for (std::size_t i = last + 1; i < blocks_.size(); ++i)
        blocks_[i].start = std::size_t(std::ptrdiff_t(blocks_[i].start) + delta);
    // The fresh blocks are unmeasured, so the touched area is measured again when next shown.
    blocks_.erase(blocks_.begin() + std::ptrdiff_t(first), blocks_.begin() + std::ptrdiff_t(last) + 1);
    blocks_.insert(blocks_.begin() + std::ptrdiff_t(first), fresh.begin(), fresh.end());
    topsDirty_ = true;
}

void TextLayout::measure(const std::string& text, std::size_t i) {
    Block& b = blocks_[i];
    if (b.measured) return;
    const std::string t = blockText(text, b.start, b.length);
    // An empty line still takes one line, and so does the empty line after a final line end.
    double h = t.empty() ? font_.lineHeight() : font_.measure(t, width_).height;
    if (!t.empty() && t.back() == '\n') h += font_.lineHeight();
    b.height = h;
    b.measured = true;
    topsDirty_ = true;
}

void TextLayout::updateTops() {
    if (!topsDirty_) return;
    // tops_[i] is the y of block i and the extra last entry is the total; e.g. heights 20 and 40
    // give 0, 20, 60.
    tops_.resize(blocks_.size() + 1);
    double y = 0;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        tops_[i] = y;
        y += blocks_[i].height;
    }
    tops_.back() = y;
    topsDirty_ = false;
}

double TextLayout::height() {
    updateTops();
    return tops_.back();
}

std::size_t TextLayout::blockAtY(double y) {
    updateTops();
    // The total is left out of the search, so a y past the end maps to the last block and a y
    // above 0 maps to block 0; with tops 0, 20, 60, y = 25 gives block 1.
    auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    return it == tops_.begin() ? 0 : std::size_t(it - tops_.begin()) - 1;
}

std::size_t TextLayout::blockAtIndex(std::size_t index) const {
    // An index equal to a block's start belongs to that block; an index on the line end skipped
    // between two blocks belongs to the earlier one.
    auto it = std::upper_bound(blocks_.begin(), blocks_.end(), index,
                               [](std::size_t i, const Block& b) { return i < b.start; });
    return it == blocks_.begin() ? 0 : std::size_t(it - blocks_.begin()) - 1;
}

void TextLayout::layOut(const std::string& text, double top, double bottom) {
    // Laying a block out moves the blocks below it; a few rounds settle that.
    for (int round = 0; round < 4; ++round) {
        bool changed = false;
        // The loop bound reads tops_ as they stood at the start of the round; the next round's
        // blockAtY rebuilds them and picks up blocks that measuring moved into or out of range.
        for (std::size_t i = blockAtY(top); i < blocks_.size() && tops_[i] < bottom; ++i) {
            if (blocks_[i].measured) continue;
            measure(text, i);
            changed = true;
        }
        if (!changed) return;
        updateTops();
    }
}

Rect TextLayout::caretRect(const std::string& text, std::size_t index) {
    index = std::min(index, text.size());
    const std::size_t i = blockAtIndex(index);
    measure(text, i);
    updateTops();
    const Block& b = blocks_[i];
    // An index past the block's end, such as the line end between blocks, is clamped to the block
    // end, so the caret stands after that block's last character.
    Rect r = font_.caretRect(blockText(text, b.start, b.length), std::min(index - b.start, b.length), width_);
    // The font's rectangle is relative to the block; adding the block's top makes it relative to
    // the whole text.
    return {r.x(), r.y() + tops_[i], 0, r.height()};
}

std::size_t TextLayout::indexAtPoint(const std::string& text, Point p) {
    const std::size_t i = blockAtY(p.y);
    measure(text, i);
    updateTops();
    const Block& b = blocks_[i];
    // The point is made relative to the block before the font is asked, and the block's start is
    // added back to the answer.
    return b.start + font_.indexAtPoint(blockText(text, b.start, b.length), {p.x, p.y - tops_[i]}, width_);
}

std::size_t TextLayout::measuredCount() const {
    return std::size_t(std::count_if(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.measured; }));
}

}  // namespace sb
