/*
 * Builds one custom button for each entry of the longer of the titles and images lists and lays
 * them out in equal slices along the bar, with the indicator view kept on top. Titles and images
 * reach buttons by the same index, so a button beyond the shorter list gets nothing from it.
 * layoutSubviews sizes the indicator and then moveIndicator places it on the selected slice. A tap
 * goes through tabTapped, which selects the tab and then tells the delegate.
 */
#include "controls/TabBar.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Image.h"

using namespace sb;

TabBar::TabBar(const Rect& frame, int style, bool vertical)
    : View(frame), style_(style), vertical_(vertical), indicator_(std::make_shared<View>()) {
    setBackgroundColor(Color::clear());
    setOpaque(false);
    indicator_->setUserInteractionEnabled(false);
    // Style 0 fills the indicator as a solid bar; any other style leaves it clear and draws only
    // an orange outline, which layout turns into a circle.
    if (style_ == 0) {
        indicator_->setBackgroundColor(Color::orange());
    } else {
        indicator_->setBackgroundColor(Color::clear());
        indicator_->setBorder(1.15, Color::orange());
    }
    addSubview(indicator_);
}

void TabBar::setTitles(std::vector<std::string> titles) {
    titles_ = std::move(titles);
    rebuildButtons();
}

void TabBar::setImages(std::vector<std::string> images) {
    images_ = std::move(images);
    rebuildButtons();
}

void TabBar::rebuildButtons() {
    size_t n = std::max(titles_.size(), images_.size());
    // Buttons are only remade when the count changes; with the same count the existing buttons and
    // their actions stay, and only titles and images are set again below.
    if (buttons_.size() != n) {
        for (auto& b : buttons_) b->removeFromSuperview();
        buttons_.clear();
        for (size_t i = 0; i < n; ++i) {
            auto b = std::make_shared<Button>(Rect{}, Button::Type::Custom);
            b->setBackgroundColor(Color::clear());
            b->setTitleColor(Color::whiteLevel(0.75), ControlStateNormal);
            b->setTitleColor(Color::whiteLevel(0.5), ControlStateHighlighted);
            b->setTitleColor(Color::whiteLevel(1.0), ControlStateSelected);
            b->setFont(Font("Play", 15));
            b->setTag(static_cast<int>(i));
            b->setTitleEdgeInsets({0, 6, 0, 0});
            b->setImageEdgeInsets({0, 0, 0, 6});
            // The action holds the bar weakly, so a button never keeps its bar alive; the button's
            // tag, not the loop variable, tells tabTapped which tab was hit.
            std::weak_ptr<View> weak = weak_from_this();
            b->addAction(ControlEventTouchUpInside, [weak](Control& c) {
                if (auto self = weak.lock()) static_cast<TabBar&>(*self).tabTapped(c.tag());
            });
            buttons_.push_back(b);
            // Placed under the indicator so the bar or ring draws over the buttons.
            insertSubviewBelow(b, indicator_.get());
        }
    }
    for (size_t i = 0; i < titles_.size(); ++i) buttons_[i]->setTitle(titles_[i], ControlStateNormal);
    for (size_t i = 0; i < images_.size(); ++i) buttons_[i]->setImage(Image::named(images_[i]), ControlStateNormal);
    setNeedsLayout();
}

void TabBar::layoutSubviews() {
    Rect b = bounds();
    double W = b.width(), H = b.height();
    size_t n = buttons_.size();
    // A bar without tabs keeps an empty indicator rather than dividing by zero.
    double w = n ? std::floor(W / double(n)) : 0;
    // Slices are floored, e.g. a 320-point bar with 3 tabs gives 106-point slices and leaves 2
    // points unused at the end.
    double h = n ? std::floor(H / double(n)) : 0;
    for (size_t i = 0; i < n; ++i) {
        if (vertical_) buttons_[i]->setFrame({0, double(i) * h, W, h});
        else buttons_[i]->setFrame({double(i) * w, 0, w, H});
    }
    // Only the indicator's size is set here, without animation; its position along the bar comes
    // from moveIndicator right after.
    View::performWithoutAnimation([&] {
        if (style_ == 0) {
            if (vertical_) indicator_->setFrame({0, indicator_->frame().y(), 2, h});
            else indicator_->setFrame({indicator_->frame().x(), H - 2, w, 2});
        } else {
            // The ring is a circle as wide as the bar's thin side: the width of a vertical bar,
            // the height of a horizontal one.
            double side = vertical_ ? W : H;
            Rect f = indicator_->frame();
            indicator_->setFrame({f.x(), f.y(), side, side});
            indicator_->setCornerRadius(side / 2);
        }
    });
    moveIndicator(false);
}

void TabBar::setSelectedIndex(int index) {
    selectedIndex_ = index;
    moveIndicator(true);
}

void TabBar::moveIndicator(bool animated) {
    for (auto& b : buttons_) b->setSelected(b->tag() == selectedIndex_);
    Rect f = indicator_->frame();
    Rect target = f;
    if (style_ == 0) {
        // The bar's length equals one slice, so with 106-point slices tab 2 puts it at 212.
        if (vertical_) target.origin.y = f.height() * selectedIndex_;
        else target.origin.x = f.width() * selectedIndex_;
    } else {
        // An index outside the buttons leaves the ring where it is; the buttons were already
        // deselected above.
        if (selectedIndex_ < 0 || size_t(selectedIndex_) >= buttons_.size()) return;
        Rect bf = buttons_[size_t(selectedIndex_)]->frame();
        // Centres the ring on the selected button, e.g. a 106-wide button at x 106 in a 40-high
        // bar puts the ring at floor(106 + 33) = 139.
        if (vertical_) target.origin.y = std::floor(bf.y() + (bf.height() - bounds().width()) / 2);
        else target.origin.x = std::floor(bf.x() + (bf.width() - bounds().height()) / 2);
    }
    if (animated) View::animate(kIndicatorAnimationDuration, [&] { indicator_->setFrame(target); });
    else View::performWithoutAnimation([&] { indicator_->setFrame(target); });
}

void TabBar::tabTapped(int tag) {
    // Tapping the tab already selected changes nothing and tells the delegate nothing.
    if (tag == selectedIndex_) return;
    int old = selectedIndex_;
    setSelectedIndex(tag);
    if (auto d = delegate_.lock()) d->tabBarDidChangeTab(*this, tag, old);
}
