#pragma once
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/View.h"

namespace sb {

// The spinning wheel of twelve spokes. It turns one spoke every 1/12 s on the main
// run loop's clock while animating and, by default, hides when stopped.
class ActivityIndicatorView : public View {
public:
    // Medium is 20 points, Large 37; the older white/grey styles pick the colour too.
    enum class Style { Medium, Large, White, WhiteLarge, Gray };
    static constexpr int kSpokes = 12;
    static constexpr double kStepInterval = 1.0 / 12.0;

    explicit ActivityIndicatorView(Style style = Style::Medium);
    ~ActivityIndicatorView() override;
    std::string className() const override { return "ActivityIndicatorView"; }

    Style style() const { return style_; }
    void setStyle(Style s);
    Color color() const { return color_; }
    void setColor(const Color& c);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool h);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return static_cast<bool>(timer_); }
    // The spoke drawn brightest, 0 to 11.
    int currentSpoke() const { return spoke_; }

    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return sizeThatFits({}); }

private:
    Style style_;
    Color color_;
    bool hidesWhenStopped_ = true;
    int spoke_ = 0;
    std::shared_ptr<Timer> timer_;
};

}  // namespace sb
