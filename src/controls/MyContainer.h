#pragma once
#include "platform/ui/View.h"

// The full-size holder of a presented dialog card: it cuts the card to fit with a
// margin, centres it horizontally and stands it at verticalPosition (0 top, 0.5
// middle) of the free height, 10 points lower.
class MyContainer : public sb::View {
public:
    explicit MyContainer(const sb::Rect& frame = {}) : View(frame) {}
    std::string className() const override { return "MyContainer"; }

    double verticalPosition() const { return verticalPosition_; }
    void setVerticalPosition(double vp) { verticalPosition_ = vp; }

    // Places one subview (its frame as if untransformed).
    void clipAndCenter(sb::View& subview);
    // Adds the view and places it at once.
    void addSubview(const std::shared_ptr<sb::View>& view) override;
    // Places every subview again after size changes.
    void layoutSubviews() override;

    // Where a card of the size goes in a holder of the size.
    static sb::Rect cardFrame(sb::Size card, sb::Size holder, double verticalPosition);

private:
    double verticalPosition_ = 0.5;
};
