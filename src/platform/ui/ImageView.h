#pragma once
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace sb {

// Shows an image placed by the content mode; template images take the tint colour.
class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = {});
    explicit ImageView(const Image& image);
    std::string className() const override { return "ImageView"; }

    const Image& image() const { return image_; }
    void setImage(const Image& image);
    const Image& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(const Image& image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);

    // Where the current image is drawn, in bounds coordinates.
    Rect imageRect() const;
    Size sizeThatFits(Size size) const override { return image_.size(); }
    Size intrinsicContentSize() const override { return image_ ? image_.size() : Size{-1, -1}; }
    void draw(Context& ctx, const Rect& rect) override;

private:
    const Image& current() const { return highlighted_ && highlightedImage_ ? highlightedImage_ : image_; }
    Image image_;
    Image highlightedImage_;
    bool highlighted_ = false;
};

}  // namespace sb
