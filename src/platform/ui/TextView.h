#pragma once
#include <memory>
#include <string>

#include "platform/graphics/Font.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextBuffer.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextInputTraits.h"

namespace sb {

class TextView;

// Asked and told by a text view about editing. Every answer defaults to yes.
class TextViewDelegate : public ScrollViewDelegate {
public:
    virtual bool textViewShouldBeginEditing(TextView& view) { return true; }
    virtual void textViewDidBeginEditing(TextView& view) {}
    virtual bool textViewShouldEndEditing(TextView& view) { return true; }
    virtual void textViewDidEndEditing(TextView& view) {}
    // range: the bytes of the current text the typed text replaces.
    virtual bool textViewShouldChangeText(TextView& view, TextRange range, const std::string& text) { return true; }
    virtual void textViewDidChange(TextView& view) {}
    virtual void textViewDidChangeSelection(TextView& view) {}
};

// Several lines of text, wrapped at the width and scrolled when longer than the
// view. Only the lines that show are laid out, so long texts stay quick. When editable, a tap (or becomeFirstResponder) starts editing with the
// keyboard; keys arrive as in a text field, Return starts a new line and Up/Down
// move between lines. User edits post TextDidChangeNotification and tell the
// delegate (held weakly, also the scroll delegate); setText does neither.
class TextView : public ScrollView {
public:
    static constexpr const char* TextDidBeginEditingNotification = "TextViewTextDidBeginEditingNotification";
    static constexpr const char* TextDidChangeNotification = "TextViewTextDidChangeNotification";
    static constexpr const char* TextDidEndEditingNotification = "TextViewTextDidEndEditingNotification";

    explicit TextView(const Rect& frame = {});
    ~TextView() override;
    std::string className() const override { return "TextView"; }

    const std::string& text() const { return buffer_.text(); }
    void setText(const std::string& text);
    const Font& font() const { return font_; }
    void setFont(const Font& f);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    bool isEditable() const { return editable_; }
    void setEditable(bool e);
    // Space between the view's edges and the text.
    EdgeInsets textContainerInset() const { return textInset_; }
    void setTextContainerInset(const EdgeInsets& e);

    TextInputTraits& traits() { return traits_; }
    KeyboardAppearance keyboardAppearance() const { return traits_.keyboardAppearance; }
    void setKeyboardAppearance(KeyboardAppearance a) { traits_.keyboardAppearance = a; }
    ReturnKeyType returnKeyType() const { return traits_.returnKeyType; }
    void setReturnKeyType(ReturnKeyType t) { traits_.returnKeyType = t; }
    void setAutocapitalizationType(AutocapitalizationType t) { traits_.autocapitalizationType = t; }
    void setAutocorrectionType(AutocorrectionType t) { traits_.autocorrectionType = t; }
    void setSpellCheckingType(SpellCheckingType t) { traits_.spellCheckingType = t; }

    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TextViewDelegate>& d);

    bool isEditing() const { return editing_; }
    TextRange selectedRange() const { return buffer_.selection(); }
    void setSelectedRange(TextRange r);
    void selectAll();
    // The caret in content coordinates; scrolls the caret (or a range's start) into view.
    Rect caretRect() const;
    void scrollRangeToVisible(TextRange r);

    void insertText(const std::string& text) override;
    void deleteBackward();
    bool keyDown(const KeyEvent& event) override;

    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    void touchesBegan(const Touch& t) override;
    void touchesEnded(const Touch& t) override;
    void touchesCancelled(const Touch& t) override;
    void layoutSubviews() override;
    void draw(Context& ctx, const Rect& rect) override;
    std::string displayText() const override { return buffer_.text(); }

protected:
    void contentOffsetDidChange() override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    bool edit(TextRange range, const std::string& replacement);
    void selectionChanged();
    double textWidth() const;
    Point textOrigin() const;
    void updateContentSize();
    void moveVertically(int lines, bool extend);

    TextBuffer buffer_;
    mutable TextLayout layout_;  // laid out on demand, also while answering const questions
    Font font_ = Font::system(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
    EdgeInsets textInset_{8, 5, 8, 5};
    TextInputTraits traits_;
    std::weak_ptr<TextViewDelegate> delegate_;
    bool editing_ = false;
    bool touchDown_ = false;
};

}  // namespace sb
