#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

namespace sb {

// A stack of controllers: the top one's view fills the area below the navigation
// bar (and above the toolbar when that shows). Pushes and pops slide on the
// run-loop clock; the stack changes at once, the views settle when the slide ends
// (not animated: at once). While the controller is on screen, a change sends the old
// top viewWillDisappear and the new top viewWillAppear, and after the transition
// the old top viewDidDisappear and the new top viewDidAppear; off screen it sends
// nothing (the top appears with the navigation controller). Create with std::make_shared.
class NavigationController : public ViewController {
public:
    static constexpr double kTransitionDuration = 0.35;

    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
    std::string className() const override { return "NavigationController"; }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    // Replaces the stack; a controller that lies in another navigation stack leaves it.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // What the top controller presents (the last of a chain), else the top controller.
    ViewController* visibleViewController() const;

    void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
    // The popped controller; null when the stack holds one or none.
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    // The popped controllers, bottom first; empty when vc is not in the stack or is the top.
    std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController* vc, bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
    // Whether a slide is under way.
    bool isTransitioning() const { return static_cast<bool>(settle_); }

    NavigationBar& navigationBar();
    // Unless set, the top controller's preferred size with room for the bar.
    Size preferredContentSize() const override;
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    // The toolbar shows the top controller's toolbar items; hidden until told otherwise.
    Toolbar& toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);

    // The bar shows the top controller's navigation item again (now / at the next layout).
    void updateBars();
    void setNeedsBarUpdate();
    // The toolbar takes the top controller's toolbar items.
    void updateToolbarItems(bool animated);

    // Where the top controller's view goes, in this controller's view.
    Rect contentFrame() const;

    void loadView() override;

private:
    class ContainerView;
    void transition(std::vector<std::shared_ptr<ViewController>> next, bool animated, bool forward);
    void finishTransition();
    void layoutContainer();
    void adopt(const std::shared_ptr<ViewController>& vc);
    void release(const std::shared_ptr<ViewController>& vc);
    // A controller taken by another stack leaves this one without any transition.
    void forget(ViewController* vc);

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<ViewController> shown_;  // the controller whose view is in the content area
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::function<void()> settle_;  // ends the running slide
    unsigned transitionId_ = 0;
};

}  // namespace sb
