#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/TextBuffer.h"

namespace sb {

// The wrapped layout of a text that may be long. The text is cut into blocks of whole
// lines (a line longer than a block is cut after a space), each laid out on its own and
// only when it is needed: a block not laid out yet counts with an estimated height. A
// change lays out again only the blocks it touched, so the work per change and per
// screenful does not grow with the text. Offsets are bytes of the UTF-8 text; points
// are relative to the text's top left corner.
class TextLayout {
public:
    static constexpr std::size_t kBlockBytes = 4096;

    // The font and the width lines wrap at; a change lays every block out anew.
    void configure(const std::string& text, const Font& font, double width);
    // The whole text is new.
    void reset(const std::string& text);
    // The bytes of `range` were replaced by `insertedLength` bytes, giving `text`.
    void replaced(const std::string& text, TextRange range, std::size_t insertedLength);

    // The text's height, with estimates for blocks not laid out yet.
    double height();
    // Lays out the blocks that meet [top, bottom).
    void layOut(const std::string& text, double top, double bottom);
    // A zero-width rectangle one line high where the caret before the byte stands.
    Rect caretRect(const std::string& text, std::size_t index);
    std::size_t indexAtPoint(const std::string& text, Point p);
    // Calls draw(block text, top, height) for every block that meets [top, bottom),
    // laying each out first.
    template <class Fn>
    void forEachBlock(const std::string& text, double top, double bottom, Fn&& draw) {
        layOut(text, top, bottom);
        for (std::size_t i = blockAtY(top); i < blocks_.size() && tops_[i] < bottom; ++i)
            draw(std::string_view(text).substr(blocks_[i].start, blocks_[i].length), tops_[i], blocks_[i].height);
    }
    std::size_t blockCount() const { return blocks_.size(); }
    std::size_t measuredCount() const;

private:
    struct Block {
        std::size_t start = 0, length = 0;
        double height = 0;
        bool measured = false;
    };
    std::vector<Block> split(std::string_view text, std::size_t from, std::size_t to) const;
    double estimate(std::string_view block) const;
    void measure(const std::string& text, std::size_t i);
    void updateTops();
    std::size_t blockAtY(double y);
    std::size_t blockAtIndex(std::size_t index) const;

    Font font_ = Font::system(17);
    double width_ = 1;
    double charWidth_ = 9;  // the font's average, for estimates
    std::vector<Block> blocks_{Block{}};
    std::vector<double> tops_;  // valid when not topsDirty_; one more than blocks_: the total
    bool topsDirty_ = true;
};

}  // namespace sb
