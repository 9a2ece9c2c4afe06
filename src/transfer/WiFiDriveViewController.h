#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/ViewController.h"

class MyWebUploader;

// The "WiFi Drive" screen: a switch that starts and stops the web server and the
// address a browser on the local network opens. The server keeps running when the
// screen closes; the screen follows the server's state through WifiChangedNotification.
class WiFiDriveViewController : public sb::ViewController {
public:
    static constexpr int kPreferredPort = 80;

    // Preferred size 300 x 220, title "WiFi Drive", Done on the left, and the observer.
    WiFiDriveViewController();
    ~WiFiDriveViewController() override;
    std::string className() const override { return "WiFiDriveViewController"; }

    // The server, not retained; set by the opener before the screen is shown.
    void setWebUploader(const std::shared_ptr<MyWebUploader>& uploader) { webUploader_ = uploader; }
    std::shared_ptr<MyWebUploader> webUploader() const { return webUploader_.lock(); }
    // The port tried first when the switch turns on (80; tests never use that one).
    void setPreferredPort(int port) { preferredPort_ = port; }

    void viewDidLoad() override;
    // Keeps the explanation clear of the switch whatever the width the screen gets.
    void viewDidLayoutSubviews() override;
    // Switch on: the preferred port, else any free port; when neither opens, the
    // switch turns back off. Switch off: the server stops. The address text follows
    // the server's notifications, not this action.
    void onOffSwitched(sb::Control& sender);
    void updateServerLabel();
    void serverStateChanged(const sb::Notification& note);
    void cancelPress();

    // The address text for a server state; the first case that applies wins.
    static std::string addressText(bool running, const std::optional<std::string>& ipURL,
                                   const std::optional<std::string>& announcedURL);

    std::shared_ptr<sb::Switch> onOff;
    std::shared_ptr<sb::Label> serverLabel;

private:
    std::weak_ptr<MyWebUploader> webUploader_;
    std::shared_ptr<sb::Label> explanation_;
    int preferredPort_ = kPreferredPort;
};
