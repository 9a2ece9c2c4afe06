#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

class TabBar;

// Told when the user picks another tab.
class TabBarDelegate {
public:
    virtual ~TabBarDelegate() = default;
    // After the bar has selected `tab`; `fromTab` was selected before.
    virtual void tabBarDidChangeTab(TabBar& tabBar, int tab, int fromTab) = 0;
};

// A row (or column) of tab buttons with a moving selection indicator: an orange
// bar along the bottom (left) edge in style 0, an orange ring round the selected
// tab in any other style.
class TabBar : public sb::View {
public:
    TabBar(const sb::Rect& frame, int style, bool vertical);
    std::string className() const override { return "TabBar"; }

    int style() const { return style_; }
    bool isVertical() const { return vertical_; }

    const std::vector<std::string>& titles() const { return titles_; }
    void setTitles(std::vector<std::string> titles);
    // Names of images of the application's resources.
    const std::vector<std::string>& images() const { return images_; }
    void setImages(std::vector<std::string> images);

    int selectedIndex() const { return selectedIndex_; }
    // Moves the indicator with animation; the delegate is not told.
    void setSelectedIndex(int index);

    std::shared_ptr<TabBarDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TabBarDelegate>& delegate) { delegate_ = delegate; }

    sb::View& indicatorView() const { return *indicator_; }
    const std::vector<std::shared_ptr<sb::Button>>& buttons() const { return buttons_; }

    void layoutSubviews() override;

    static constexpr double kIndicatorAnimationDuration = 0.15;

private:
    void rebuildButtons();
    void moveIndicator(bool animated);
    void tabTapped(int tag);

    int style_;
    bool vertical_;
    std::vector<std::string> titles_;
    std::vector<std::string> images_;
    int selectedIndex_ = 0;
    std::weak_ptr<TabBarDelegate> delegate_;
    std::shared_ptr<sb::View> indicator_;
    std::vector<std::shared_ptr<sb::Button>> buttons_;
};
