/*
 * Tests the text view: delegate calls and change notifications while typing lines, scrolling to
 * keep the caret visible, speed on a long note, read-only behaviour and drawing.
 * RecordingTextViewDelegate logs begin, end and each change with the text's byte length, and
 * refuses "#". The fixture adds a 300 x 120 Courier 15 view with that delegate to the root view.
 * It sends text and keys through the window, so they reach the view only while it is first
 * responder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextView.h"

using namespace sb;

namespace {

struct RecordingTextViewDelegate : TextViewDelegate {
    std::vector<std::string> calls;
    bool textViewShouldBeginEditing(TextView&) override {
        calls.push_back("shouldBegin");
        return true;
    }
    void textViewDidBeginEditing(TextView&) override { calls.push_back("didBegin"); }
    void textViewDidEndEditing(TextView&) override { calls.push_back("didEnd"); }
    // Refuses only the exact string "#" and logs nothing here, so a refused input leaves no trace
    // in calls.
    bool textViewShouldChangeText(TextView&, TextRange, const std::string& text) override {
        return text != "#";  // refuses one character
    }
    void textViewDidChange(TextView& v) override { calls.push_back("changed " + std::to_string(v.text().size())); }
};

}  // namespace

class TextViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        view = std::make_shared<TextView>(Rect{10, 10, 300, 120});
        view->setFont(Font("Courier", 15));
        view->setDelegate(delegate);
        rootView().addSubview(view);
    }
    void type(const std::string& text) { window->insertText(text); }
    void key(const std::string& name) {
        KeyEvent e;
        e.key = name;
        window->keyDown(e);
    }
    std::shared_ptr<TextView> view;
    std::shared_ptr<RecordingTextViewDelegate> delegate = std::make_shared<RecordingTextViewDelegate>();
};

TEST_F(TextViewTest, TypingLinesTellsTheDelegateAndPostsChanges) {
    int posted = 0;
    // Registered for this view only. The lambda holds posted by reference, so it is removed below
    // before posted goes out of scope.
    NotificationCenter::defaultCenter().addObserver(this, TextView::TextDidChangeNotification, view.get(),
                                                    [&](const Notification&) { ++posted; });
    ASSERT_TRUE(ui::tap(*view));
    EXPECT_TRUE(Keyboard::isShown());
    type("one");
    key("Return");
    type("#");  // refused
    type("two");
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(view->text(), "one\ntwo");
    // Three accepted changes: "one" (3 bytes), "\n" (4) and "two" (7). The refused "#" posts
    // nothing.
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "changed 3", "changed 4",
                                                         "changed 7"}));
    // Up goes to the line above, at about the same column.
    key("Up");
    // The caret is at the end of "two", column 3, so Up lands after "one", and "X" gives
    // "oneX\ntwo".
    type("X");
    EXPECT_EQ(view->text(), "oneX\ntwo");
    view->setText("quiet");
    // Six calls: the five above plus "changed 8" for the "X". setText from code added none.
    EXPECT_EQ(delegate->calls.size(), 6u);
    view->resignFirstResponder();
    EXPECT_EQ(delegate->calls.back(), "didEnd");
    EXPECT_FALSE(Keyboard::isShown());
}

TEST_F(TextViewTest, LongTextScrollsToKeepTheCaretInView) {
    ASSERT_TRUE(view->becomeFirstResponder());
    for (int i = 0; i < 20; ++i) {
        type("line " + std::to_string(i));
        key("Return");
    }
    // Twenty lines of a 15-point font need more than 300 points, far more than the view's 120, so
    // the content must have scrolled.
    EXPECT_GT(view->contentSize().height, 20 * 15);
    EXPECT_GT(view->contentOffset().y, 0);
    Rect caret = view->caretRect();
    EXPECT_TRUE(view->bounds().contains(caret.center()));
}

// A long note is laid out a screenful at a time: showing it, going to its middle and
// typing there take about as long as in a short note.
TEST_F(TextViewTest, LongTextStaysQuick) {
    std::string text;
    while (text.size() < 256 * 1024) text += "a line of a long note, with some words in it\n";
    const auto start = std::chrono::steady_clock::now();
    view->setText(text);
    picture();
    ASSERT_TRUE(view->becomeFirstResponder());
    view->setSelectedRange({text.size() / 2, 0});
    view->scrollRangeToVisible(view->selectedRange());
    type("typed");
    key("Down");
    picture();
    // The whole sequence of set, draw, focus, jump, type, move and draw must finish within 1.5
    // seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
    EXPECT_EQ(view->text().substr(text.size() / 2, 5), "typed");
    EXPECT_TRUE(view->bounds().contains(view->caretRect().center()));
    // Over 5000 lines at 15 points shows the content height covers the whole note, not only the
    // parts that were drawn.
    EXPECT_GT(view->contentSize().height, 5000 * 15.0);
}

TEST_F(TextViewTest, ReadOnlyViewTakesNoKeyboard) {
    view->setEditable(false);
    view->setText("notes");
    // A non-editable view does not become first responder on a tap, so the typed "x" below reaches
    // nothing.
    ui::tap(*view);
    EXPECT_FALSE(view->isFirstResponder());
    EXPECT_FALSE(Keyboard::isShown());
    type("x");
    EXPECT_EQ(view->text(), "notes");
}

TEST_F(TextViewTest, PictureShowsTheTextInItsColourOnItsBackground) {
    view->setBackgroundColor(Color::whiteLevel(0.13));
    view->setTextColor(Color::rgba(1, 1, 0));
    view->setText("WWWW\nWWWW");
    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "textview"));
    // The point (250, 100) lies inside the view (10–310 by 10–130) and clear of the two short
    // lines, so it shows the background.
    EXPECT_TRUE(ui::pixelNear(img, {250, 100}, Color::whiteLevel(0.13)));
    int yellow = 0;
    // Counts near-yellow pixels in the top-left area where "WWWW" starts; more than 20 shows the
    // text was drawn in its colour.
    for (double x = 15; x < 60; x += 1)
        for (double y = 18; y < 55; y += 1) yellow += img.pixelAt({x, y}).near(Color::rgba(1, 1, 0), 0.2);
    EXPECT_GT(yellow, 20);
}
