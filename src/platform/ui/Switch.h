#pragma once
#include <optional>

#include "platform/ui/Control.h"

namespace sb {

// An on/off switch drawn as the platform's pill with a round thumb. A tap flips
// it; dragging the thumb and letting go sets it by the side the thumb ends on.
// Changes by the user send the value-changed event; setOn does not. Its size is
// always the natural 51 x 31 points.
class Switch : public Control {
public:
    static constexpr Size kSize{51, 31};

    explicit Switch(const Rect& frame = {});
    std::string className() const override { return "Switch"; }

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    // Fill while on (default the platform's green) and the outline while off.
    Color onTintColor() const { return onTint_; }
    void setOnTintColor(const Color& c);
    Color thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(const Color& c);
    Color offTintColor() const { return offTint_; }
    void setOffTintColor(const Color& c);

    // The thumb's frame for the current state (or the finger while dragging), in bounds coordinates.
    Rect thumbRect() const;

    bool beginTracking(const Touch& t) override;
    bool continueTracking(const Touch& t) override;
    void endTracking(const Touch& t) override;
    void cancelTracking() override;
    // A drag on the switch moves its thumb; a scroll view around it does not take it.
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override;

    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size) const override { return kSize; }
    Size intrinsicContentSize() const override { return kSize; }

private:
    bool on_ = false;
    Color onTint_ = Color::rgba(0.298, 0.851, 0.392);
    Color thumbTint_ = Color::white();
    Color offTint_ = Color::whiteLevel(0.9);
    std::optional<double> dragX_;  // thumb centre while dragged
    double touchStartX_ = 0;
    bool moved_ = false;
};

}  // namespace sb
