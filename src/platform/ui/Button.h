#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace sb {

// A push button: title, title colour, image and background image per control
// state (falling back to the normal state), an image left of the title, both
// placed by the content alignment and insets.
class Button : public Control {
public:
    enum class Type { Custom, System };

    explicit Button(const Rect& frame = {}, Type type = Type::Custom);
    static std::shared_ptr<Button> create(Type type, const Rect& frame = {}) {
        return std::make_shared<Button>(frame, type);
    }
    std::string className() const override { return "Button"; }
    Type buttonType() const { return type_; }

    void setTitle(const std::string& title, unsigned state = ControlStateNormal);
    std::optional<std::string> title(unsigned state) const;
    std::string currentTitle() const;
    // The normal title made of parts in colours of their own (the title colour is then
    // not used); currentTitle() answers the parts joined.
    void setColoredTitle(const std::vector<Label::ColoredPart>& parts);
    void setTitleColor(const Color& color, unsigned state = ControlStateNormal);
    std::optional<Color> titleColor(unsigned state) const;
    Color currentTitleColor() const;
    void setImage(const Image& image, unsigned state = ControlStateNormal);
    Image image(unsigned state) const;
    Image currentImage() const;
    void setBackgroundImage(const Image& image, unsigned state = ControlStateNormal);
    Image currentBackgroundImage() const;

    // The label and image view the button lays out (font, lines, line breaks are the label's).
    Label& titleLabel() { return *titleLabel_; }
    const Label& titleLabel() const { return *titleLabel_; }
    ImageView& imageView() { return *imageView_; }
    void setFont(const Font& font);

    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& e);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& e);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& e);

    // Where the image and the title go for the current state, in bounds coordinates.
    Rect imageRect() const;
    Rect titleRect() const;

    void layoutSubviews() override;
    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    std::string accessibilityLabel() const override;
    std::string displayText() const override { return currentTitle(); }
    void tintColorDidChange() override { setNeedsLayout(); }

    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;

private:
    template <class T>
    static std::optional<T> lookup(const std::map<unsigned, T>& m, unsigned state);
    void layoutRects(Rect& image, Rect& title) const;
    void refresh();

    Type type_;
    std::map<unsigned, std::string> titles_;
    std::vector<Label::ColoredPart> coloredTitle_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Image> images_;
    std::map<unsigned, Image> backgroundImages_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    EdgeInsets contentInsets_, titleInsets_, imageInsets_;
};

}  // namespace sb
