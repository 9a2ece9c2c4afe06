#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/AnimatedTransitioning.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Responder.h"
#include "platform/ui/TraitCollection.h"

namespace sb {

class NavigationController;
class SplitViewController;
class View;
class Window;

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, Popover, OverFullScreen, Custom };

// Orientations a controller supports (combine with |).
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1u << 0,
    InterfaceOrientationMaskPortraitUpsideDown = 1u << 1,
    InterfaceOrientationMaskLandscapeLeft = 1u << 2,
    InterfaceOrientationMaskLandscapeRight = 1u << 3,
    InterfaceOrientationMaskLandscape = (1u << 2) | (1u << 3),
    InterfaceOrientationMaskAll = 0xfu,
    InterfaceOrientationMaskAllButUpsideDown = 0xfu & ~(1u << 1),
};

// Manages one view (made lazily by loadView) and the appearance callbacks of the
// platform: viewWillAppear/viewDidAppear/viewWillDisappear/viewDidDisappear around
// presentations and container changes, viewWillLayoutSubviews/viewDidLayoutSubviews
// around its view's layout. Create with std::make_shared.
class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    virtual std::string className() const { return "ViewController"; }

    // The view, loaded on first use (loadView, then viewDidLoad).
    std::shared_ptr<View> view();
    View* viewIfLoaded() const { return view_.get(); }
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    void setView(std::shared_ptr<View> v);
    // Makes the view; the default is a plain view as large as the screen.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // Appearance callbacks for this controller and its children, as containers call them.
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }
    bool isVisible() const { return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing; }

    const std::string& title() const { return title_; }
    virtual void setTitle(const std::string& t);
    // The navigation bar showing this controller's item re-reads it at its next layout.
    NavigationItem& navigationItem();
    const NavigationItem& navigationItem() const { return navigationItem_; }
    const BarButtonItems& toolbarItems() const { return toolbarItems_; }
    virtual void setToolbarItems(BarButtonItems items, bool animated = false);
    virtual Size preferredContentSize() const { return preferredContentSize_; }
    virtual void setPreferredContentSize(Size s) { preferredContentSize_ = s; }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated) { editing_ = editing; }

    // Children.
    ViewController* parentViewController() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    // Calls willMoveToParentViewController(this) on the child; the container adds the
    // child's view and then calls didMoveToParentViewController.
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    // The container calls willMoveToParentViewController(nullptr) first; this calls didMove.
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* parent) {}
    virtual void didMoveToParentViewController(ViewController* parent) {}
    // The nearest ancestor (parents, then presenters) of a type.
    template <class T>
    T* ancestorOfType() const {
        for (ViewController* p = parent_; p; p = p->parent_)
            if (auto* t = dynamic_cast<T*>(p)) return t;
        return nullptr;
    }

    // Presentation.
    void present(const std::shared_ptr<ViewController>& vc, bool animated, std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing, this
    // controller from its presenter. The completion runs even when nothing is presented.
    void dismiss(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_.get(); }
    std::shared_ptr<ViewController> presentedViewControllerPtr() const { return presented_; }
    ViewController* presentingViewController() const;
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }
    std::shared_ptr<TransitioningDelegate> transitioningDelegate() const { return transitioningDelegate_.lock(); }
    void setTransitioningDelegate(const std::shared_ptr<TransitioningDelegate>& d) { transitioningDelegate_ = d; }
    // Where a popover points, in the source view's coordinates.
    void setPopoverSource(const std::shared_ptr<View>& sourceView, const Rect& sourceRect);
    // A popover from a bar button item points at the view its bar shows it with (held weakly).
    void setPopoverBarButtonItem(const std::shared_ptr<BarButtonItem>& item) { popoverBarButtonItem_ = item; }
    std::shared_ptr<BarButtonItem> popoverBarButtonItem() const { return popoverBarButtonItem_.lock(); }
    // The style the presentation takes in this window: sheets and popovers fill a compact-width window.
    ModalPresentationStyle effectivePresentationStyle() const;
    std::shared_ptr<View> popoverSourceView() const { return popoverSourceView_.lock(); }
    Rect popoverSourceRect() const { return popoverSourceRect_; }

    // Traits: from the parent's override for this child, else the screen's.
    virtual TraitCollection traitCollection() const;
    void setOverrideTraitCollection(const TraitCollection& traits, ViewController* child);
    virtual void traitCollectionDidChange(const TraitCollection& previous) {}

    virtual bool shouldAutorotate() const { return true; }
    // Orientation wishes, kept as data (the desktop does not rotate): all four on a
    // tablet, all but upside down on a phone.
    virtual unsigned supportedInterfaceOrientations() const;

    // The nearest navigation / split view controller among the parents, or null.
    NavigationController* navigationController() const;
    SplitViewController* splitViewController() const;
    Window* window() const;
    Responder* nextResponder() const override;

    static constexpr Size kFormSheetSize{540, 620};

protected:
    friend class Window;

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    class PresentationContext;
    void performDismiss(bool animated, std::function<void()> completion);
    ViewController* rootAncestor();
    std::shared_ptr<View> layOutPresentedView(const std::shared_ptr<View>& container);

    std::shared_ptr<View> view_;
    std::string title_;
    NavigationItem navigationItem_;
    BarButtonItems toolbarItems_;
    Size preferredContentSize_;
    bool editing_ = false;
    Appearance appearance_ = Appearance::Disappeared;
    bool appearingAnimated_ = false;

    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::vector<std::pair<ViewController*, TraitCollection>> traitOverrides_;

    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    std::shared_ptr<View> presentationContainer_;  // held by the presented controller
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    std::weak_ptr<TransitioningDelegate> transitioningDelegate_;
    std::weak_ptr<View> popoverSourceView_;
    Rect popoverSourceRect_;
    std::weak_ptr<BarButtonItem> popoverBarButtonItem_;
    bool presenterHidden_ = false;  // the presentation made the presenter disappear
};

}  // namespace sb
