#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace sb {

class Button;
class Label;
class ScrollView;
class TextField;

// One button of an alert or action sheet.
class AlertAction {
public:
    enum class Style { Default, Cancel, Destructive };
    using Handler = std::function<void(AlertAction&)>;

    AlertAction(std::string title, Style style, Handler handler = {})
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    static std::shared_ptr<AlertAction> create(std::string title, Style style, Handler handler = {}) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }

    const std::string& title() const { return title_; }
    Style style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    // Runs the handler (the alert calls it once it has closed).
    void callHandler() {
        if (handler_) {
            auto h = handler_;
            h(*this);
        }
    }

private:
    std::string title_;
    Style style_;
    Handler handler_;
    bool enabled_ = true;
};

enum class AlertControllerStyle { Alert, ActionSheet };

// An alert (a dark rounded card in the middle of a dimmed window: title, message and
// buttons) or an action sheet (the same card at the bottom, or beside its source in a
// regular-width window). Present it like any controller; choosing an action closes it
// and then calls the action's handler. Every alert on screen is listed by
// visibleAlerts() so tests and the automation socket can read and answer it.
class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> create(std::string title, std::string message,
                                                   AlertControllerStyle style) {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }
    ~AlertController() override;
    std::string className() const override { return "AlertController"; }

    void setTitle(const std::string& t) override;
    const std::string& message() const { return message_; }
    void setMessage(const std::string& m);
    AlertControllerStyle preferredStyle() const { return style_; }

    void addAction(const std::shared_ptr<AlertAction>& action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    // A text field under the message (alerts only), styled for the dark card; the
    // handler configures it further. The first field takes the focus when the alert
    // has appeared.
    void addTextField(const std::function<void(TextField&)>& configure = {});
    // Adds a field made elsewhere (the older alert's), styled the same way.
    void addTextField(const std::shared_ptr<TextField>& field);
    const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

    // Button titles in the order the actions were added.
    std::vector<std::string> buttonTitles() const;
    // Action indexes in the order the buttons are shown: an alert with two buttons puts
    // the cancel button on the left; otherwise the cancel button comes last.
    std::vector<size_t> displayOrder() const;
    // The button showing an action (null before the view is loaded).
    Button* buttonForAction(size_t index) const;

    // The user's choice: false when the index is out of range, the action disabled or
    // a choice already made. The alert closes (animated) and then the handler runs.
    bool pressAction(size_t index);
    // The first action with that title.
    bool pressButton(const std::string& title);
    // Presses the cancel action, if the alert has one.
    bool pressCancel();
    // Closes the alert as if the action at index (if any) had been chosen, without onChoose.
    void closeChoosing(std::optional<size_t> index, bool animated);
    bool isClosing() const { return chosen_; }

    // The title and message, which scroll when they do not fit the window (null before the view is loaded).
    ScrollView* textScrollView() const { return textScroll_.get(); }

    // Called when the user chooses an action, before the alert starts closing.
    std::function<void(size_t index)> onChoose;
    // Called once the alert has gone: with the chosen index, or none when it was
    // taken away without a choice (its presenter dismissed it).
    std::function<void(std::optional<size_t> index)> onDismissed;

    // The action Return presses; without one, Return presses the only action, if just one.
    void setPreferredAction(const std::shared_ptr<AlertAction>& action) { preferred_ = action; }
    const std::shared_ptr<AlertAction>& preferredAction() const { return preferred_; }

    // The front-most alert on screen, also while it closes, so that a key pressed again
    // meanwhile does not reach a view under it; none when no alert is up.
    static std::shared_ptr<AlertController> keyAlert();
    // A key while this alert is up: Return presses the preferred or only action, Escape
    // the cancel action, other keys reach only a field of the alert itself. Whether the
    // key did something; a key the alert leaves goes nowhere else.
    bool handleKey(const KeyEvent& e);

    // Alerts on screen and not closing, front-most first.
    static std::vector<std::shared_ptr<AlertController>> visibleAlerts();
    // The controller an alert without a presenter of its own is shown from: the top
    // of the presentations in the key window (else the front-most shown window with a
    // root controller), or in the given window when it has a root controller.
    static ViewController* presenterForAlerts(Window* preferred = nullptr);
    // Presents the alert from presenterForAlerts, waiting for a running dismissal there.
    void showFromTop(Window* preferred, bool animated);
    // Shows the alert in a window of its own at the alert level, above every other
    // window, made key; the window hides (handing key status back) when the alert goes.
    void presentInOwnWindow(bool animated);

    static constexpr double kAlertWidth = 270;
    static constexpr double kSheetWidth = 304;
    static constexpr double kButtonHeight = 44;
    static constexpr double kFieldHeight = 30;
    static constexpr double kFadeDuration = 0.2;
    // The card keeps this far from the window's edges; a longer text scrolls.
    static constexpr double kWindowMargin = 10;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    class Transition;
    class BackdropView;
    void rebuildButtons();
    void layoutCard();
    void tapOutside();
    void releaseOwnWindow();
    std::optional<size_t> cancelIndex() const;

    std::string message_;
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::shared_ptr<Transition> transition_;
    std::shared_ptr<View> card_;
    std::shared_ptr<ScrollView> textScroll_;  // the title and message
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    std::vector<std::shared_ptr<Button>> buttons_;  // by action index
    std::vector<std::shared_ptr<TextField>> textFields_;
    std::vector<std::shared_ptr<View>> separators_;
    std::shared_ptr<Window> ownWindow_;
    std::shared_ptr<AlertAction> preferred_;
    bool chosen_ = false;
    bool closed_ = false;
    unsigned order_ = 0;  // presentation order, for front-to-back listing
};

}  // namespace sb
