#pragma once
#include "platform/ui/Control.h"

namespace sb {

// A horizontal slider: a track and a round thumb the finger drags. While the
// thumb moves the value follows the finger and value-changed is sent on every
// move (continuous) or once on release. setValue sends nothing.
class Slider : public Control {
public:
    static constexpr double kThumbSize = 28;
    static constexpr double kHeight = 31;

    explicit Slider(const Rect& frame = {});
    std::string className() const override { return "Slider"; }

    double value() const { return value_; }
    // Clamped to the range.
    void setValue(double value, bool animated = false);
    double minimumValue() const { return min_; }
    void setMinimumValue(double v);
    double maximumValue() const { return max_; }
    void setMaximumValue(double v);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }

    // Track left of the thumb (default the tint), right of it, and the thumb.
    Color minimumTrackTintColor() const;
    void setMinimumTrackTintColor(std::optional<Color> c);
    Color maximumTrackTintColor() const { return maxTrack_; }
    void setMaximumTrackTintColor(const Color& c);
    Color thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(const Color& c);

    // In bounds coordinates.
    Rect trackRect() const;
    Rect thumbRect() const;

    bool beginTracking(const Touch& t) override;
    bool continueTracking(const Touch& t) override;
    void endTracking(const Touch& t) override;
    // A drag of the thumb is the slider's own, not a surrounding scroll view's.
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override;
    View* hitTest(Point p) override;

    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size size) const override { return {bounds().width(), kHeight}; }
    Size intrinsicContentSize() const override { return {-1, kHeight}; }

private:
    double fraction() const;
    double min_ = 0, max_ = 1, value_ = 0;
    bool continuous_ = true;
    std::optional<Color> minTrack_;
    Color maxTrack_ = Color::whiteLevel(0.71);
    Color thumbTint_ = Color::white();
    bool dragging_ = false;
    bool changed_ = false;
    double grabOffset_ = 0;  // finger x minus thumb centre when the drag began
};

}  // namespace sb
