/*
 * Runs the WiFi Drive panel: a switch starting and stopping the shared web uploader from
 * webUploader(), an explanation beside it, and a label with the server's address. viewDidLoad
 * builds the views and fills the label; viewDidLayoutSubviews refits the explanation to the
 * switch's position. The switch's action starts the server, and the WifiChangedNotification
 * observer registered in the constructor, removed in the destructor, refreshes the address.
 */
#include "transfer/WiFiDriveViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"
#include "transfer/MyWebUploader.h"

using namespace sb;

namespace {

// The explanation's width where there is room, and the space it keeps from the switch.
constexpr double kTextWidth = 210;
// Kept between the explanation's right edge and the switch.
constexpr double kSwitchGap = 10;

}  // namespace

WiFiDriveViewController::WiFiDriveViewController() {
    setPreferredContentSize({300, 220});
    setTitle("WiFi Drive");
    navigationItem().setLeftBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Done, [this](BarButtonItem&) { cancelPress(); }));
    // The callback captures this; the destructor removes the observer before it could dangle.
    NotificationCenter::defaultCenter().addObserver(this, WifiChangedNotification, nullptr,
                                                    [this](const Notification& n) { serverStateChanged(n); });
}

WiFiDriveViewController::~WiFiDriveViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

void WiFiDriveViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::whiteLevel(0.18, 1.0));
    const Size size = v.bounds().size;

    auto uploader = webUploader();
    onOff = std::make_shared<Switch>();
    // Off when there is no uploader or it is not running.
    onOff->setOn(uploader && uploader->isRunning());
    const Size sw = onOff->frame().size;
    // Centered 20 points from the right edge: a 300-wide view and 51-wide switch give 254.5,
    // rounded to 255.
    onOff->setCenter({roundHalfAway(size.width - sw.width / 2 - 20), 60});
    onOff->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    onOff->addAction(ControlEventValueChanged, [this](Control& c) { onOffSwitched(c); });
    v.addSubview(onOff);

    // Starts 25 points above the switch and is the switch's height plus 50 tall.
    explanation_ = std::make_shared<Label>(Rect{20, roundHalfAway(onOff->frame().minY() - 25), kTextWidth,
                                                roundHalfAway(sw.height + 50)});
    explanation_->setBackgroundColor(Color::clear());
    explanation_->setTextColor(Color::whiteLevel(0.6));
    explanation_->setFont(Font::named("Play", 13));
    explanation_->setNumberOfLines(0);
    explanation_->setText(
        "Enable transfers between Sonabinder and computers on your local network via web browser, while Sonabinder "
        "is running in the foreground.");
    v.addSubview(explanation_);

    // Fills all of the view below y 120 and grows with it.
    serverLabel = std::make_shared<Label>(Rect{0, 120, size.width, size.height - 120});
    serverLabel->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    serverLabel->setBackgroundColor(Color::whiteLevel(0.23));
    serverLabel->setTextColor(Color::whiteLevel(1.0));
    serverLabel->setFont(Font::named("Play", 16));
    serverLabel->setNumberOfLines(0);
    serverLabel->setTextAlignment(TextAlignment::Center);
    v.addSubview(serverLabel);

    updateServerLabel();
    // Called directly so the explanation is sized before the first layout pass.
    viewDidLayoutSubviews();
}

void WiFiDriveViewController::viewDidLayoutSubviews() {
    // Before viewDidLoad the views do not exist yet.
    if (!explanation_ || !onOff || !serverLabel) return;
    // Narrower beside a switch that came closer, and as tall as its lines need while they
    // stay above the address.
    Rect f = explanation_->frame();
    // Switch minX 229.5 minus the gap and the 20-point left edge gives 199.5, rounded to 200; the
    // clamp keeps 0 to 210.
    f.size.width = std::clamp(roundHalfAway(onOff->frame().minX() - kSwitchGap - f.minX()), 0.0, kTextWidth);
    const double natural = roundHalfAway(onOff->frame().height() + 50);
    // At least the natural height, so the clamp below always has a valid range.
    const double room = std::max(natural, serverLabel->frame().minY() - f.minY());
    f.size.height = std::clamp(explanation_->sizeThatFits({f.width(), 0}).height, natural, room);
    explanation_->setFrame(f);
}

void WiFiDriveViewController::onOffSwitched(Control&) {
    auto uploader = webUploader();
    // Without an uploader the switch is flipped back off, animated.
    if (!uploader) {
        onOff->setOn(false, true);
        return;
    }
    if (!onOff->isOn()) {
        uploader->stop();
        return;
    }
    // The empty name announces the server under the machine's own name.
    if (uploader->start(preferredPort_, "")) return;
    if (uploader->start(0, "")) return;
    // Nothing could be opened: a switch left on would claim a server that does not run.
    logLine("The WiFi Drive could not open any port.");
    onOff->setOn(false, true);
    // The label is refreshed so it shows "Not running".
    updateServerLabel();
}

// Trace: running with both addresses gives the IP address, "or" and the announced address on three
// lines; running without an IP address gives "No local network".
std::string WiFiDriveViewController::addressText(bool running, const std::optional<std::string>& ipURL,
                                                 const std::optional<std::string>& announcedURL) {
    if (!running) return "Not running";
    if (!ipURL) return "No local network";
    if (announcedURL) return *ipURL + "\nor\n" + *announcedURL;
    return *ipURL;
}

void WiFiDriveViewController::updateServerLabel() {
    if (!serverLabel) return;
    auto uploader = webUploader();
    bool running = uploader && uploader->isRunning();
    // Addresses are asked for only while the server runs.
    serverLabel->setText(addressText(running, running ? uploader->serverURL() : std::nullopt,
                                     running ? uploader->announcedServerURL() : std::nullopt));
}

void WiFiDriveViewController::serverStateChanged(const Notification&) { updateServerLabel(); }

void WiFiDriveViewController::cancelPress() {
    // Without a presenting controller the button does nothing.
    if (ViewController* presenter = presentingViewController()) presenter->dismiss(true);
}
