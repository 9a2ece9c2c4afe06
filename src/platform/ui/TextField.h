#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Font.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextBuffer.h"
#include "platform/ui/TextInputTraits.h"

namespace sb {

class TextField;

// Asked and told by a text field about editing. Every answer defaults to yes.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& field) { return true; }
    virtual void textFieldDidBeginEditing(TextField& field) {}
    virtual bool textFieldShouldEndEditing(TextField& field) { return true; }
    virtual void textFieldDidEndEditing(TextField& field) {}
    // range: the bytes of the current text the typed string replaces.
    virtual bool textFieldShouldChangeCharacters(TextField& field, TextRange range, const std::string& string) {
        return true;
    }
    virtual bool textFieldShouldClear(TextField& field) { return true; }
    // The return key; the field keeps the keyboard unless someone resigns it.
    virtual bool textFieldShouldReturn(TextField& field) { return true; }
};

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

// One line of editable text. Tapping it (or becomeFirstResponder) starts editing:
// it becomes first responder, the keyboard shows and typed text, Backspace,
// Delete, the arrows, Home/End and Return arrive through the window. Edits by the
// user post TextDidChangeNotification and send the editing-changed event; setText
// does neither. The delegate is held weakly.
class TextField : public Control {
public:
    static constexpr const char* TextDidBeginEditingNotification = "TextFieldTextDidBeginEditingNotification";
    static constexpr const char* TextDidChangeNotification = "TextFieldTextDidChangeNotification";
    static constexpr const char* TextDidEndEditingNotification = "TextFieldTextDidEndEditingNotification";

    explicit TextField(const Rect& frame = {});
    // A field destroyed while editing takes the keyboard down with it.
    ~TextField() override;
    std::string className() const override { return "TextField"; }

    const std::string& text() const { return buffer_.text(); }
    void setText(const std::string& text);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& p);
    const Font& font() const { return font_; }
    void setFont(const Font& f);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& c);
    Color placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(const Color& c);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    TextBorderStyle borderStyle() const { return borderStyle_; }
    void setBorderStyle(TextBorderStyle s);
    TextFieldViewMode clearButtonMode() const { return clearButtonMode_; }
    void setClearButtonMode(TextFieldViewMode m);
    // A view at the start of the field (a search glyph), shown by its mode.
    const std::shared_ptr<View>& leftView() const { return leftView_; }
    void setLeftView(std::shared_ptr<View> v);
    TextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(TextFieldViewMode m);
    bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
    void setClearsOnBeginEditing(bool c) { clearsOnBeginEditing_ = c; }

    TextInputTraits& traits() { return traits_; }
    const TextInputTraits& traits() const { return traits_; }
    ReturnKeyType returnKeyType() const { return traits_.returnKeyType; }
    void setReturnKeyType(ReturnKeyType t) { traits_.returnKeyType = t; }
    KeyboardAppearance keyboardAppearance() const { return traits_.keyboardAppearance; }
    void setKeyboardAppearance(KeyboardAppearance a) { traits_.keyboardAppearance = a; }
    KeyboardType keyboardType() const { return traits_.keyboardType; }
    void setKeyboardType(KeyboardType t) { traits_.keyboardType = t; }
    AutocapitalizationType autocapitalizationType() const { return traits_.autocapitalizationType; }
    void setAutocapitalizationType(AutocapitalizationType t) { traits_.autocapitalizationType = t; }
    AutocorrectionType autocorrectionType() const { return traits_.autocorrectionType; }
    void setAutocorrectionType(AutocorrectionType t) { traits_.autocorrectionType = t; }
    SpellCheckingType spellCheckingType() const { return traits_.spellCheckingType; }
    void setSpellCheckingType(SpellCheckingType t) { traits_.spellCheckingType = t; }
    bool isSecureTextEntry() const { return traits_.secureTextEntry; }
    void setSecureTextEntry(bool s);

    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TextFieldDelegate>& d) { delegate_ = d; }

    // Editing state and selection.
    bool isEditing() const { return editing_; }
    TextRange selectedRange() const { return buffer_.selection(); }
    void setSelectedRange(TextRange r);
    void selectAll();

    // Geometry of the parts, in bounds coordinates.
    Rect textRect() const;
    Rect clearButtonRect() const;
    Rect leftViewRect() const;
    bool isClearButtonVisible() const;
    Rect caretRect() const;

    // The user's edits (what keys do), with the delegate asked first.
    void insertText(const std::string& text) override;
    void deleteBackward();
    bool keyDown(const KeyEvent& event) override;
    // The clear button's action.
    void clear();

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    void touchesEnded(const Touch& t) override;
    void layoutSubviews() override;
    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size size) const override;
    std::string accessibilityLabel() const override;
    std::string displayText() const override;

protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

private:
    // Applies a user edit when the delegate agrees; answers whether it did.
    bool edit(TextRange range, const std::string& replacement);
    void textChangedByUser();
    std::string shownText() const;
    double scrollOffset() const;
    double alignOffset() const;
    // Where the text shown (bullets for secure entry) has the character at a byte offset of the text.
    size_t shownIndex(size_t byteOffset) const;
    double xOfIndex(size_t byteOffset) const;
    bool isLeftViewVisible() const;
    bool showsInMode(TextFieldViewMode m) const;

    TextBuffer buffer_;
    std::string placeholder_;
    Font font_ = Font::system(17);
    Color textColor_ = Color::black();
    Color placeholderColor_ = Color::whiteLevel(0.7);
    TextAlignment alignment_ = TextAlignment::Left;
    TextBorderStyle borderStyle_ = TextBorderStyle::None;
    TextFieldViewMode clearButtonMode_ = TextFieldViewMode::Never;
    bool clearsOnBeginEditing_ = false;
    std::shared_ptr<View> leftView_;
    TextFieldViewMode leftViewMode_ = TextFieldViewMode::Never;
    TextInputTraits traits_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
};

}  // namespace sb
