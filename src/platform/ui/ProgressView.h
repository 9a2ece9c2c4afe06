#pragma once
#include <optional>

#include "platform/ui/View.h"

namespace sb {

// A thin bar that fills from the left with the progress, 0 to 1.
class ProgressView : public View {
public:
    enum class Style { Default, Bar };
    static constexpr double kHeight = 2;

    explicit ProgressView(const Rect& frame = {}, Style style = Style::Default);
    std::string className() const override { return "ProgressView"; }

    Style progressViewStyle() const { return style_; }
    double progress() const { return progress_; }
    // Clamped to 0 to 1.
    void setProgress(double progress, bool animated = false);
    // The filled part (default the tint) and the rest.
    Color progressTintColor() const { return progressTint_ ? *progressTint_ : tintColor(); }
    void setProgressTintColor(std::optional<Color> c);
    Color trackTintColor() const { return trackTint_; }
    void setTrackTintColor(const Color& c);

    Rect progressRect() const;
    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size size) const override { return {bounds().width(), kHeight}; }
    Size intrinsicContentSize() const override { return {-1, kHeight}; }

private:
    Style style_;
    double progress_ = 0;
    std::optional<Color> progressTint_;
    Color trackTint_ = Color::whiteLevel(0.72, 0.5);
};

}  // namespace sb
