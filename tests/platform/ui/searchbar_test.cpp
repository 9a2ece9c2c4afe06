/*
 * Tests SearchBar as a table header: the order of delegate calls through a tap, typing, the search
 * key and Cancel, plus the clear button, the layout that makes room for Cancel, the black tinted
 * drawing, and Escape. SetUp makes a 320 by 60 bar the header of the fixture's table before
 * showing its two rows. The attached delegate logs each call; it shows Cancel when editing begins,
 * and on Cancel it resigns and hides it. type and key send text and named keys through the window
 * to whatever has focus.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TableFixture.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/SearchBar.h"

using namespace sb;

namespace {

// Acts like a library screen: shows Cancel when editing begins, gives up the
// keyboard on the search key and on Cancel.
struct RecordingSearchDelegate : SearchBarDelegate {
    std::vector<std::string> calls;
    bool searchBarShouldBeginEditing(SearchBar&) override {
        calls.push_back("shouldBegin");
        return true;
    }
    void searchBarTextDidBeginEditing(SearchBar& bar) override {
        calls.push_back("didBegin");
        // Animated, so tests finish animations before they look for the Cancel button.
        bar.setShowsCancelButton(true, true);
    }
    bool searchBarShouldEndEditing(SearchBar&) override {
        calls.push_back("shouldEnd");
        return true;
    }
    void searchBarTextDidEndEditing(SearchBar&) override { calls.push_back("didEnd"); }
    void searchBarTextDidChange(SearchBar&, const std::string& text) override { calls.push_back("change '" + text + "'"); }
    void searchBarSearchButtonClicked(SearchBar&) override { calls.push_back("search"); }
    void searchBarCancelButtonClicked(SearchBar& bar) override {
        calls.push_back("cancel");
        // Resigning here is what produces the shouldEnd and didEnd calls after "cancel".
        bar.resignFirstResponder();
        bar.setShowsCancelButton(false, true);
    }
};

}  // namespace

class SearchBarTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        bar = std::make_shared<SearchBar>(Rect{0, 0, 320, 60});
        bar->setDelegate(delegate);
        table->setTableHeaderView(bar);
        show({{"Kick.wav", "Snare.wav"}});
    }
    void type(const std::string& text) { window->insertText(text); }
    // Sends a key by name, such as Return or Backspace, as a single key-down event.
    void key(const std::string& name) {
        KeyEvent e;
        e.key = name;
        window->keyDown(e);
    }
    std::shared_ptr<SearchBar> bar;
    std::shared_ptr<RecordingSearchDelegate> delegate = std::make_shared<RecordingSearchDelegate>();
};

TEST_F(SearchBarTest, DelegateHearsBeginChangesSearchKeyAndCancelInOrder) {
    ASSERT_TRUE(ui::tap(bar->searchTextField()));
    EXPECT_TRUE(Keyboard::isShown());
    type("k");
    type("i");
    // Backspace reports the shortened text "k" as a change too.
    key("Backspace");
    key("Return");
    EXPECT_TRUE(bar->isEditing());  // the search key alone keeps the keyboard
    ui::finishAnimations();
    ASSERT_TRUE(bar->showsCancelButton());
    ui::tap(bar->cancelButton());
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "change 'k'", "change 'ki'",
                                                         "change 'k'", "search", "cancel", "shouldEnd", "didEnd"}));
    EXPECT_FALSE(Keyboard::isShown());
    ui::finishAnimations();
    // The Cancel button is hidden only once its animation ends.
    EXPECT_TRUE(bar->cancelButton().isHidden());
}

TEST_F(SearchBarTest, ClearButtonReportsTheEmptyTextButSetTextDoesNot) {
    // Setting the text in code gives the delegate no change call.
    bar->setText("snare");
    EXPECT_TRUE(delegate->calls.empty());
    ASSERT_TRUE(bar->becomeFirstResponder());
    TextField& field = bar->searchTextField();
    ASSERT_TRUE(field.isClearButtonVisible());
    // The clear button's rect converted to window coordinates and tapped at its centre.
    ui::tap(field.convertRectTo(field.clearButtonRect(), nullptr).center());
    EXPECT_EQ(bar->text(), "");
    EXPECT_EQ(delegate->calls.back(), "change ''");
}

TEST_F(SearchBarTest, SitsAboveTheRowsAndMakesRoomForCancel) {
    // The first row starts just below the 60-point header.
    EXPECT_EQ(table->rectForRow({0, 0}).y(), 60);
    double wide = bar->searchFieldRect().width();
    // The field is inset 8 points on each side.
    EXPECT_EQ(wide, 320 - 16);
    bar->setShowsCancelButton(true, false);
    EXPECT_FALSE(bar->cancelButton().isHidden());
    EXPECT_LT(bar->searchFieldRect().width(), wide);
    // With Cancel shown the field narrows and leaves at least 8 points before the button.
    EXPECT_LE(bar->searchFieldRect().maxX() + 8, bar->cancelButtonRect().x());
    EXPECT_NE(ui::findView("Cancel"), nullptr);
}

TEST_F(SearchBarTest, BlackBarWithTintIsDrawnWithItsFieldBacking) {
    bar->setBarStyle(SearchBar::Style::Black);
    bar->setBarTintColor(Color::whiteLevel(0.25));
    bar->setKeyboardAppearance(KeyboardAppearance::Dark);
    // The bar passes its keyboard appearance on to its text field.
    EXPECT_EQ(bar->searchTextField().keyboardAppearance(), KeyboardAppearance::Dark);
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "searchbar-black"));
    // A corner pixel shows the tint rather than the black style's own colour.
    EXPECT_TRUE(ui::pixelNear(img, {2, 2}, Color::whiteLevel(0.25)));
    // Sampled 20 points in from the field's right end at mid-height, where 0.25 + 0.75 × 0.14 =
    // 0.355 is the expected grey.
    Rect f = bar->searchFieldRect();
    // The backing: white at 0.14 over the bar's grey.
    EXPECT_TRUE(ui::pixelNear(img, {f.maxX() - 20, f.midY()}, Color::whiteLevel(0.25 + 0.75 * 0.14)));
    // On the black style the field's text is white.
    EXPECT_EQ(bar->searchTextField().textColor(), Color::white());
}

// Escape in the field is the Cancel button (a bar without one drops it, as every field).
TEST_F(SearchBarTest, EscapeInTheFieldEndsTheSearchAsCancelDoes) {
    ASSERT_TRUE(ui::tap(bar->searchTextField()));
    type("k");
    ui::finishAnimations();
    // With Cancel showing, Escape gives "cancel" and then the end-editing pair, just as tapping
    // Cancel does.
    key("Escape");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "change 'k'", "cancel", "shouldEnd",
                                                         "didEnd"}));
    EXPECT_FALSE(bar->isEditing());
    EXPECT_FALSE(Keyboard::isShown());
}
