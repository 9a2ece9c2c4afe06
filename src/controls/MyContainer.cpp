/*
 * Places dialog cards inside a full-size holder, both when a card is added and on every layout
 * pass.
 */
#include "controls/MyContainer.h"

#include <algorithm>

using namespace sb;

Rect MyContainer::cardFrame(Size card, Size holder, double vp) {
    // For example, a 400×300 card in a 320×480 holder at 0.5 gets w 310, h 300, x 5 and y 90+10 =
    // 100.
    double w = std::min(card.width, holder.width - 10);
    double h = std::min(card.height, holder.height - 20);
    double x = roundHalfAwayF(static_cast<float>((holder.width - w) / 2));
    double y = roundHalfAwayF(static_cast<float>(vp * (holder.height - h))) + 10;
    return {x, y, w, h};
}

void MyContainer::clipAndCenter(View& subview) {
    Rect f = cardFrame(subview.bounds().size, bounds().size, verticalPosition_);
    // Centre and bounds keep any transform the card has while it animates.
    Rect b = subview.bounds();
    subview.setBounds({b.x(), b.y(), f.width(), f.height()});
    subview.setCenter(f.center());
}

void MyContainer::addSubview(const std::shared_ptr<View>& view) {
    View::addSubview(view);
    if (view) clipAndCenter(*view);
}

void MyContainer::layoutSubviews() {
    // Loops over a copy of the subview list, so the loop stays valid if placing a view changes the
    // list.
    for (auto& s : std::vector<std::shared_ptr<View>>(subviews())) clipAndCenter(*s);
}
