#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sb {

class AlertController;

// What the older alert and action sheet share: their buttons by index and the life
// of the AlertController that shows them. The owner is kept alive while shown.
class IndexedAlertSession {
public:
    // The owner's delegate calls, each given the button index.
    struct Calls {
        std::function<void(int)> clicked;
        std::function<void(int)> willDismiss;
        std::function<void(int)> didDismiss;
    };

    // The delegate's calls followed by the owner's closures: the dismissal callbacks,
    // then, once the alert has gone, the pressed button's action. The owner outlives
    // the calls (the session keeps it alive while shown).
    static Calls withClosures(Calls delegate, const std::function<void(int)>& onWillDismiss,
                              const std::function<void(int)>& onDidDismiss,
                              const std::vector<std::function<void()>>& actions);

    // The new button's index.
    int addButton(const std::string& title);
    int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
    // Empty for an index out of range.
    std::string titleAt(int index) const;

    // Hooks a new controller to the calls and keeps the owner alive until it has gone.
    void attach(const std::shared_ptr<AlertController>& controller, std::shared_ptr<void> owner, Calls calls);
    bool isShown() const { return controller_ != nullptr; }
    bool isVisible() const;
    std::shared_ptr<AlertController> controller() const { return controller_; }
    // Closes as if the button had been pressed, without the clicked call.
    void dismissWithClickedButtonIndex(int buttonIndex, bool animated);

private:
    static constexpr int kNoButton = -2;  // closed without a button (taken away)
    void closed(int index);

    std::vector<std::string> buttons_;
    Calls calls_;
    std::shared_ptr<AlertController> controller_;
    std::shared_ptr<void> owner_;   // alive while shown
    int pendingIndex_ = kNoButton;  // the index given to dismissWithClickedButtonIndex
};

}  // namespace sb
