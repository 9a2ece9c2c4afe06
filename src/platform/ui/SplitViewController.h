#pragma once
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace sb {

class SplitViewController;

// How the two columns share the split view when it is not collapsed.
enum class SplitDisplayMode {
    Automatic,
    SecondaryOnly,       // the primary column is hidden
    OneBesideSecondary,  // both columns side by side
    OneOverSecondary,    // the primary column overlaps the full-width secondary
    // The older names of the same modes.
    PrimaryHidden = SecondaryOnly,
    AllVisible = OneBesideSecondary,
    PrimaryOverlay = OneOverSecondary,
};

enum class SplitColumn { Primary, Secondary };

// Questions the split view asks when it collapses and expands. Held weakly.
class SplitViewControllerDelegate {
public:
    virtual ~SplitViewControllerDelegate() = default;
    // The mode after expanding; Automatic takes the proposed one.
    virtual SplitDisplayMode displayModeForExpandingToProposedDisplayMode(SplitViewController& svc,
                                                                         SplitDisplayMode proposed) {
        return proposed;
    }
    // The column shown when collapsed.
    virtual SplitColumn topColumnForCollapsingToProposedTopColumn(SplitViewController& svc, SplitColumn proposed) {
        return proposed;
    }
    // 0: the split view's own answer.
    virtual unsigned splitViewControllerSupportedInterfaceOrientations(SplitViewController& svc) { return 0; }
};

// Two columns side by side (double-column style): the primary column on the left,
// primaryColumnWidth() wide, the secondary taking the rest. In a compact-width
// environment it collapses to one column: the primary, or the secondary when the
// delegate makes that the top column; when the top column is the secondary and both
// columns are navigation controllers, the secondary's stack moves onto the primary
// stack. Expanding moves back what is still there and asks the delegate for the
// display mode. Trait changes of the window drive both. Create with std::make_shared.
class SplitViewController : public ViewController {
public:
    static constexpr double kDefaultPrimaryColumnWidth = 320;

    SplitViewController() = default;
    std::string className() const override { return "SplitViewController"; }

    // [primary, secondary]; either may be missing.
    std::vector<std::shared_ptr<ViewController>> viewControllers() const;
    void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers);
    std::shared_ptr<ViewController> viewControllerForColumn(SplitColumn column) const;
    void setViewController(const std::shared_ptr<ViewController>& vc, SplitColumn column);

    std::shared_ptr<SplitViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<SplitViewControllerDelegate>& d) { delegate_ = d; }

    SplitDisplayMode preferredDisplayMode() const { return preferredMode_; }
    // Lays the columns out at once; inside an animation block they move there.
    void setPreferredDisplayMode(SplitDisplayMode mode);
    // The mode in effect (never Automatic); while collapsed, the mode of the expanded state.
    SplitDisplayMode displayMode() const { return mode_; }
    bool isCollapsed() const { return collapsed_; }
    bool presentsWithGesture() const { return presentsWithGesture_; }
    void setPresentsWithGesture(bool p) { presentsWithGesture_ = p; }

    // Automatic (negative) is 40 % of the split view's width; the result is kept
    // between the minimum and the maximum (both 320 unless set).
    double preferredPrimaryColumnWidth() const { return preferredWidth_; }
    void setPreferredPrimaryColumnWidth(double w);
    double minimumPrimaryColumnWidth() const { return minimumWidth_; }
    void setMinimumPrimaryColumnWidth(double w);
    double maximumPrimaryColumnWidth() const { return maximumWidth_; }
    void setMaximumPrimaryColumnWidth(double w);
    double primaryColumnWidth() const;

    // Shows a controller in the secondary column; when collapsed, pushes it onto the
    // primary navigation stack instead.
    void showDetailViewController(const std::shared_ptr<ViewController>& vc);

    unsigned supportedInterfaceOrientations() const override;
    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void traitCollectionDidChange(const TraitCollection& previous) override;

private:
    class ContainerView;
    void layoutColumns();
    // Collapses or expands when the horizontal size class says so.
    void updateCollapsed();
    void collapse();
    void expand();
    // Automatic: side by side when the split view is wider than high, else the secondary only.
    SplitDisplayMode automaticMode() const;
    // The columns that count as on screen, and those whose views are in the split view.
    std::vector<std::shared_ptr<ViewController>> shownColumns() const;
    std::vector<std::shared_ptr<ViewController>> columnsInView() const;
    // Puts the views of the shown columns in place, sending appearance calls while on screen.
    void showColumns(const std::vector<std::shared_ptr<ViewController>>& before);
    void installChild(const std::shared_ptr<ViewController>& vc);
    void releaseChild(const std::shared_ptr<ViewController>& vc);

    std::shared_ptr<ViewController> primary_, secondary_;
    std::weak_ptr<SplitViewControllerDelegate> delegate_;
    SplitDisplayMode preferredMode_ = SplitDisplayMode::Automatic;
    SplitDisplayMode mode_ = SplitDisplayMode::OneBesideSecondary;
    SplitColumn topColumn_ = SplitColumn::Primary;
    bool collapsed_ = false;
    bool presentsWithGesture_ = true;
    bool detailShown_ = false;
    double preferredWidth_ = -1;
    double minimumWidth_ = kDefaultPrimaryColumnWidth;
    double maximumWidth_ = kDefaultPrimaryColumnWidth;
    // Controllers the collapse moved from the secondary stack onto the primary stack.
    std::vector<std::weak_ptr<ViewController>> moved_;
};

}  // namespace sb
