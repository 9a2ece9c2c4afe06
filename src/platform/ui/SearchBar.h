#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"

namespace sb {

class SearchBar;

// Told about a search bar's editing. Every call is optional.
class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar& bar) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar& bar) {}
    virtual bool searchBarShouldEndEditing(SearchBar& bar) { return true; }
    virtual void searchBarTextDidEndEditing(SearchBar& bar) {}
    // Typing, deleting and the field's clear button; not setText.
    virtual void searchBarTextDidChange(SearchBar& bar, const std::string& searchText) {}
    // The keyboard's search (return) key; the bar keeps the keyboard unless told.
    virtual void searchBarSearchButtonClicked(SearchBar& bar) {}
    virtual void searchBarCancelButtonClicked(SearchBar& bar) {}
};

// A bar holding a rounded search field with a magnifier and, when asked, a Cancel
// button beside it. It reports editing to its delegate (held weakly); tables use
// one as their header view.
class SearchBar : public View {
public:
    enum class Style { Default, Black };
    static constexpr double kDefaultHeight = 44;

    explicit SearchBar(const Rect& frame = {});
    ~SearchBar() override;
    std::string className() const override { return "SearchBar"; }

    const std::string& text() const { return field_->text(); }
    void setText(const std::string& text) { field_->setText(text); }
    const std::string& placeholder() const { return field_->placeholder(); }
    void setPlaceholder(const std::string& p) { field_->setPlaceholder(p); }

    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool shows, bool animated = false);
    Button& cancelButton() { return *cancel_; }
    TextField& searchTextField() { return *field_; }

    Style barStyle() const { return barStyle_; }
    void setBarStyle(Style s);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t) { translucent_ = t; }
    // The bar's fill; the style's colour when none.
    std::optional<Color> barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> c);

    TextInputTraits& traits() { return field_->traits(); }
    void setKeyboardAppearance(KeyboardAppearance a) { field_->setKeyboardAppearance(a); }
    void setAutocapitalizationType(AutocapitalizationType t) { field_->setAutocapitalizationType(t); }
    void setAutocorrectionType(AutocorrectionType t) { field_->setAutocorrectionType(t); }
    void setSpellCheckingType(SpellCheckingType t) { field_->setSpellCheckingType(t); }
    void setReturnKeyType(ReturnKeyType t) { field_->setReturnKeyType(t); }

    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<SearchBarDelegate>& d) { delegate_ = d; }

    // The bar's editing is its field's.
    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override { return field_->becomeFirstResponder(); }
    bool resignFirstResponder() override { return field_->resignFirstResponder(); }
    bool isEditing() const { return field_->isEditing(); }
    // Escape in the field presses the Cancel button while it shows; other keys, and
    // Escape without the button, go along the chain.
    bool keyDown(const KeyEvent& event) override;

    Rect searchFieldRect() const;
    Rect cancelButtonRect() const;

    void layoutSubviews() override;
    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size size) const override { return {size.width > 0 ? size.width : bounds().width(), kDefaultHeight}; }
    void tintColorDidChange() override;

private:
    class FieldDelegate;
    void applyStyle();

    std::shared_ptr<TextField> field_;
    std::shared_ptr<Button> cancel_;
    std::shared_ptr<FieldDelegate> fieldDelegate_;
    std::weak_ptr<SearchBarDelegate> delegate_;
    bool showsCancel_ = false;
    Style barStyle_ = Style::Default;
    bool translucent_ = true;
    std::optional<Color> barTint_;
};

}  // namespace sb
