#include "platform/ui/TextLayout.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace sb;

namespace {

constexpr double kAll = std::numeric_limits<double>::infinity();

// Lines of words, with empty lines and one line longer than a block.
std::string sampleText() {
    std::string t;
    for (int i = 0; i < 300; ++i) {
        t += "line " + std::to_string(i) + " with a few words that wrap at a narrow width";
        t += i % 50 == 7 ? "\n\n" : "\n";
    }
    for (int i = 0; i < 1200; ++i) t += "word" + std::to_string(i % 10) + " ";
    t += "\nlast ünïcode line\n";
    return t;
}

}  // namespace

// Laid out in blocks, the text stands where one layout of the whole puts it.
TEST(TextLayout, BlocksStandWhereTheWholeTextWould) {
    const Font font("Courier", 15);
    const double width = 290;
    const std::string text = sampleText();
    ASSERT_GT(text.size(), 4 * TextLayout::kBlockBytes);
    TextLayout layout;
    layout.configure(text, font, width);
    layout.reset(text);
    EXPECT_GT(layout.blockCount(), 4u);
    layout.layOut(text, 0, kAll);
    for (std::size_t i : {std::size_t(0), std::size_t(5), std::size_t(3000), std::size_t(9000), text.size() / 2}) {
        SCOPED_TRACE(i);
        const Rect whole = font.caretRect(text, i, width);
        const Rect block = layout.caretRect(text, i);
        EXPECT_NEAR(block.y(), whole.y(), 0.5);
        EXPECT_NEAR(block.x(), whole.x(), 0.5);
        EXPECT_EQ(layout.indexAtPoint(text, {whole.x() + 1, whole.y() + whole.height() / 2}),
                  font.indexAtPoint(text, {whole.x() + 1, whole.y() + whole.height() / 2}, width));
    }
    // The long line is cut into blocks after a space, so after it lines may differ by one.
    EXPECT_NEAR(layout.caretRect(text, text.size()).y(), font.caretRect(text, text.size(), width).y(),
                1.5 * font.lineHeight());
    // Likewise for the height.
    EXPECT_NEAR(layout.height(), font.measure(text, width).height + font.lineHeight(), 3 * font.lineHeight());
}

// Only the blocks that are asked for are laid out.
TEST(TextLayout, LaysOutOnlyWhatIsAskedFor) {
    std::string text;
    while (text.size() < (1u << 20)) text += "a line of a long note\n";
    TextLayout layout;
    layout.configure(text, Font("Courier", 15), 300);
    layout.reset(text);
    layout.layOut(text, 0, 400);
    EXPECT_LE(layout.measuredCount(), 2u);
    EXPECT_GT(layout.height(), 40000 * 15.0) << "the rest counts with its estimate";
    layout.caretRect(text, text.size() / 2);
    EXPECT_LE(layout.measuredCount(), 3u);
}

// A change lays out anew only what it touched and ends as a fresh layout of the new text.
TEST(TextLayout, ChangesMatchAFreshLayout) {
    const Font font("Courier", 15);
    const std::string base = sampleText();
    std::size_t sep = base.find('\n', TextLayout::kBlockBytes - 200);  // a line end near a block's end
    const struct {
        const char* what;
        TextRange range;
        std::string inserted;
    } cases[] = {
        {"typed in the middle", {2000, 0}, "typed"},
        {"a line end typed", {2000, 0}, "\n"},
        {"deleted across blocks", {3000, 6000}, ""},
        {"a line end deleted", {sep, 1}, ""},
        {"a long paste", {10, 0}, std::string(9000, 'x')},
        {"at the very end", {base.size(), 0}, "\nmore"},
        {"everything replaced", {0, base.size()}, "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = base;
        TextLayout edited;
        edited.configure(text, font, 280);
        edited.reset(text);
        edited.layOut(text, 0, kAll);
        text.replace(c.range.location, c.range.length, c.inserted);
        edited.replaced(text, c.range, c.inserted.size());
        edited.layOut(text, 0, kAll);

        TextLayout fresh;
        fresh.configure(text, font, 280);
        fresh.reset(text);
        fresh.layOut(text, 0, kAll);
        EXPECT_NEAR(edited.height(), fresh.height(), 2 * font.lineHeight());
        for (std::size_t i : {std::size_t(0), text.size() / 3, text.size()})
            EXPECT_NEAR(edited.caretRect(text, i).y(), fresh.caretRect(text, i).y(), 2 * font.lineHeight()) << i;
    }
}
