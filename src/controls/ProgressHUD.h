#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/GradientOverlayWindow.h"
#include "controls/HUDViewController.h"
#include "controls/ProgressBar.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The modal progress box: a small dark box with a message, a moving bar and an
// optional button, centred in a dimming window of its own above all others.
//
//   auto& hud = *ProgressHUD::instance();
//   hud.progressBar().setProgress(0);
//   hud.showWithMessage("Zipping", shared_from_this(), [this] { cancelZip(); });
//   ... hud.progressBar().setProgress(f) from the main queue ...
//   hud.makeAutoDismissMessage("Zipped");   // or makeDismissMessage("Sorry\n..."), dismiss(), dismissNow()
//
// The button's target is held weakly: the action runs only while the target lives.
// A closed box leaves its window, so a box a screen makes for itself goes away
// with the screen's last reference; a box on screen stays until it is closed.
class ProgressHUD : public sb::View {
    struct Passkey {};

public:
    using Action = std::function<void()>;

    // The application's shared box (280 x 155), made on first use, kept for the process.
    static const std::shared_ptr<ProgressHUD>& instance();
    // A complete box with its own window and controller; the window is not shown.
    static std::shared_ptr<ProgressHUD> create(const sb::Rect& frame);
    ProgressHUD(Passkey, const sb::Rect& frame);
    ~ProgressHUD() override;
    std::string className() const override { return "ProgressHUD"; }

    // Shows the message with a running bar; the "Cancel" button shows only when a
    // live target and an action are both given. Runs the main loop once before it
    // returns so the box is drawn before work on the main thread goes on.
    void showWithMessage(const std::string& message, const std::shared_ptr<void>& target = nullptr,
                         Action cancelAction = nullptr);
    // The message with an "OK" button that closes the box; the bar stopped.
    void showMessage(const std::string& message);
    // Turns the shown box into a final message that waits for "OK".
    void makeDismissMessage(const std::string& message);
    // Turns the shown box into a final message that closes itself after 1 s.
    void makeAutoDismissMessage(const std::string& message);
    // Any thread: sets the shared box's bar on the main loop, for work on other queues.
    static void postProgress(double fraction);
    // Closes the box once it has been on screen for 1 s since the last show.
    void dismiss();
    // Closes the box at once (0.2 s animation) and gives key status back.
    void dismissNow();
    // Box height from the button's visibility, 155 with it and 99 without, grown by what
    // the message needs beyond its 55-point label, so a long message is read whole; never
    // taller than the window. Callers that set the label's text themselves call it after.
    void updateBoxFrameAnimated(bool animated);
    // The button's action: sends the action to the target when both are set.
    void cancelPress();
    // A key while the box is key: Return and Escape press a message's "OK", as on a
    // one-button alert. The "Cancel" of running work is pressed by hand only, since it
    // throws that work away. Whether the key did something.
    bool handleKey(const sb::KeyEvent& e);

    sb::Label& label() const { return *label_; }
    sb::Button& cancelButton() const { return *cancelButton_; }
    ProgressBar& progressBar() const { return *progressBar_; }
    sb::View& modalBox() const { return *modalBox_; }
    std::shared_ptr<void> target() const { return target_.lock(); }
    const Action& cancelAction() const { return cancelAction_; }
    const std::shared_ptr<GradientOverlayWindow>& bgWindow() const { return bgWindow_; }
    const std::shared_ptr<HUDViewController>& viewController() const { return controller_; }
    // Run-loop time of the last show.
    double showTime() const { return showTime_; }
    // Shown and not closed since.
    bool isShowing() const { return showing_; }

    static constexpr double kAnimationDuration = 0.2;
    static constexpr double kMinimumOnScreen = 1.0;
    static constexpr double kAutoDismissDelay = 1.0;
    static constexpr double kButtonFadeDuration = 0.4;
    static constexpr double kHeightWithButton = 155;
    static constexpr double kHeightWithoutButton = 99;
    static constexpr double kLabelHeight = 55;
    // Space kept free above and below a box that has grown to the window's height.
    static constexpr double kWindowMargin = 10;

private:
    void build();
    void show(const std::string& message, const std::shared_ptr<void>& target, Action action);
    void requestDismissNow(double delay);
    void cancelRequests();
    bool hasButtonTarget() const { return !target_.expired() && cancelAction_ != nullptr; }
    // The height the message needs beyond the label's own, as far as the window allows.
    double messageExtraHeight() const;
    Action dismissNowAction();

    sb::View* modalBox_ = nullptr;  // kept alive by the view tree
    double showTime_ = 0;
    sb::Size baseSize_;     // the frame's size at creation, before any growth
    double labelTop_ = 0, barTop_ = 0;
    std::shared_ptr<sb::Label> label_;
    std::shared_ptr<sb::Button> cancelButton_;
    std::shared_ptr<ProgressBar> progressBar_;
    std::weak_ptr<void> target_;
    Action cancelAction_;
    std::shared_ptr<GradientOverlayWindow> bgWindow_;
    std::shared_ptr<HUDViewController> controller_;
    std::vector<sb::TaskId> requests_;
    bool showing_ = false;
    bool okMessage_ = false;  // the button is a message's "OK"
};
