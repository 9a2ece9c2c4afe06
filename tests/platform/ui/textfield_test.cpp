/*
 * Tests the text field's delegate protocol, notifications, control events, keyboard, clear button,
 * caret keys, drawing and secure entry, plus a parameterized table of TextBuffer edits.
 * RecordingFieldDelegate logs each callback by name and can refuse typed digits or a clear.
 * NotificationLog listens on the default center from construction until destruction. The
 * TextFieldTest fixture puts a rounded field with placeholder "Name" and the recording delegate in
 * the root view. It sends text and keys through the window, so input goes to whatever is first
 * responder.
 */
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextBuffer.h"
#include "platform/ui/TextField.h"

using namespace sb;

namespace {

struct RecordingFieldDelegate : TextFieldDelegate {
    std::vector<std::string> calls;
    bool refuseDigits = false;
    bool allowClear = true;
    bool textFieldShouldBeginEditing(TextField&) override {
        calls.push_back("shouldBegin");
        return true;
    }
    void textFieldDidBeginEditing(TextField&) override { calls.push_back("didBegin"); }
    bool textFieldShouldEndEditing(TextField&) override {
        calls.push_back("shouldEnd");
        return true;
    }
    void textFieldDidEndEditing(TextField&) override { calls.push_back("didEnd"); }
    // The log shows the range as location+length and the replacement in quotes. Typing "7" after
    // "ab" logs "change 2+0 '7'", and Backspace over "b" logs "change 1+1 ''". Only a replacement
    // whose first byte is a digit is refused, and only while refuseDigits is set, so deletions
    // always pass. The cast to unsigned char keeps std::isdigit defined for bytes above 127.
    bool textFieldShouldChangeCharacters(TextField&, TextRange r, const std::string& s) override {
        calls.push_back("change " + std::to_string(r.location) + "+" + std::to_string(r.length) + " '" + s + "'");
        return !(refuseDigits && !s.empty() && std::isdigit(static_cast<unsigned char>(s[0])));
    }
    bool textFieldShouldClear(TextField&) override {
        calls.push_back("shouldClear");
        return allowClear;
    }
    bool textFieldShouldReturn(TextField&) override {
        calls.push_back("return");
        return true;
    }
};

// Every keyboard and text-field notification, in order, with the keyboard frame when given.
struct NotificationLog {
    std::vector<std::string> names;
    Rect lastFrame;
    // The object argument is nullptr. The lambda captures this, which is why the destructor must
    // unregister. A "frame" entry is read as a Rect; std::any_cast throws if it holds another
    // type.
    NotificationLog() {
        for (const char* n : {Application::KeyboardWillShowNotification, Application::KeyboardDidShowNotification,
                              Application::KeyboardWillHideNotification, Application::KeyboardDidHideNotification,
                              TextField::TextDidChangeNotification})
            NotificationCenter::defaultCenter().addObserver(this, n, nullptr, [this](const Notification& note) {
                names.push_back(note.name);
                if (auto it = note.userInfo.find("frame"); it != note.userInfo.end())
                    lastFrame = std::any_cast<Rect>(it->second);
            });
    }
    // Drops every registration made under this, so no lambda that captured this runs after
    // destruction.
    ~NotificationLog() { NotificationCenter::defaultCenter().removeObserver(this); }
    int count(const std::string& name) const { return static_cast<int>(std::count(names.begin(), names.end(), name)); }
};

}  // namespace

class TextFieldTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        field = std::make_shared<TextField>(Rect{20, 40, 200, 34});
        field->setBorderStyle(TextBorderStyle::RoundedRect);
        field->setPlaceholder("Name");
        field->setDelegate(delegate);
        rootView().addSubview(field);
    }
    // Text goes through the window rather than to the field directly, so the field only receives
    // it while it is first responder.
    void type(const std::string& text) { window->insertText(text); }
    void key(const std::string& name, bool shift = false) {
        KeyEvent e;
        e.key = name;
        e.shift = shift;
        window->keyDown(e);
    }

    // Created at member initialization, so it already exists when SetUp hands it to setDelegate.
    std::shared_ptr<RecordingFieldDelegate> delegate = std::make_shared<RecordingFieldDelegate>();
    std::shared_ptr<TextField> field;
};

TEST_F(TextFieldTest, TapBeginsEditingAndTypingAsksTheDelegateAndPostsChanges) {
    NotificationLog log;
    ASSERT_TRUE(ui::tap(*field));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    type("ab");
    delegate->refuseDigits = true;
    type("7");  // refused: nothing changes, nothing is posted
    key("Backspace");
    EXPECT_EQ(field->text(), "a");
    // "ab" is asked at 0+0, "7" is asked at 2+0 and refused, and Backspace asks to remove 1+1,
    // leaving "a". Only the two accepted changes post TextDidChange.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"shouldBegin", "didBegin", "change 0+0 'ab'", "change 2+0 '7'",
                                                         "change 1+1 ''"}));
    EXPECT_EQ(log.count(TextField::TextDidChangeNotification), 2);
    // Setting the text from code is silent.
    field->setText("quiet");
    EXPECT_EQ(log.count(TextField::TextDidChangeNotification), 2);
}

TEST_F(TextFieldTest, EditingEventsAndReturnKey) {
    std::vector<std::string> events;
    field->addAction(ControlEventEditingDidBegin, [&](Control&) { events.push_back("begin"); });
    field->addAction(ControlEventEditingChanged, [&](Control&) { events.push_back("changed"); });
    field->addAction(ControlEventEditingDidEnd, [&](Control&) { events.push_back("end"); });
    // Becoming first responder directly fires the begin action.
    ASSERT_TRUE(field->becomeFirstResponder());
    type("x");
    key("Return");  // nobody listens for end-on-exit: the field keeps the keyboard
    EXPECT_TRUE(field->isFirstResponder());
    field->addAction(ControlEventEditingDidEndOnExit, [&](Control&) { events.push_back("exit"); });
    // Now the end-on-exit action exists, so Return resigns the field and fires "exit" before
    // "end". The delegate sees "return" on both presses.
    key("Return");
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(events, (std::vector<std::string>{"begin", "changed", "exit", "end"}));
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "return"), 2);
}

TEST_F(TextFieldTest, KeyboardShowsAtTheBottomAndStaysWhenFocusMovesToAnotherInput) {
    auto second = std::make_shared<TextField>(Rect{20, 100, 200, 34});
    rootView().addSubview(second);
    NotificationLog log;
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(log.names, (std::vector<std::string>{Application::KeyboardWillShowNotification,
                                                   Application::KeyboardDidShowNotification}));
    // The fixture's screen is a 320 x 480 tablet: a portrait tablet keyboard.
    EXPECT_EQ(log.lastFrame, Rect(0, 480 - 264, 320, 264));
    EXPECT_EQ(log.lastFrame, Keyboard::frame());
    log.names.clear();
    // Moving focus between two inputs must post no will-hide and must leave the keyboard shown.
    ASSERT_TRUE(second->becomeFirstResponder());
    EXPECT_EQ(log.count(Application::KeyboardWillHideNotification), 0);
    EXPECT_TRUE(Keyboard::isShown());
    log.names.clear();
    ASSERT_TRUE(second->resignFirstResponder());
    // Only resigning the last input posts the hide pair, in will-then-did order.
    EXPECT_EQ(log.names, (std::vector<std::string>{Application::KeyboardWillHideNotification,
                                                   Application::KeyboardDidHideNotification}));
    EXPECT_FALSE(Keyboard::isShown());
}

TEST_F(TextFieldTest, FieldRemovedWhileEditingHidesTheKeyboard) {
    ASSERT_TRUE(field->becomeFirstResponder());
    // Removing the editing field from the hierarchy ends its editing. It stops being first
    // responder, the keyboard hides, and didEnd is the last delegate call.
    field->removeFromSuperview();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(Keyboard::isShown());
    EXPECT_EQ(delegate->calls.back(), "didEnd");
}

TEST_F(TextFieldTest, ClearButtonShowsWhileEditingWithTextAndClearsWhenTapped) {
    field->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field->setText("Kick");
    // In WhileEditing mode the button stays hidden even with text, until the field is editing.
    EXPECT_FALSE(field->isClearButtonVisible());
    ASSERT_TRUE(field->becomeFirstResponder());
    ASSERT_TRUE(field->isClearButtonVisible());
    NotificationLog log;
    // The button's rect is given in the field's coordinates, so it is converted before being
    // tapped.
    Rect c = field->convertRectTo(field->clearButtonRect(), nullptr);
    delegate->allowClear = false;
    // shouldClear returns false, so the tap leaves "Kick" in place.
    ui::tap(c.center());
    EXPECT_EQ(field->text(), "Kick");
    delegate->allowClear = true;
    ui::tap(c.center());
    EXPECT_EQ(field->text(), "");
    // Only the clear the delegate allowed posted a change.
    EXPECT_EQ(log.count(TextField::TextDidChangeNotification), 1);
    EXPECT_FALSE(field->isClearButtonVisible());
}

// Trace: selectAll plus "Snare" replaces everything. Home then shift-Right selects {0,1}, and "s"
// replaces "S" to give "snare". End then Left puts the caret before "e", and Delete removes it,
// giving "snar".
TEST_F(TextFieldTest, TypingReplacesTheSelectionAndArrowsMoveTheCaret) {
    field->setText("Kick.wav");
    ASSERT_TRUE(field->becomeFirstResponder());
    field->selectAll();
    type("Snare");
    EXPECT_EQ(field->text(), "Snare");
    key("Home");
    key("Right", true);  // shift extends the selection
    EXPECT_EQ(field->selectedRange(), (TextRange{0, 1}));
    type("s");
    key("End");
    key("Left");
    key("Delete");
    EXPECT_EQ(field->text(), "snar");
}

TEST_F(TextFieldTest, PictureShowsThePlaceholderThenTheCaretInTheTint) {
    field->setFont(Font("Play", 18));
    Image empty = picture();
    ASSERT_TRUE(ui::savePicture(empty, "textfield-placeholder"));
    // The rounded border's grey and the placeholder's grey ink inside the field.
    EXPECT_TRUE(ui::pixelNear(empty, {120, 40.5}, Color::whiteLevel(0.8), 0.05));
    bool placeholderInk = false;
    // Scans y 57, the field's vertical middle (40 + 34 / 2), in half-pixel steps from x 28 to 80,
    // for any pixel near the placeholder's grey.
    for (double x = 28; x < 80 && !placeholderInk; x += 0.5)
        placeholderInk = empty.pixelAt({x, 57}).near(Color::whiteLevel(0.7), 0.08);
    EXPECT_TRUE(placeholderInk);

    ASSERT_TRUE(field->becomeFirstResponder());
    type("Hi");
    Image editing = picture();
    ASSERT_TRUE(ui::savePicture(editing, "textfield-caret"));
    Rect caret = field->convertRectTo(field->caretRect(), nullptr);
    EXPECT_GT(caret.x(), 27);  // after the text, not at its start
    // The sample is taken at the caret's centre, converted out of the field's coordinates, and
    // compared with the tint.
    EXPECT_TRUE(ui::pixelNear(editing, {caret.midX(), caret.midY()}, field->tintColor(), 0.05));
}

TEST_F(TextFieldTest, SecureEntryShowsBullets) {
    field->setSecureTextEntry(true);
    ASSERT_TRUE(field->becomeFirstResponder());
    type("pw");
    EXPECT_EQ(field->text(), "pw");
    // text() keeps the typed "pw", while displayText() shows one U+2022 bullet per character.
    EXPECT_EQ(field->displayText(), "\u2022\u2022");
}

// ---- the editing buffer ----

struct BufferCase {
    const char* name;
    std::string text;
    // A TextRange given as {location, length} in bytes; length 0 is a plain caret.
    TextRange selection;
    std::string keys;  // B backspace, D delete, L left, R right, l shift-left
    std::string expectText;
    TextRange expectSelection;
};

// Makes gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class TextBufferCases : public ::testing::TestWithParam<BufferCase> {};

TEST_P(TextBufferCases, KeysKeepWholeCharacters) {
    const BufferCase& c = GetParam();
    TextBuffer b;
    b.setText(c.text);
    b.setSelection(c.selection);
    for (char k : c.keys) {
        // Deletion uses the buffer's own backward or forward deletion range, so the test checks
        // which bytes it chooses. Key letters outside the listed set are skipped.
        if (k == 'B' || k == 'D') b.replace(k == 'B' ? b.backwardDeletionRange() : b.forwardDeletionRange(), "");
        else if (k == 'L') b.moveLeft();
        else if (k == 'R') b.moveRight();
        else if (k == 'l') b.moveLeft(true);
    }
    EXPECT_EQ(b.text(), c.expectText);
    EXPECT_EQ(b.selection(), c.expectSelection);
}

// "é" is two bytes, "♩" three.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBufferCases,
    ::testing::Values(BufferCase{"backspace_two_byte", "caf\u00e9", {5, 0}, "B", "caf", {3, 0}},
                      BufferCase{"backspace_at_start", "ab", {0, 0}, "B", "ab", {0, 0}},
                      BufferCase{"delete_three_byte", "\u2669=", {0, 0}, "D", "=", {0, 0}},
                      BufferCase{"selection_deleted_whole", "abcdef", {1, 3}, "B", "aef", {1, 0}},
                      BufferCase{"left_over_multibyte", "a\u2669b", {5, 0}, "LL", "a\u2669b", {1, 0}},
                      BufferCase{"left_collapses_selection", "abcdef", {1, 3}, "L", "abcdef", {1, 0}},
                      BufferCase{"right_collapses_selection", "abcdef", {1, 3}, "R", "abcdef", {4, 0}},
                      BufferCase{"shift_left_extends", "abc", {3, 0}, "ll", "abc", {1, 2}},
                      BufferCase{"selection_inside_character_widens", "x\u00e9y", {2, 0}, "B", "\u00e9y", {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });
