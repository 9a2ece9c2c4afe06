#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace sb {
class Button;
class GestureRecognizer;
class NavigationController;
class TableView;
class ViewController;
}  // namespace sb

// The drop-down under a navigation bar that lists the stack's levels, one row per
// screen with an elbow that steps right with each level and a check mark on the
// current one; choosing a row closes the menu and pops back to that level. While it
// is open a dimming view lies over the screen and a black strip over the bar: a tap
// on either closes it. The menu lives in the navigation controller's view until its
// closing animation ends.
class FolderMenuView : public sb::View {
public:
    static constexpr double kRowHeight = 38;
    static constexpr int kMaxVisibleRows = 5;

    FolderMenuView();
    ~FolderMenuView() override;
    std::string className() const override { return "FolderMenuView"; }

    // Opens a new menu for the stack; none when the stack holds fewer than two screens.
    static std::shared_ptr<FolderMenuView> showMenuForNavigationController(sb::NavigationController& nav);
    void showForNavigationController(sb::NavigationController& nav);
    // Closes the menu, then runs the callback.
    void dismissMenu(std::function<void()> callback);
    // The dimming view's tap: closes the menu once the tap has ended.
    void dismissTap(sb::GestureRecognizer& gesture);
    void buttonTap();
    void update();
    // The row's elbow: (row + 1) x 8 points wide, one row high.
    static sb::Image indentationImage(int row);

    // The titles of the stack's screens when the menu opened, bottom first.
    const std::vector<std::string>& folders() const { return folders_; }
    bool isOpen() const { return open_; }
    sb::TableView* table() const { return table_.get(); }
    sb::View* dimView() const { return dimView_.get(); }
    sb::Button* button() const { return button_.get(); }

    void layoutSubviews() override;

private:
    class Rows;
    friend class Rows;
    void rowChosen(int row);
    void close(std::function<void()> callback);

    std::shared_ptr<Rows> rows_;
    std::shared_ptr<sb::TableView> table_;
    std::shared_ptr<sb::View> dimView_;
    std::weak_ptr<sb::NavigationController> nav_;
    std::vector<std::shared_ptr<sb::ViewController>> viewControllers_;
    std::shared_ptr<sb::Button> button_;
    std::vector<std::string> folders_;
    bool open_ = false;
    bool closing_ = false;
};
