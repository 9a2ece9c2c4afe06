#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Result.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/View.h"

namespace sb {

class GestureRecognizer;
class ViewController;

// The root of a view tree. Holds the root view controller's view and, above it,
// the containers of presented controllers. Windows are hidden until
// makeKeyAndVisible; the application lists them by level. Touch entry points take
// window points; keys go to the first responder.
class Window : public View {
public:
    static constexpr double kLevelNormal = 0;
    static constexpr double kLevelAlert = 2000;

    explicit Window(const Rect& frame);
    Window();  // the screen's bounds
    ~Window() override;

    std::string className() const override { return "Window"; }
    Window* window() const override { return const_cast<Window*>(this); }

    ViewController* rootViewController() const { return root_.get(); }
    std::shared_ptr<ViewController> rootViewControllerPtr() const { return root_; }
    void setRootViewController(std::shared_ptr<ViewController> vc);

    double windowLevel() const { return level_; }
    void setWindowLevel(double level) { level_ = level; }
    virtual void makeKeyAndVisible();
    void makeKey();
    bool isKeyWindow() const;
    // Called after this window became key.
    virtual void becomeKeyWindow() {}
    // Gives up key status when this window has it: the most recent earlier key window
    // that is still shown becomes key again. Also called (as a notice, doing nothing
    // more) after another window took key status. Hiding the key window resigns it.
    virtual void resignKeyWindow();

    // The traits the controllers in this window lay themselves out for: the screen's
    // until set, or until setSize recomputes them from the window's size.
    TraitCollection traitCollection() const;
    // Controllers whose traits change get traitCollectionDidChange, parents first.
    void setTraitCollection(const TraitCollection& traits);
    // Resizes the window (its origin stays) and recomputes its traits (traitsForSize).
    void setSize(Size size);
    // A phone is compact in width (and in height when wider than high); a tablet's
    // window is compact in width below kCompactWidthLimit points.
    static TraitCollection traitsForSize(Size size);
    static constexpr double kCompactWidthLimit = 600;

    // One finger, in window points: hit test, gesture recognizers first, then the view.
    void touchBegan(Point p);
    void touchMoved(Point p);
    void touchEnded(Point p);
    void touchCancelled();
    bool isTrackingTouch() const { return session_.has_value(); }
    // The long presses waiting on the current touch begin now; false when none did.
    bool recognizeLongPressNow();
    // The view the current touch began on; null when no touch is tracked.
    View* touchedView() const { return session_ ? session_->view.get() : nullptr; }
    // Keys and text go to the first responder (and along its chain) when it is in
    // this window; a window shown over it takes them from it. A key that comes back
    // here at the end of the chain is nobody's: Escape cancels or closes the presented
    // dialog (cancelPresentedDialog), other keys are dropped.
    bool keyDown(const KeyEvent& e) override;
    // The front-most alert's cancel action, else for the controller presented on top
    // in this window: back one level of its navigation stack, else its Cancel bar
    // button, else its Done or Close button, unless that button discards work; false
    // when nothing was done.
    bool cancelPresentedDialog();
    void insertText(const std::string& text) override;

    // Rendering: layout runs first. The window's picture at a scale (0: the screen's).
    Image render(double scale = 0);
    Status renderToPng(const std::filesystem::path& path, double scale = 0);
    void markDirty();
    bool isDirty() const { return dirty_; }
    void clearDirty() { dirty_ = false; }
    // Called when the window first needs drawing again (the desktop host repaints).
    std::function<void()> onNeedsDisplay;

    // Gesture recognizers ask these while a touch is tracked.
    bool gestureMayBegin(GestureRecognizer& g);
    void gestureStateChanged(GestureRecognizer& g);

    void hiddenDidChange() override;

protected:
    void layoutSubviews() override;

private:
    struct TouchSession {
        Touch touch;
        std::shared_ptr<View> view;
        std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
        bool viewBegan = false;
        bool viewCancelled = false;
        bool beganHeld = false;
    };
    void deliverHeldBegin();
    void endSession();
    Touch makeTouch(Touch::Phase phase, Point p);

    std::shared_ptr<ViewController> root_;
    std::optional<TraitCollection> traits_;
    double level_ = kLevelNormal;
    bool dirty_ = true;
    std::optional<TouchSession> session_;
    static inline bool dispatchingKey_ = false;
    double lastTapTime_ = -1;
    Point lastTapPoint_;
    int lastTapCount_ = 0;
};

}  // namespace sb
