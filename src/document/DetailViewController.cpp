/*
 * Drives the document pane: the chosen file shows as a waveform with transport controls, a MIDI
 * plot or an editable note, above share, tools and import buttons. setDetailItem and documentMoved
 * change the path, and configureView rebuilds everything from it: it saves pending text, resets
 * the controls, sorts the file into text, MIDI, audio or other, and loads or stops the player. A
 * FileWatcher and the stamp of the loaded version let documentChangedOnDisk tell real changes from
 * moves, and a typed note whose file vanishes gets a grace period. Notifications are observed from
 * construction to destruction.
 */
#include "document/DetailViewController.h"


#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "document/MidiPlotter.h"
#include "document/WaveView.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileWatcher.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/View.h"
#include "shared/FileKinds.h"

namespace {

sb::Color grey(double v, double alpha = 1) { return sb::Color::whiteLevel(v, alpha); }

std::shared_ptr<sb::Label> makeLabel(const sb::Rect& frame, double size, const sb::Color& color) {
    auto l = std::make_shared<sb::Label>(frame);
    l->setBackgroundColor(sb::Color::clear());
    l->setTextColor(color);
    l->setFont(sb::Font::named("Play", size));
    return l;
}

}  // namespace

// Sizes that differ between a tablet and a phone.
struct DetailViewController::Metrics {
    // The waveform, text editor and MIDI plot all share the wave height; the share grid is two
    // rows of shareHeight with shareSpace between rows and columns.
    double margin;       // m
    double waveHeight;   // A
    double shareSpace;   // S
    double shareHeight;  // C
};

// With an engine, the pane uses the engine's player and routing; the constructor without one makes
// its own FilePlayer.
DetailViewController::DetailViewController(AudioEngine& engine)
    : engine_(&engine), player_(engine.filePlayer()), routing_(engine.audiobusController()) {
    observeAndBuildTriggers();
}

DetailViewController::DetailViewController() : player_(std::make_shared<FilePlayer>()) { observeAndBuildTriggers(); }

void DetailViewController::observeAndBuildTriggers() {
    auto& center = sb::NotificationCenter::defaultCenter();
    // Every observer is registered with `this` as its owner, so the single removeObserver(this) in
    // the destructor drops all four.
    center.addObserver(this, FilePlayerDidFinishNotification, nullptr,
                       [this](const sb::Notification&) { filePlayerDidFinish(); });
    center.addObserver(this, kAppImportStartedNotification, nullptr,
                       [this](const sb::Notification&) { startAppImport(); });
    center.addObserver(this, AudioEngine::RemoteTogglePlayNotification, nullptr,
                       [this](const sb::Notification&) { remoteTogglePlay(); });
    center.addObserver(this, AudioEngine::RemoteRewindNotification, nullptr,
                       [this](const sb::Notification&) { remoteRewind(); });
    buildTriggers();
}

DetailViewController::~DetailViewController() {
    sb::logLine("DetailViewController dealloc");
    // The player can come from the engine and be shared beyond this pane, so its delegate is
    // cleared here.
    player().setDelegate({});
    removeTriggers();
    sb::NotificationCenter::defaultCenter().removeObserver(this);
    // A pending grace check captures `this`, so it is cancelled along with the pane.
    if (goneCheck_) sb::RunLoop::main().cancel(*goneCheck_);
}

// shared_from_this cast to this type, used for the weak references in bar items and to set this
// pane as the delegate of its views.
std::shared_ptr<DetailViewController> DetailViewController::self() {
    return std::static_pointer_cast<DetailViewController>(shared_from_this());
}

ToggleButton* DetailViewController::shareButton(int tag) const {
    // A tag outside the four share buttons gives null instead of an out-of-range index.
    return tag >= 0 && tag < static_cast<int>(shareButtons_.size()) ? shareButtons_[tag].get() : nullptr;
}

DetailViewController::Metrics DetailViewController::metrics() const {
    // Other idioms use fixed sizes; on a phone the waveform takes what 380 points of other
    // controls leave, up to 300, e.g. a 620-high view gives 240.
    if (traitCollection().idiom != sb::UserInterfaceIdiom::Phone) return {10, 300, 40, 90};
    const double h = viewIfLoaded() ? viewIfLoaded()->bounds().height() : 0;
    return {5, std::min(h - 380, 300.0), 24, 70};
}

// Building the view.

void DetailViewController::viewDidLoad() {
    sb::logLine("DetailViewController viewDidLoad");
    auto v = view();
    const double W = v->bounds().width(), H = v->bounds().height();
    const Metrics m = metrics();
    v->setBackgroundColor(grey(0.3));
    setTitle("Sonabinder");

    toolsItem_ = std::make_shared<sb::BarButtonItem>(
        "Tools", sb::BarButtonItem::Style::Plain, [w = std::weak_ptr(self())](sb::BarButtonItem&) {
            if (auto s = w.lock()) s->toolsPress();
        });
    volumeItem_ = std::make_shared<sb::BarButtonItem>(
        sb::Image::named("speaker").asTemplate(), sb::BarButtonItem::Style::Plain,
        [w = std::weak_ptr(self())](sb::BarButtonItem&) {
            if (auto s = w.lock()) s->showVolume();
        });
    volumeItem_->setAccessibilityLabel("Volume");
    navigationItem().rightBarButtonItems = {toolsItem_, volumeItem_};

    pathLabel_ = makeLabel(sb::Rect(m.margin + 2, 5, W - 2 * m.margin, 20), 14, grey(0.65));
    pathLabel_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    pathLabel_->setTextAlignment(sb::TextAlignment::Left);
    pathLabel_->setAdjustsFontSizeToFitWidth(true);
    v->addSubview(pathLabel_);

    const sb::Rect waveFrame(m.margin, 25, W - 2 * m.margin, m.waveHeight);
    // An existing wave view is kept rather than remade; its delegate and cursor are set again
    // either way.
    if (!waveView_) {
        waveView_ = std::make_shared<WaveView>(waveFrame);
        waveView_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
        waveView_->setBackgroundColor(sb::Color::black());
        waveView_->setCornerRadius(5);
    }
    waveView_->setWaveDelegate(std::static_pointer_cast<WaveViewDelegate>(self()));
    waveView_->setCursorVisible(true);
    waveView_->setCursorPos(0);
    v->addSubview(waveView_);

    // The MIDI plot and the text editor stack on the waveform's frame; resetControls hides both
    // before each document is shown.
    midiPlotter_ = std::make_shared<MidiPlotter>(waveFrame);
    midiPlotter_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    v->addSubview(midiPlotter_);

    textEditor_ = std::make_shared<sb::TextView>(waveFrame);
    textEditor_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    textEditor_->setFont(sb::Font::named("Courier", 15));
    textEditor_->setBackgroundColor(grey(0.13));
    textEditor_->setTextColor(grey(0.7));
    textEditor_->setCornerRadius(waveView_->layer().cornerRadius);
    textEditor_->setKeyboardAppearance(sb::KeyboardAppearance::Dark);
    textEditor_->setIndicatorStyle(sb::ScrollView::IndicatorStyle::White);
    textEditor_->setDelegate(std::static_pointer_cast<sb::TextViewDelegate>(self()));
    textEditor_->setHidden(true);
    v->addSubview(textEditor_);

    const sb::Rect eb = textEditor_->bounds();
    // A 160 by 50 label centred in the editor, starting fully transparent.
    tapTextToEditLabel_ = makeLabel(sb::Rect(eb.midX() - 80, eb.midY() - 25, 160, 50), 18,
                                    sb::Color::rgba(0.2, 0.6, 1.0));
    tapTextToEditLabel_->setBackgroundColor(grey(0.2, 0.8));
    tapTextToEditLabel_->setTextAlignment(sb::TextAlignment::Center);
    tapTextToEditLabel_->setText("Tap to edit!");
    tapTextToEditLabel_->setAutoresizingMask(sb::AutoresizingFlexibleLeftMargin | sb::AutoresizingFlexibleRightMargin);
    tapTextToEditLabel_->setAlpha(0);
    tapTextToEditLabel_->setCornerRadius(8);
    tapTextToEditLabel_->setClipsToBounds(true);
    textEditor_->addSubview(tapTextToEditLabel_);

    buildTransport(m, W);
    buildLowerPanel(m, W, H);
    // configureView comes last because it touches every control built above.
    configureView();
}

void DetailViewController::buildTransport(const Metrics& m, double W) {
    // The bar starts one margin below the waveform's bottom, e.g. 10 + 25 + 300 = 335 on a tablet.
    transportBar_ = std::make_shared<sb::View>(sb::Rect(m.margin, m.margin + 25 + m.waveHeight, W - 2 * m.margin, 70));
    transportBar_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    view()->addSubview(transportBar_);
    const double bw = transportBar_->bounds().width();

    // Ends 5 points short of the bar's right edge and stays pinned there through the flexible left
    // margin.
    infoLabel_ = makeLabel(sb::Rect(bw - 205, 10, 200, 50), 13, grey(0.65));
    infoLabel_->setAutoresizingMask(sb::AutoresizingFlexibleLeftMargin);
    infoLabel_->setTextAlignment(sb::TextAlignment::Right);
    infoLabel_->setNumberOfLines(0);
    transportBar_->addSubview(infoLabel_);

    playButton_ = std::make_shared<ToggleButton>(sb::Rect(47, 10, 50, 50));
    playButton_->setImage(sb::Image::named("play"));
    playButton_->setImage(sb::Image::named("pause"), sb::ControlStateSelected);
    const sb::Color green = sb::Color::rgba(0.2, 0.5, 0.3);
    playButton_->setOffColor(green);
    // With the same colour on and off, only the image shows the play state: play when normal,
    // pause when selected.
    playButton_->setOnColor(green);
    playButton_->setAutoresizingMask(sb::AutoresizingFlexibleRightMargin);
    Utils::addHelpBubble("Toggle Play", *playButton_);
    playButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { playPressed(); });
    transportBar_->addSubview(playButton_);

    rewindButton_ = std::make_shared<ToggleButton>(sb::Rect(0, 10, 40, 50));
    rewindButton_->setTitle("≪");
    rewindButton_->setTitleColor(sb::Color::white());
    rewindButton_->setOffColor(sb::Color::rgba(0.6, 0.5, 0.25));
    rewindButton_->setAutoresizingMask(sb::AutoresizingFlexibleRightMargin);
    Utils::addHelpBubble("Rewind", *rewindButton_);
    rewindButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { rewindPressed(); });
    transportBar_->addSubview(rewindButton_);

    timeLabel_ = makeLabel(sb::Rect(105, 10, 85, 25), 20, grey(0.9));
    timeLabel_->setText("00:00.00");
    timeLabel_->setAdjustsFontSizeToFitWidth(true);
    transportBar_->addSubview(timeLabel_);

    loopButton_ = std::make_shared<sb::Button>(sb::Rect(105, 38, 75, 22));
    loopButton_->setTitleEdgeInsets(sb::EdgeInsets{1, 0, 0, 0});
    loopButton_->setTitle("☐ LOOP");
    loopButton_->setTitle("☒ LOOP", sb::ControlStateSelected);
    loopButton_->setContentHorizontalAlignment(sb::ContentHorizontalAlignment::Left);
    loopButton_->setTitleColor(grey(0.65));
    loopButton_->setTitleColor(grey(0.45), sb::ControlStateHighlighted);
    loopButton_->setFont(sb::Font::named("Play", 17));
    loopButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { loopToggled(); });
    transportBar_->addSubview(loopButton_);
}

void DetailViewController::buildLowerPanel(const Metrics& m, double W, double H) {
    // Starts below the waveform and the transport bar, e.g. 300 + 25 + 70 + 20 = 415 on a tablet,
    // and fills the height left to the bottom margin.
    const double y = m.waveHeight + 25 + 70 + 2 * m.margin;
    lowerPanel_ = std::make_shared<sb::View>(sb::Rect(m.margin, y, W - 2 * m.margin, H - y - m.margin));
    lowerPanel_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    lowerPanel_->setBackgroundColor(grey(0.26));
    lowerPanel_->setCornerRadius(5);
    view()->addSubview(lowerPanel_);

    const double S = m.shareSpace, C = m.shareHeight;
    const sb::Rect pb = lowerPanel_->bounds();
    // Two columns of 120-wide buttons with S between them and two rows of height C: 280 by 220 on
    // a tablet.
    const double gw = S + 240, gh = 2 * C + S;
    shareGroup_ = std::make_shared<sb::View>(sb::Rect(pb.midX() - gw / 2, pb.midY() - gh / 2, gw, gh));
    shareGroup_->setAutoresizingMask(sb::AutoresizingFlexibleLeftMargin | sb::AutoresizingFlexibleRightMargin |
                                     sb::AutoresizingFlexibleTopMargin | sb::AutoresizingFlexibleBottomMargin);
    lowerPanel_->addSubview(shareGroup_);

    static const char* const images[] = {"cloud", "copy", "mail", "open"};
    static const char* const helps[] = {"Upload to SoundCloud", "AudioCopy", "Send by email", "Open in other app"};
    for (int i = 0; i < 4; ++i) {
        // Button i goes to column i / 2 and row i % 2, so cloud and copy form the left column and
        // mail and open the right.
        auto b = std::make_shared<ToggleButton>(sb::Rect((S + 120) * (i / 2), (S + C) * (i % 2), 120, C));
        b->setOffColor(grey(0.35));
        b->setImage(sb::Image::named(images[i]));
        // The tag is the button's index in shareButtons_, the same index shareButton() takes.
        b->setTag(i);
        Utils::addHelpBubble(helps[i], *b);
        b->addAction(sb::ControlEventTouchUpInside, [this](sb::Control& c) { buttonPress(c); });
        shareGroup_->addSubview(b);
        shareButtons_.push_back(b);
    }
}

void DetailViewController::viewDidLayoutSubviews() {
    // Does nothing until viewDidLoad has built the panes.
    if (!waveView_ || !transportBar_ || !lowerPanel_) return;
    const double W = view()->bounds().width();
    // The waveform's x is the margin in use, so all three panes keep the same inset on both sides
    // after a resize.
    const double m = waveView_->frame().origin.x;
    auto widen = [&](sb::View& v) {
        sb::Rect f = v.frame();
        f.size.width = W - 2 * m;
        v.setFrame(f);
    };
    widen(*waveView_);
    widen(*transportBar_);
    widen(*lowerPanel_);
    // The editor and the MIDI plot copy the waveform's frame so the three stay on top of one
    // another.
    textEditor_->setFrame(waveView_->frame());
    midiPlotter_->setFrame(waveView_->frame());
}

// Reconfiguring.

std::optional<DetailViewController::FileStamp> DetailViewController::stampOf(const std::string& path) {
    // A path whose file gives no stamp has none; otherwise the stamp pairs the path with what
    // fileStamp reports.
    const auto stamp = sb::files::fileStamp(path);
    if (!stamp) return std::nullopt;
    return FileStamp{path, *stamp};
}

void DetailViewController::watchDocument() {
    if (!detailItem_) {
        documentWatcher_.reset();
        return;
    }
    // The same path is not watched twice, so a rebuild keeps the watcher it has.
    if (documentWatcher_ && documentWatcher_->path() == *detailItem_) return;
    // The watcher goes with the pane, so its call never outlives `this`.
    documentWatcher_ = sb::FileWatcher::watch(*detailItem_, [this] { documentChangedOnDisk(); });
}

void DetailViewController::documentChangedOnDisk() {
    if (!detailItem_ || !isViewLoaded()) return;
    const auto stamp = stampOf(*detailItem_);
    const bool typed = kind_ == Kind::Text && textEditorShouldSave_;
    // A file that is gone is the library's to clear, but typing waits for it a moment.
    if (!stamp) {
        // Only a note with typing pending waits; any other vanished file is left to the library.
        if (typed) awaitGoneNote();
        return;
    }
    // An event that leaves path and stamp as they were when loaded is ignored.
    if (stamp == shownStamp_) return;
    sb::logf("Document changed on disk: %s", detailItem_->c_str());
    if (kind_ == Kind::Text) {
        // What was typed is saved now; the other version goes to the Trash and the user
        // hears where.
        if (typed) return maybeSaveText();
        // Nothing typed yet: the other version shows, and the editor keeps the keyboard.
        if (textEditor_->isFirstResponder()) {
            shownStamp_ = stamp;
            showText();
            // A read-only note gives up the keyboard once its new text shows.
            if (noteReadOnly_) textEditor_->resignFirstResponder();
            return;
        }
    }
    // Audio, MIDI, other files and a note whose editor is not active are rebuilt in full.
    configureView();
}

void DetailViewController::documentGone() {
    // With typing pending, the decision waits for the grace check; anything else clears the pane
    // at once.
    if (kind_ == Kind::Text && textEditorShouldSave_ && detailItem_) return awaitGoneNote();
    setDetailItem(std::nullopt);
}

void DetailViewController::awaitGoneNote() {
    // Only one check runs at a time; a second loss while one is pending joins it.
    if (goneCheck_ || !detailItem_) return;
    // The path is captured now, so the check judges the note that vanished even if another
    // document shows by then.
    goneCheck_ = sb::RunLoop::main().after(kGoneNoteGrace, [this, path = *detailItem_] {
        // Cleared before judging, so a rebuild reached from judgeGoneNote finds no check left to
        // cancel and may schedule a new one.
        goneCheck_.reset();
        judgeGoneNote(path);
    });
}

void DetailViewController::judgeGoneNote(const std::string& path) {
    // Another document shows by now: leaving this one kept its text already.
    if (detailItem_ != path) return;
    // Back at its path: a note changed elsewhere.
    if (sb::files::fileExists(path)) return documentChangedOnDisk();
    // Still gone: the typed text goes to the Trash and the pane lets the note go.
    sb::logf("Note gone for good: %s", path.c_str());
    setDetailItem(std::nullopt);
}

void DetailViewController::setDetailItem(std::optional<std::string> path) {
    // Runs while detailItem_ still names the document being left.
    maybeSaveText();
    // Paths are compared by value: a string equal to the shown one is the same document,
    // unless a new file has replaced it (another size or modification time).
    if (path == detailItem_ && !(path && isViewLoaded() && stampOf(*path) != shownStamp_)) return;
    detailItem_ = std::move(path);
    if (isViewLoaded()) configureView();
}

void DetailViewController::documentMoved(std::string path) {
    // The move gives the note a new change time, yet it is still the version loaded.
    if (auto now = stampOf(path); now && shownStamp_ && now->stamp.sameButChangeTime(shownStamp_->stamp))
        shownStamp_ = now;
    detailItem_ = std::move(path);
    // Unlike in setDetailItem, the save runs after detailItem_ has taken the new path.
    maybeSaveText();
    if (isViewLoaded()) configureView();
}

bool DetailViewController::textEditorVisible() const { return textEditor_ && !textEditor_->isHidden(); }

bool DetailViewController::resetControls() {
    infoLabel_->setText("");
    toolsItem_->setEnabled(false);
    // After a reset only mail and open are enabled; the kind of document then decides on cloud and
    // copy.
    for (int i = 0; i < 4; ++i) shareButtons_[i]->setEnabled(i >= 2);
    // A sheet left over from the last document does nothing for the next one.
    if (auto menu = toolsMenu_) menu->dismissWithClickedButtonIndex(menu->cancelButtonIndex(), false);
    midiPlotter_->setHidden(true);
    textEditor_->resignFirstResponder();
    textEditor_->setHidden(true);
    loopButton_->setSelected(player().loop());
    playButton_->setEnabled(false);
    rewindButton_->setEnabled(false);
    waveView_->setUserInteractionEnabled(false);
    // The return value tells configureView whether trim mode was on before the reset.
    const bool wasTrim = waveView_->trimMode();
    if (wasTrim) waveView_->setTrimMode(false);
    // Time and loop are dimmed to a quarter until a playable kind brings them back.
    timeLabel_->setAlpha(0.25);
    loopButton_->setAlpha(0.25);
    loopButton_->setEnabled(false);
    return wasTrim;
}

void DetailViewController::startAppImport() {
    // A rebuild lets configureView add the import buttons once an import is under way.
    if (isViewLoaded()) configureView();
}

void DetailViewController::buildImportButtons() {
    for (auto& b : shareButtons_) b->setHidden(true);
    const double w = shareGroup_->bounds().width(), h = shareGroup_->bounds().height();
    // The import pair replaces the share grid in the same group, e.g. a 220-high group gives b =
    // 73, an import button 136 high and a Cancel button 73 high at y 147.
    const double b = std::floor(h / 3);
    importButton_ = std::make_shared<ToggleButton>(sb::Rect(0, 0, w, 2 * b - 10));
    importButton_->setOffColor(sb::Color::rgba(0.2, 0.3, 0.5));
    importButton_->setTitle("IMPORT INTO APP");
    importButton_->setTitleColor(sb::Color::white());
    // Both start disabled; configureView enables them once a document shows.
    importButton_->setEnabled(false);
    importButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { doAppImport(); });
    shareGroup_->addSubview(importButton_);
    importCancelButton_ = std::make_shared<ToggleButton>(sb::Rect(0, h - b, w, b));
    importCancelButton_->setOffColor(grey(0.4));
    importCancelButton_->setTitle("Cancel");
    importCancelButton_->setTitleColor(grey(0.1));
    importCancelButton_->setEnabled(false);
    importCancelButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { cancelImport(); });
    shareGroup_->addSubview(importCancelButton_);
}

void DetailViewController::configureView() {
    if (!isViewLoaded()) return;
    // The import buttons are built only once, the first time importing_ reports an import.
    if (importing_ && importing_() && !importButton_) buildImportButtons();
    // A rebuild for the same note would otherwise drop what was typed since the last save.
    maybeSaveText();
    // Leaving trim mode brings the format line back with a flip.
    const bool wasTrim = resetControls();
    if (wasTrim) updateEditState(false);
    fileIsMIDI_ = false;
    // The stamp of the version about to be shown; later disk events are compared with it.
    shownStamp_ = detailItem_ ? stampOf(*detailItem_) : std::nullopt;
    watchDocument();
    // The typing a gone note waited with was kept just now.
    if (goneCheck_) sb::RunLoop::main().cancel(*std::exchange(goneCheck_, std::nullopt));

    if (!detailItem_) {
        kind_ = Kind::None;
        // With nothing shown, mail and open go off as well, so every share button is disabled.
        shareButtons_[2]->setEnabled(false);
        shareButtons_[3]->setEnabled(false);
        pathLabel_->setText("");
        // An empty load clears the waveform so no earlier file stays drawn.
        waveView_->loadURL(std::nullopt);
        waveView_->setCursorVisible(false);
        showVeil();
    } else {
        const std::string& path = *detailItem_;
        if (importButton_) importButton_->setEnabled(true);
        if (importCancelButton_) importCancelButton_->setEnabled(true);
        // A veil left from an empty pane comes down once a document shows.
        if (noSoundView_) {
            noSoundView_->removeFromSuperview();
            noSoundView_.reset();
        }
        pathLabel_->setText(sb::lastPathComponent(path));
        infoLabel_->setText(typeDescriptionForPath(path));

        // The text test comes first: a note that happens to start like a MIDI file is a note.
        if (Utils::fileIsText(path)) {
            kind_ = Kind::Text;
            showText();
        } else if (Utils::fileIsMIDI(path)) {
            kind_ = Kind::Midi;
            fileIsMIDI_ = true;
            // A MIDI file cannot go to the cloud button but can go to AudioCopy; tools and loop
            // stay off.
            shareButtons_[0]->setEnabled(false);
            shareButtons_[1]->setEnabled(true);
            waveView_->loadURL(std::nullopt);
            midiPlotter_->loadMidiFile(path);
            updateInfoLabelAnimated(wasTrim);
            midiPlotter_->setHidden(false);
            playButton_->setEnabled(true);
            rewindButton_->setEnabled(true);
            waveView_->setUserInteractionEnabled(true);
        } else if (updateInfoLabelAnimated(wasTrim)) {
            kind_ = Kind::Audio;
            toolsItem_->setEnabled(true);
            shareButtons_[0]->setEnabled(true);
            shareButtons_[1]->setEnabled(true);
            loopButton_->setEnabled(true);
            playButton_->setEnabled(true);
            rewindButton_->setEnabled(true);
            waveView_->setUserInteractionEnabled(true);
            // Loaded after the controls are enabled, then snapped to half-second steps.
            waveView_->loadURL(std::filesystem::path(path));
            waveView_->setSnapTime(0.5);
        } else {
            kind_ = Kind::Other;
        }
        // A plot from an earlier MIDI file is cleared for every other kind.
        if (!fileIsMIDI_) midiPlotter_->clear();
        if (kind_ == Kind::Audio || kind_ == Kind::Midi) {
            // The loop button shows at full strength; for MIDI it stays disabled.
            timeLabel_->setAlpha(1);
            loopButton_->setAlpha(1);
            waveView_->setCursorVisible(true);
            // A document opened while the player plays keeps playing from the same time;
            // the time is taken before the load, which puts the player back to 0.
            FilePlayer& p = player();
            const bool wasPlaying = p.isPlaying();
            const double playedTo = p.currentTime();
            loadPlayer();
            // A file the player cannot load leaves it empty: no length, nothing plays.
            waveView_->setTotalLength(kind_ == Kind::Audio ? p.length() : 0);
            // E.g. a new song chosen 42 s into playback starts at 42 s; updateRegion runs before
            // that start time is set.
            if (wasPlaying) {
                updateRegion();
                p.setStartTime(playedTo);
                p.play();
            } else {
                p.setStartTime(0);
                filePlayerProgress(p);
            }
            updatePlayState();
            updateToolButton();
            // The early return skips the stop below, which is only for kinds without a player.
            return;
        }
        waveView_->loadURL(std::nullopt);
        waveView_->setCursorVisible(false);
    }
    // Every kind without a player.
    stopPlayer();
    // Setting the start to 0 and reporting progress at once brings the time display back to zero.
    player().setStartTime(0);
    filePlayerProgress(player());
    updateToolButton();
}

void DetailViewController::showVeil() {
    // An earlier veil is removed first, so only one is ever present.
    if (noSoundView_) noSoundView_->removeFromSuperview();
    auto v = view();
    noSoundView_ = std::make_shared<sb::View>(v->bounds());
    noSoundView_->setBackgroundColor(grey(0.3, 0.5));
    noSoundView_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    auto label = makeLabel(sb::Rect(0, 0, 330, 50), 18, sb::Color::white());
    label->setTextAlignment(sb::TextAlignment::Center);
    label->setText(kVeilText);
    const sb::Point c = waveView_->center();
    // The message is centred on the waveform, rounded to whole points.
    label->setCenter({std::round(c.x), std::round(c.y)});
    label->setAutoresizingMask(sb::AutoresizingFlexibleLeftMargin | sb::AutoresizingFlexibleRightMargin);
    noSoundView_->addSubview(label);
    v->addSubview(noSoundView_);
}

// The right bar button.

void DetailViewController::updateToolButton() {
    if (!toolsItem_) return;
    // Trim mode takes precedence over the editor: the same item saves the trim, ends editing, or
    // opens the tools.
    if (waveView_ && waveView_->trimMode()) toolsItem_->setTitle("Save");
    else if (!textEditorVisible()) toolsItem_->setTitle("Tools");
    else toolsItem_->setTitle("Done");
}

void DetailViewController::toolsPress() {
    if (textEditorVisible()) {
        maybeSaveText();
        textEditor_->resignFirstResponder();
    } else if (waveView_ && waveView_->trimMode()) {
        trim();
    } else if (toolsMenu_) {
        // A second tap closes the sheet as its "Cancel" would.
        auto menu = toolsMenu_;
        menu->dismissWithClickedButtonIndex(menu->cancelButtonIndex(), true);
    } else {
        showToolsMenu();
    }
}

void DetailViewController::showToolsMenu() {
    // The sheet stays in toolsMenu_ while open; its dismissal clears it.
    toolsMenu_ = sb::ActionSheet::create("", std::static_pointer_cast<sb::ActionSheetDelegate>(self()));
    // The order fixes the indices the dismissal switch uses: 0 Normalize, 1 Trim & Fade, 2
    // Convert, then Cancel at 3.
    for (const char* title : {"Normalize", "Trim & Fade", "Convert"}) toolsMenu_->addButtonWithTitle(title);
    toolsMenu_->setCancelButtonIndex(toolsMenu_->addButtonWithTitle("Cancel"));
    toolsMenu_->setActionSheetStyle(sb::ActionSheet::Style::BlackTranslucent);
    toolsMenu_->showFromBarButtonItem(toolsItem_, true);
}

void DetailViewController::actionSheetDidDismissWithButtonIndex(sb::ActionSheet& sheet, int buttonIndex) {
    // Only the sheet currently held counts; any other one is ignored.
    if (&sheet != toolsMenu_.get()) return;
    // Cleared before acting, so the next tap on Tools opens a new sheet.
    toolsMenu_.reset();
    if (buttonIndex == sheet.cancelButtonIndex()) return;
    switch (buttonIndex) {
        case 0: normalize(); break;
        case 1: startTrimMode(); break;
        case 2: showConvert(); break;
        default: break;
    }
}

void DetailViewController::startTrimMode() {
    // Refused for a file without a length: there is no region to cut.
    if (kind_ != Kind::Audio || !waveView_ || !(waveView_->totalLength() > 0)) return;
    waveView_->setTrimMode(true);
    updateEditState();
}

// The library button.

void DetailViewController::updateBackLeftButtons() { updateBackLeftButtonsFor(parentViewController()); }

void DetailViewController::updateBackLeftButtonsFor(sb::ViewController* parent) {
    if (!parent) return;
    auto& item = navigationItem();
    // In a compact width the library button is taken off the left items and nothing is added.
    if (parent->traitCollection().horizontalSizeClass == sb::UserInterfaceSizeClass::Compact) {
        if (libButton_) {
            std::erase(item.leftBarButtonItems, libButton_);
            libButton_.reset();
        }
        return;
    }
    // A library button already first on the left is kept.
    if (libButton_ && item.leftBarButtonItem() == libButton_) return;
    libButton_ = std::make_shared<sb::BarButtonItem>(
        sb::Image(), sb::BarButtonItem::Style::Plain, [w = std::weak_ptr(self())](sb::BarButtonItem&) {
            if (auto s = w.lock()) s->toggleDisplayMode();
        });
    libButton_->setAccessibilityLabel("Library");
    // The image is set after the current pass, when the split view knows its mode.
    sb::DispatchQueue::mainQueue().async([w = std::weak_ptr(self())] {
        if (auto s = w.lock()) s->updateLibraryButton();
    });
    // Inserted first, so it comes before any other left item.
    item.leftBarButtonItems.insert(item.leftBarButtonItems.begin(), libButton_);
}

void DetailViewController::updateLibraryButton() {
    if (!libButton_) return;
    auto* split = splitViewController();
    // The image follows the mode a tap would leave: fullscreen while both panes show, library
    // while the list is hidden.
    const bool both = split && split->displayMode() == sb::SplitDisplayMode::AllVisible;
    libButton_->setImage(sb::Image::named(both ? "fullscreen" : "library"));
}

void DetailViewController::toggleDisplayMode() {
    auto* split = splitViewController();
    if (!split) return;
    // The mode flips between both panes and the detail pane alone, animated over 0.35 seconds.
    sb::View::animate(0.35, 0, sb::AnimationOptionNone, [split] {
        split->setPreferredDisplayMode(split->displayMode() == sb::SplitDisplayMode::AllVisible
                                           ? sb::SplitDisplayMode::PrimaryHidden
                                           : sb::SplitDisplayMode::AllVisible);
    });
    updateLibraryButton();
}

// Life cycle.

void DetailViewController::viewWillAppear(bool) {
    sb::logLine("DetailViewController viewWillAppear");
    updateBackLeftButtons();
}

void DetailViewController::willMoveToParentViewController(sb::ViewController* parent) {
    sb::logf("DetailViewController will move to parent %s", parent ? parent->className().c_str() : "(null)");
    // Works from the parent passed in, which is null when the pane is leaving one.
    updateBackLeftButtonsFor(parent);
}

void DetailViewController::viewDidAppear(bool) {
    sb::logLine("DetailViewController viewDidAppear");
    // The keyboard is dismissed each time the pane appears.
    if (textEditor_) textEditor_->resignFirstResponder();
    updateLibraryButton();
}

void DetailViewController::viewWillDisappear(bool) {
    const auto state = sb::Application::shared().state();
    sb::logf("DetailViewController viewWillDisappear, application state %d", static_cast<int>(state));
    // Typing is saved on every disappearance, going to the background included.
    maybeSaveText();
    if (textEditor_) textEditor_->resignFirstResponder();
    // Leaving for the background keeps playing; hiding the pane stops.
    if (state != sb::Application::State::Background) stopPlayer();
}

void DetailViewController::didReceiveMemoryWarning() {
    // Only the wave view's cache is dropped.
    if (waveView_) waveView_->clearCache();
}
