/*
 * Builds the recorder's screen and keeps it in step with the engine. viewDidLoad lays out the slot
 * column, the level slider, the meter, the time label, the record, play and monitor buttons and
 * the top info bar, and wires each control to its press method. The update methods read the
 * engine's current state (slot units, receiver port, file player, monitoring) and rewrite the
 * controls, checking each control pointer first so they do nothing before the view loads. A slot's
 * chooser is a RAUViewController pushed on the navigation stack and filled from the engine's
 * component lists; its pick comes back through rauViewControllerSelectedRAU. connectionChanged
 * caches abSource_ and abIcon_, which slot 0's button and the source chooser then show.
 */
#include <cmath>
#include <cstdio>

#include "audio/AudioEngine.h"
#include "audio/AudioUtils.h"
#include "audio/ComponentLists.h"
#include "audio/FilePlayer.h"
#include "audio/IAAPresetsViewController.h"
#include "audio/NodeControlsViewController.h"
#include "audio/RecSettingsViewController.h"
#include "audio/RecorderViewController.h"
#include "audio/RemoteAU.h"
#include "audio/ResizedImage.h"
#include "audio/RoutingTitles.h"
#include "controls/Dialogs.h"
#include "controls/MySlider.h"
#include "controls/ToggleButton.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/RoutingController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"

using namespace sb;

namespace {

Color grey(double level) { return Color::whiteLevel(level); }

// Pins a control to the container's bottom edge: the flexible top margin takes up any change in
// height, and the flexible side margins keep it horizontally placed.
constexpr unsigned kBottomMask = unsigned(AutoresizingFlexibleLeftMargin) | AutoresizingFlexibleRightMargin |
                                 AutoresizingFlexibleTopMargin;

// Shared by both record buttons, RECORD and REC; the selected state shows "STOP", so
// setSelected(isRecording()) switches the label without retitling.
std::shared_ptr<ToggleButton> recordButton(const Rect& frame, const std::string& title) {
    auto b = std::make_shared<ToggleButton>(frame);
    b->setOffColor(Color::rgba(0.5, 0.2, 0.2));
    b->setOnColor(Color::rgba(0.7, 0.2, 0.2));
    b->setTitleColor(Color::black());
    b->setTitle(title);
    b->setTitle("STOP", ControlStateSelected);
    return b;
}

}  // namespace

// The format index is clamped to the last known name, so a stored 7 with three names shows
// names[2]; a negative index or an empty list gives an empty name. Only a channel count of exactly
// 2 reads "Stereo", any other value "Mono".
std::string RecorderViewController::infoText() {
    auto& d = UserDefaults::standard();
    const auto& names = Utils::recFormatNames();
    std::int64_t format = d.integerForKey("recording.format");
    const std::int64_t last = std::int64_t(names.size()) - 1;
    if (format > last) format = last;
    const std::string formatName = format >= 0 && last >= 0 ? names[std::size_t(format)] : "";
    return std::string(d.integerForKey("recording.channels") == 2 ? "Stereo" : "Mono") + " " + formatName + " " +
           std::to_string(d.integerForKey("recording.samplerate")) + " Hz • Normalize: " +
           (d.boolForKey("recording.normalize") ? "on" : "off");
}

// NaN, negative and values above 1e9 become 0, which keeps the casts in range. The value is
// truncated, not rounded: 125.378 gives s = 125 and hundredths = 12537 % 100 = 37, so "02:05.37";
// 3600 gives "60:00.00".
std::string RecorderViewController::durationText(double d) {
    if (!(d >= 0) || d > 1e9) d = 0;
    const long long s = (long long)d;
    const long long hundredths = (long long)(d * 100) % 100;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%02lld", s / 60, s % 60, hundredths);
    return buf;
}

void RecorderViewController::viewDidLoad() {
    logLine("RecorderViewController viewDidLoad");
    auto root = view();
    const double W = root->bounds().width(), H = root->bounds().height();
    root->setBackgroundColor(grey(0.25));

    // A 320-wide column centred in the root, starting 20 below the top to leave room for the info
    // bar added further down; its margins flex to stay centred and its height follows the root.
    auto container = std::make_shared<View>(Rect((W - 320) / 2, 20, 320, H - 20));
    container->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                   AutoresizingFlexibleHeight);
    root->addSubview(container);
    const double h = container->bounds().height();

    auto panel = std::make_shared<View>(Rect(11, 10, 96, h - 70));
    panel->setBackgroundColor(grey(0.2));
    panel->setCornerRadius(4);
    panel->setClipsToBounds(true);
    panel->setAutoresizingMask(AutoresizingFlexibleHeight);
    container->addSubview(panel);
    // Four slots at 44-point steps: slot 0 is the source, 1 to 3 are effects. Each lambda captures
    // its index, so the press handlers get the slot directly.
    for (int i = 0; i < 4; ++i) {
        auto slot = std::make_shared<ToggleButton>(Rect(8, 6 + 44 * i, 40, 40));
        slot->setClipsToBounds(true);
        slot->setCornerRadius(9);
        slot->setOffColor(grey(0.27));
        slot->setFont(Font::named("Play", 14));
        slot->setTitleColor(grey(0.13));
        slot->setTag(i);
        slot->setAccessibilityLabel(i == 0 ? "Source" : "Effect " + std::to_string(i));
        slot->addAction(ControlEventTouchUpInside, [this, i](Control&) { slotPressed(i); });
        panel->addSubview(slot);
        slotButtons_[std::size_t(i)] = slot;

        // The 36-point "+" sits 2 points lower than its 40-point slot, which puts both centres at
        // the same height: 6 + 44i + 20 = 8 + 44i + 18 = 26 + 44i.
        auto plus = std::make_shared<Button>(Rect(52, 8 + 44 * i, 36, 36));
        plus->setCornerRadius(18);
        plus->setBorder(1, grey(0.5));
        plus->setTitle("+");
        plus->setFont(Font::named("Play-Bold", 24));
        plus->setTitleColor(grey(0.65));
        plus->setTitleColor(grey(1.0), ControlStateHighlighted);
        plus->setTag(i);
        plus->setAccessibilityLabel(i == 0 ? "Choose source" : "Choose effect " + std::to_string(i));
        plus->addAction(ControlEventTouchUpInside, [this, i](Control&) { changeSlotPressed(i); });
        panel->addSubview(plus);
        changeSlotButtons_[std::size_t(i)] = plus;
    }
    // The slider starts at 186, just under the fourth slot, which ends at 6 + 44·3 + 40 = 178. Its
    // height is the panel's minus 196, leaving 10 points at the bottom. It starts at the engine's
    // current recording level and shows its 0 to 1 range in decibels.
    levelSlider_ = std::make_shared<MySlider>(Rect(20, 186, 56, panel->bounds().height() - 196));
    levelSlider_->setMinValue(0);
    levelSlider_->setMaxValue(1);
    levelSlider_->setValue(engine_.recLevel());
    levelSlider_->setMode(MySlider::Decibels);
    levelSlider_->setBackgroundColor(panel->backgroundColor());
    levelSlider_->setAutoresizingMask(AutoresizingFlexibleHeight);
    levelSlider_->addAction(ControlEventValueChanged, [this](Control&) { levelSliderChanged(); });
    panel->addSubview(levelSlider_);

    levelMeter_ = std::make_shared<LevelMeter>(Rect(117, 10, 192, h - 120));
    // An aliasing shared_ptr: it shares this controller's ownership but points at the
    // LevelMeterDelegate base. sharedSelf() needs the controller to be held by a shared_ptr when
    // the view loads.
    levelMeter_->setDelegate(std::shared_ptr<LevelMeterDelegate>(sharedSelf(), this));
    levelMeter_->setBackgroundColor(grey(0.2));
    levelMeter_->setAutoresizingMask(AutoresizingFlexibleHeight);
    container->addSubview(levelMeter_);

    // The time label sits at h - 100, directly above the record buttons at h - 50.
    timeLabel_ = std::make_shared<Label>(Rect(117, h - 100, 192, 40));
    timeLabel_->setTextAlignment(TextAlignment::Center);
    timeLabel_->setBackgroundColor(grey(0.3));
    timeLabel_->setCornerRadius(4);
    timeLabel_->setClipsToBounds(true);
    timeLabel_->setFont(Font::named("Play", 26));
    timeLabel_->setTextColor(grey(0.9));
    timeLabel_->setText("00:00.00");
    timeLabel_->setAutoresizingMask(kBottomMask);
    container->addSubview(timeLabel_);

    // recButton_ and filePlayerButtons_ share one frame; updateFilePlayerButtons hides one of them
    // depending on the source.
    recButton_ = recordButton(Rect(117, h - 50, 192, 40), "RECORD");
    recButton_->addAction(ControlEventTouchUpInside, [this](Control&) { recPress(); });
    recButton_->setSelected(isRecording());
    recButton_->setAutoresizingMask(kBottomMask);
    container->addSubview(recButton_);

    filePlayerButtons_ = std::make_shared<View>(Rect(117, h - 50, 192, 40));
    filePlayerButtons_->setAutoresizingMask(kBottomMask);
    container->addSubview(filePlayerButtons_);
    playButton_ = std::make_shared<ToggleButton>(Rect(0, 0, 91, 40));
    playButton_->setImage(Image::named("play"));
    playButton_->setImage(Image::named("preview_stop"), ControlStateSelected);
    playButton_->setOffColor(Color::rgba(0.2, 0.5, 0.2));
    playButton_->setOnColor(Color::rgba(0.2, 0.4, 0.2));
    playButton_->setAccessibilityLabel("Play");
    playButton_->addAction(ControlEventTouchUpInside, [this](Control&) { playPressed(); });
    const auto& player = engine_.filePlayer();
    playButton_->setSelected(player && player->isPlaying());
    filePlayerButtons_->addSubview(playButton_);
    // Placed at x 101, leaving a 10-point gap after the 91-wide play button. Like RECORD, it goes
    // through recPress.
    recButton2_ = recordButton(Rect(101, 0, 91, 40), "REC");
    recButton2_->addAction(ControlEventTouchUpInside, [this](Control&) { recPress(); });
    recButton2_->setSelected(isRecording());
    filePlayerButtons_->addSubview(recButton2_);

    // Under the slot panel and as wide as it (96), on the same row as the record buttons.
    monitorButton_ = std::make_shared<ToggleButton>(Rect(11, h - 50, 96, 40));
    monitorButton_->setOffColor(Color::rgba(0.4, 0.4, 0.2));
    monitorButton_->setOnColor(Color::rgba(0.5, 0.5, 0.2));
    monitorButton_->setFont(Font::named("Play-Bold", 12));
    monitorButton_->titleLabel().setNumberOfLines(2);
    monitorButton_->setTitleColor(Color::black());
    monitorButton_->setTitle("MONITOR\nOFF");
    monitorButton_->setTitle("MONITOR\nON", ControlStateSelected);
    monitorButton_->setAutoresizingMask(kBottomMask);
    monitorButton_->addAction(ControlEventTouchUpInside, [this](Control&) { monitorPress(); });
    container->addSubview(monitorButton_);

    // A full-width strip across the top of the root, outside the container, holding the
    // recording-format summary.
    auto bar = std::make_shared<View>(Rect(0, 0, W, 20));
    bar->setBackgroundColor(grey(0.2));
    bar->setAutoresizingMask(AutoresizingFlexibleWidth);
    root->addSubview(bar);
    infoLabel_ = std::make_shared<Label>(Rect(10, 0, W - 20, 20));
    infoLabel_->setTextAlignment(TextAlignment::Center);
    infoLabel_->setTextColor(Color::lightGray());
    infoLabel_->setFont(Font::named("Play-Bold", 13));
    infoLabel_->setBackgroundColor(Color::clear());
    infoLabel_->setAutoresizingMask(AutoresizingFlexibleWidth);
    bar->addSubview(infoLabel_);

    // Brings the controls to the engine's current state before the first display.
    for (int i = 0; i < 4; ++i) updateSlotButton(i);
    updateFilePlayerButtons();
    updateMonitorButton();

    auto controller = engine_.audioController();
    // No controller, or no available input, counts as zero channels and brings up the alert below.
    const std::uint32_t inputs =
        controller && controller->audioInputAvailable() ? controller->inputAudioDescription().channelsPerFrame : 0;
    if (inputs < 1) {
        // The phone's advice (restart apps from the multitasking bar) means nothing on the desktop.
        Utils::showAlert("Can not record",
                         "No audio inputs available. Check that an input device is connected and not in use by "
                         "another application.");
    }
    // The meter follows what is recorded, which may be the player or a hosted node without any input.
    levelMeter_->setNumberOfChannels(2);
    // Fills abSource_ and abIcon_ and refreshes slot 0, the player buttons and the monitor button
    // before the meter starts.
    connectionChanged();
    levelMeter_->startUpdating();
}

// Rebuilds the summary each time the screen appears, so recording defaults changed on a pushed
// screen show on return.
void RecorderViewController::viewWillAppear(bool) { updateInfoLabel(); }

unsigned RecorderViewController::supportedInterfaceOrientations() const { return InterfaceOrientationMaskAll; }

void RecorderViewController::updateInfoLabel() {
    if (infoLabel_) infoLabel_->setText(infoText());
}

// There are three cases. A loaded unit shows its image, on a dark backing unless it is the file
// player entry. An empty effect slot shows "FX" as text. The empty source slot shows the routing
// peer's icon when the receiver port is connected and an icon was cached, otherwise the
// microphone. Out-of-range slots and calls before load do nothing.
void RecorderViewController::updateSlotButton(int slot) {
    if (slot < 0 || slot > 3 || !slotButtons_[std::size_t(slot)]) return;
    ToggleButton& b = *slotButtons_[std::size_t(slot)];
    auto unit = engine_.rauAtSlot(slot);
    b.setTitle("");
    if (unit) {
        b.setImage(unit->image());
        b.imageView().setHidden(false);
        b.imageView().setBackgroundColor(unit->isFilePlayerEntry() ? Color::clear() : grey(0.15));
    } else if (slot > 0) {
        b.setImage({});
        b.imageView().setHidden(true);
        b.setTitle("FX");
    } else {
        const auto port = engine_.receiverPort();
        const bool routed = port && port->isConnected();
        b.setImage(routed && abIcon_ ? abIcon_ : Image::named("iaa_mic"));
        b.imageView().setHidden(false);
        b.imageView().setBackgroundColor(Color::clear());
    }
}

// Installs the engine's interface callback on every press before gotoIaaApp. It holds only a weak
// reference, so a call after the controller is gone does nothing; otherwise it pushes node
// controls for the slot the engine passes.
void RecorderViewController::slotPressed(int slot) {
    // A node's interface opens over the slots, like the chooser.
    engine_.showNodeInterface = [weak = weakSelf()](int s) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* nav = self->navigationController())
            nav->pushViewController(std::make_shared<NodeControlsViewController>(self->engine_, s), true);
    };
    engine_.gotoIaaApp(slot);
}

// selectingSlot_ records which slot the pick will fill. chooser_ must be set before fillChooser,
// which reads it. The chooser opens with the slot's current unit marked.
void RecorderViewController::changeSlotPressed(int slot) {
    if (slot < 0 || slot > 3) return;
    selectingSlot_ = slot;
    auto chooser = std::make_shared<RAUViewController>(TableViewStyle::Grouped);
    chooser->setDelegate(std::shared_ptr<RAUViewControllerDelegate>(sharedSelf(), this));
    chooser->setCurrentRAU(engine_.rauAtSlot(slot));
    const ComponentLists* lists = engine_.componentLists();
    chooser_ = chooser;
    fillChooser();
    // For the source slot, the "none" row stands for the live input: the routing service with its
    // peer name and icon when the port is connected, otherwise the hardware input.
    if (slot == 0) {
        chooser->setIncludeFakePlayer(true);
        chooser->setTitle("Choose source");
        chooser->setIaaHeaderTitle("Inter-App Audio sources");
        const auto port = engine_.receiverPort();
        if (port && port->isConnected()) {
            chooser->setNoneTitle(sb::RoutingController::kServiceName);
            chooser->setNoneSubTitle(abSource_);
            chooser->setNoneImage(abIcon_);
        } else {
            chooser->setNoneTitle("Main In");
            chooser->setNoneSubTitle("Hardware input");
            chooser->setNoneImage(Image::named("iaa_mic"));
        }
    } else {
        chooser->setIncludeFakePlayer(false);
        chooser->setTitle("Choose effect");
        chooser->setIaaHeaderTitle("Inter-App Audio effects");
        chooser->setNoneTitle("Empty");
        chooser->setNoneSubTitle("No effect");
        chooser->setNoneImage(Image::named("iaa_empty"));
    }
    if (lists) chooser->setIconHost(lists->makerHost());
    if (auto* nav = navigationController()) nav->pushViewController(chooser, true);
}

// Can be called again while the chooser is open as the lists change. It stops if the chooser has
// closed or no lists exist, and reloads the table only once its view has loaded.
void RecorderViewController::fillChooser() {
    auto chooser = chooser_.lock();
    const ComponentLists* lists = engine_.componentLists();
    if (!chooser || !lists) return;
    const bool sources = selectingSlot_ == 0;
    chooser->setRemoteAUs(RemoteAU::groupedRaus(sources ? lists->remoteSources() : lists->remoteFilters()));
    chooser->setDownloadableItems(sources ? lists->downloadableSources() : lists->downloadableFilters());
    chooser->setFilling(lists->filling());
    if (chooser->isViewLoaded()) chooser->tableView().reloadData();
}

void RecorderViewController::rauViewControllerSelectedRAU(RAUViewController&, std::shared_ptr<RemoteAU> rau) {
    // Pops back to this screen first, so the slot's loading spinner is in view.
    if (auto* nav = navigationController()) nav->popToViewController(this, true);
    loadRauToSlot(std::move(rau), selectingSlot_);
}

// The spinner replaces the slot image, which stays hidden until the completion's updateSlotButton
// shows the result. Out-of-range slots are ignored.
void RecorderViewController::loadRauToSlot(std::shared_ptr<RemoteAU> rau, int slot) {
    if (slot < 0 || slot > 3) return;
    // The slot spins while the node loads off the main thread; the window stays live.
    std::shared_ptr<ActivityIndicatorView> spinner;
    if (auto& button = slotButtons_[std::size_t(slot)]) {
        spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::White);
        spinner->setCenter({button->bounds().width() / 2, button->bounds().height() / 2});
        button->imageView().setHidden(true);
        button->addSubview(spinner);
        spinner->startAnimating();
    }
    engine_.setRauAtSlot(std::move(rau), slot);
    // The completion owns the spinner, so it is removed even if the controller is gone. this is
    // used only after the weak check, and a nonzero status is passed to the engine's error report.
    engine_.updateIaaUnitsInBackground([this, weak = weakSelf(), spinner, slot](int status) {
        if (spinner) {
            spinner->stopAnimating();
            spinner->removeFromSuperview();
        }
        if (weak.expired()) return;
        updateSlotButton(slot);
        if (status != 0) engine_.reportIaaError(status);
    });
}

// Called when the hosted graph changes; refreshes every slot and both engine-driven toggles.
void RecorderViewController::iaaGraphUpdated() {
    logLine("Got iaa graph update notification, updating slot buttons");
    for (int i = 0; i < 4; ++i) updateSlotButton(i);
    updateMonitorButton();
    updateFilePlayerButtons();
}

void RecorderViewController::connectionChanged() {
    const auto routing = engine_.audiobusController();
    const auto port = engine_.receiverPort();
    // Lists the port's sources only when routing is connected and a port exists; any other case
    // reads "Hardware input".
    abSource_ = routing && routing->isConnected() && port ? recursiveTitle(port->sources()) : "Hardware input";
    // JACK has no routing application of its own: the icon is that of the peer feeding the input.
    abIcon_ = {};
    // The source icon is that of the connected peer whose name matches the first source, scaled to
    // 40×40. With no match it stays empty, and slot 0 falls back to the microphone.
    if (routing && port && port->isConnected() && !port->sources().empty()) {
        for (const auto& peer : routing->connectedPeers()) {
            if (peer.name != port->sources().front().peerName) continue;
            if (Image icon = Image::named(peer.iconName)) abIcon_ = ResizedImage(icon, 40, 40);
            break;
        }
    }
    updateSlotButton(0);
    updateFilePlayerButtons();
    updateMonitorButton();
}

void RecorderViewController::remoteTogglePlay() {
    const auto& player = engine_.filePlayer();
    if (playButton_) playButton_->setSelected(player && player->isPlaying());
}

void RecorderViewController::filePlayerDidFinish() {
    if (playButton_) playButton_->setSelected(false);
}

// Rewinds to the start before posting the toggle, so a play begins at 0. The button then reflects
// the player's state as read right after the post.
void RecorderViewController::playPressed() {
    const auto& player = engine_.filePlayer();
    if (player) player->setStartTime(0);
    NotificationCenter::defaultCenter().post(AudioEngine::RemoteTogglePlayNotification);
    if (playButton_) playButton_->setSelected(player && player->isPlaying());
}

// The new setting is the opposite of what the button shows, and the button then takes the engine's
// actual state, so it stays right if the change does not take.
void RecorderViewController::monitorPress() {
    if (!monitorButton_) return;
    engine_.setMonitoring(!monitorButton_->isSelected());
    monitorButton_->setSelected(engine_.isMonitoring());
}

void RecorderViewController::updateMonitorButton() {
    if (monitorButton_) monitorButton_->setSelected(engine_.isMonitoring());
}

void RecorderViewController::updateFilePlayerButtons() {
    if (!recButton_ || !filePlayerButtons_) return;
    // When the source is the file player, or the routing feeds this app itself, the play + REC
    // pair replaces the full-width record button.
    const bool player = engine_.sourceIsFilePlayer() || engine_.abConnectedToSelf();
    filePlayerButtons_->setHidden(!player);
    recButton_->setHidden(player);
}

void RecorderViewController::levelSliderChanged() {
    if (levelSlider_) engine_.setRecLevel(float(levelSlider_->value()));
}

// Runs only while a take is written, so the last take's duration stays on the label after it
// stops.
void RecorderViewController::updateRecDur() {
    if (!isRecording() || !timeLabel_) return;
    timeLabel_->setText(durationText(recDuration()));
}

void RecorderViewController::menuPress() {
    if (auto* nav = navigationController())
        nav->pushViewController(std::make_shared<IAAPresetsViewController>(&engine_, TableViewStyle::Grouped), true);
}

void RecorderViewController::settingsPress() {
    if (auto* nav = navigationController())
        nav->pushViewController(std::make_shared<RecSettingsViewController>(&engine_), true);
}
