#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/FilePlayer.h"
#include "controls/TabBar.h"
#include "document/WaveView.h"
#include "platform/audio/AudioStreamDescription.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "shared/ConversionFormat.h"
#include "shared/Notifications.h"

namespace sb {
class AppRegistry;
class Button;
class FileWatcher;
class MailComposer;
class Label;
class RoutingController;
class RoutingTrigger;
class ScrollView;
class Slider;
class View;
}  // namespace sb
class AudioEngine;
class MidiPlotter;
class MyStepper1;
class ProgressHUD;
class ToggleButton;

// The document view: the pane that shows the one document picked in the library.
// An audio file shows its format line and waveform, a text file an editor for the
// note, any other file its name and type; without a document a veil asks for one.
// One instance lives for the process; the application delegate puts it in the split
// view's second column, or the library pushes it on its stack in a compact window.
class DetailViewController : public sb::ViewController,
                             public sb::TextViewDelegate,
                             public FilePlayerDelegate,
                             public WaveViewDelegate,
                             public TabBarDelegate,
                             public sb::ActionSheetDelegate {
public:
    // What the pane shows; entered only by configureView.
    enum class Kind { None, Text, Midi, Audio, Other };

    // The format of an audio file as the info line needs it.
    struct AudioInfo {
        sb::AudioStreamDescription format;
        sb::FourCC fileType = 0;
        std::int64_t bitRate = 0;
        double duration = 0;
    };

    static constexpr const char* kVeilText = "< Please select a soundfile in the library";
    static constexpr const char* kNotUtf8NoteText = "Read only: this note is not UTF-8 text";
    static constexpr const char* kUnreadableNoteText = "Read only: this note could not be read";
    static constexpr const char* kCutNoteText = "Read only: cut after the first 1 MB";
    // A longer note opens read-only with its first part.
    static constexpr std::size_t kNoteLimit = std::size_t(1) << 20;
    static constexpr const char* kStopPreviewNotification = ::kStopPreviewNotification;
    static constexpr const char* kAppImportStartedNotification = ::kAppImportStartedNotification;
    // The fades every entry into trim mode starts with, in seconds.
    static constexpr double kTrimEntryFade = 0.003;

    // The pane plays through the engine's shared player and answers the routing
    // service's triggers; the engine outlives the pane.
    explicit DetailViewController(AudioEngine& engine);
    // Without an engine: an idle player of its own and no triggers.
    DetailViewController();
    ~DetailViewController() override;
    std::string className() const override { return "DetailViewController"; }

    // The shown document; none for the veil. Setting saves a changed note first and
    // reconfigures the pane only when the path differs from the current one.
    const std::optional<std::string>& detailItem() const { return detailItem_; }
    void setDetailItem(std::optional<std::string> path);
    // The shown document was renamed or moved to `path`: a changed note is saved at its
    // new place (never at the old one, which would bring the old name back), then the
    // pane is rebuilt for it.
    void documentMoved(std::string path);
    // The library saw the shown document go. A note with typing not yet saved stays a
    // moment (kGoneNoteGrace); anything else leaves the pane at once.
    void documentGone();
    // Answers whether the application import is under way (the import buttons then
    // stand in for the share buttons); none means never.
    void setImportingQuery(std::function<bool()> importing) { importing_ = std::move(importing); }
    // The pending import's return scheme and its end (clears it); unset ones mean none.
    void setImportingScheme(std::function<std::optional<std::string>()> scheme, std::function<void()> clear) {
        importingScheme_ = std::move(scheme);
        clearImportingScheme_ = std::move(clear);
    }
    // "AppImportStarted": rebuilds the pane with the import buttons.
    void startAppImport();

    // The mail program and the application registry sharing uses; the desktop's own unless set.
    void setMailComposer(std::shared_ptr<sb::MailComposer> mail) { mailComposer_ = std::move(mail); }
    void setAppRegistry(std::shared_ptr<sb::AppRegistry> registry) { appRegistry_ = std::move(registry); }
    // Sharing (DetailViewController_Share.cpp). The share button with tag 0 shows the
    // SoundCloud instructions, 1 copies to a clipboard, 2 mails, 3 opens in another application.
    void buttonPress(sb::View& button);
    void soundCloudShare();
    void audioCopy(sb::View& button);
    // The document on the desktop's clipboard, under the progress box.
    void audioCopyGeneric();
    // The document into the AudioCopy 3 clip store: 16-bit 44,100 Hz files only.
    void audioCopy3();
    void shareMail();
    // The applications that open the document's type, to pick one.
    void openInOtherApp(sb::View& button);
    // "IMPORT INTO APP": the document on the clipboard, then back to the asking application.
    void doAppImport();
    void cancelImport() { appImportDone(); }
    // The share buttons come back and the pending import ends.
    void appImportDone();
    // Percent escaping of a name for the URL back to the asking application.
    static std::string escapeString(const std::string& s);
    // Whether a return scheme may be opened: none of the web's, files' or ours.
    static bool returnSchemeAllowed(const std::string& scheme);
    // Rebuilds the pane for detailItem.
    void configureView();
    // The shown file was written, replaced or touched on disk: the pane, waveform and
    // player are rebuilt for it as for a new document (a note being edited is kept).
    void documentChangedOnDisk();
    Kind kind() const { return kind_; }

    // The info line of an audio file: "<n> ch <type>\n<depth> <rate> Hz\n<duration>";
    // of a MIDI file: "MIDI file\n<song length>". False (nothing changed) when the
    // file cannot be read as audio.
    bool updateInfoLabelAnimated(bool animated);
    static sb::Result<AudioInfo> readAudioInfo(const std::filesystem::path& path);
    static std::string infoLine(const AudioInfo& info);
    static std::string typeLabel(sb::FourCC fileType);
    static std::string depthText(const AudioInfo& info);
    // "mm:ss.mmm", whole parts truncated toward zero.
    static std::string durationText(double seconds);
    // The platform's description of the file's type with each word capitalised;
    // "Unknown Type" when there is none.
    static std::string typeDescriptionForPath(const std::string& path);
    // 44,100 Hz with 16 bits per channel (set by the info line).
    bool fileIsLPCM() const { return fileIsLPCM_; }
    bool fileIsMIDI() const { return fileIsMIDI_; }

    // Text notes: a changed note is written back atomically.
    void maybeSaveText();
    bool textEditorShouldSave() const { return textEditorShouldSave_; }
    void textViewDidBeginEditing(sb::TextView& view) override;
    void textViewDidEndEditing(sb::TextView& view) override;
    void textViewDidChange(sb::TextView& view) override;
    // Replaces the file at path (the target of a link) through a temporary file in
    // the same folder, keeping the file's permissions; a failure leaves the file as it
    // was. When the file found there no longer has the `loaded` stamp (another program
    // wrote it), that version goes to the library's trash instead of being overwritten,
    // and the answer is where it went.
    static sb::Result<std::optional<std::filesystem::path>> writeFileAtomically(
        const std::filesystem::path& path, const std::string& bytes,
        const std::optional<sb::files::FileStamp>& loaded = std::nullopt);
    // Writes the text into the library's trash under the note's name (a free one when
    // taken); answers where it went.
    static sb::Result<std::filesystem::path> keepTextInTrash(const std::string& name, const std::string& text);
    // How long typing into a note that went away waits for the note to come back before
    // it goes to the Trash: many programs save by deleting and writing anew.
    static constexpr double kGoneNoteGrace = 1.0;

    // The right bar button: "Save" in trim mode, else "Tools" while the editor is
    // hidden, else "Done".
    void updateToolButton();
    // "Done" saves the note; "Save" runs the trim; "Tools" shows the Tools sheet, or
    // closes it as its "Cancel" would when it is showing.
    void toolsPress();
    const std::shared_ptr<sb::BarButtonItem>& toolsItem() const { return toolsItem_; }
    sb::ActionSheet* toolsMenu() const { return toolsMenu_.get(); }
    void actionSheetDidDismissWithButtonIndex(sb::ActionSheet& sheet, int buttonIndex) override;

    // Trim mode: the waveform's handles, the Trim & Fade panel in place of the share
    // buttons and the selection in the info line. Builds or removes the panel for the
    // waveform's trim mode; on leaving, refreshInfo brings the format line back.
    void updateEditState(bool refreshInfo);
    void updateEditState() { updateEditState(true); }
    // The "Cancel" bar item of trim mode.
    void toolCancelPress();
    void tabBarDidChangeTab(TabBar& tabBar, int tab, int fromTab) override;
    void fadeInStepperChanged(MyStepper1& stepper);
    void fadeOutStepperChanged(MyStepper1& stepper);
    // Moves a handle by the button's step (its tag says which handle and step).
    void trimNudgePress(sb::Button& button);
    void beatSnapTapped(sb::Button& button);
    void beatSnapBpmChanged(MyStepper1& stepper);
    // The tempo in the document's name, else 120.
    float guessBpm() const;
    sb::View* trimGroup() const { return trimGroup_.get(); }
    sb::ScrollView* trimScrollView() const { return trimScrollView_.get(); }
    TabBar* trimTabBar() const { return trimTabBar_.get(); }
    MyStepper1* fadeInStepper() const { return fadeInStepper_.get(); }
    MyStepper1* fadeOutStepper() const { return fadeOutStepper_.get(); }
    MyStepper1* tempoStepper() const { return tempoStepper_.get(); }
    sb::Button* snapButton() const { return snapButton_.get(); }
    // The nudge button with the tag (-6 to -1 start, 1 to 6 end).
    ToggleButton* nudgeButton(int tag) const;
    sb::View* shareGroup() const { return shareGroup_.get(); }
    ToggleButton* importButton() const { return importButton_.get(); }
    ToggleButton* importCancelButton() const { return importCancelButton_.get(); }

    // The waveform's calls: the selection text while a handle moves, the region when
    // one is let go, and dragging the cursor.
    void waveViewDidChangeSelection(WaveView& waveView) override;
    void waveViewDidSetSelectionHandle(WaveView& waveView, int handle) override;
    void waveViewMovingCursor(WaveView& waveView, bool moving) override;
    void waveViewMovedCursor(WaveView& waveView, double fraction) override;

    // Edit runs: trim, normalise and convert write a new file beside the document on a
    // background queue under the shared progress box; the library then opens the new
    // file. One run at a time: a call while one is going does nothing.
    struct TrimSettings {
        double start = 0, end = 0, fadeIn = 0, fadeOut = 0;  // seconds
    };
    void trim();
    void normalize();
    // Presents the conversion dialog; Save there starts doConvert.
    void showConvert();
    void doConvert(const ConversionFormat& format);
    // The trim run's range and fades as they stand now.
    TrimSettings trimSettings() const;
    // Any thread: moves the shared box's bar to the fraction through the main queue.
    static void editRunProgress(double fraction);
    static bool editRunActive();

    // The library button of a regular-width split view.
    void updateBackLeftButtons();
    void updateLibraryButton();
    void toggleDisplayMode();
    const std::shared_ptr<sb::BarButtonItem>& libButton() const { return libButton_; }

    // The transport: play, rewind, loop, the time label and cursor, the volume box and
    // the remote commands, all driving the one shared player.
    // Makes sure the player holds the document; ends every library preview first.
    void loadPlayer();
    // Play or pause; a pause keeps the position so the next play resumes there.
    void playPressed();
    // Stops the shared player (never rewinds) and brings the play button in line.
    void stopPlayer();
    void rewindPressed();
    void loopToggled();
    // The pane follows the player (as its delegate) only while it plays.
    void setPlayState(bool playing);
    void updatePlayState();
    // Hands the region and fades to the player: the whole file outside trim mode.
    void updateRegion();
    void filePlayerProgress(FilePlayer& player) override;
    // The end of a play: back to the start; in the background the engine may stop.
    void filePlayerDidFinish();
    void showVolume();
    void changeVolume(sb::Slider& slider);
    void remoteTogglePlay();
    void remoteRewind();
    // The time label's text: "mm:ss.hh", whole parts truncated toward zero.
    static std::string timeText(double seconds);
    ProgressHUD* volumeBox() const { return volumeBox_.get(); }
    sb::Slider* volumeSlider() const { return volumeSlider_.get(); }
    const std::shared_ptr<sb::RoutingTrigger>& audiobusPlayTrigger() const { return audiobusPlayTrigger_; }
    const std::shared_ptr<sb::RoutingTrigger>& audiobusRewindTrigger() const { return audiobusRewindTrigger_; }
    // The player the pane drives: the engine's unless a test sets another.
    void setPlayer(std::shared_ptr<FilePlayer> player) { player_ = std::move(player); }
    FilePlayer& player() const { return *player_; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void willMoveToParentViewController(sb::ViewController* parent) override;
    void didReceiveMemoryWarning();

    // The views, for the screens that use the pane and for tests.
    WaveView* waveView() const { return waveView_.get(); }
    MidiPlotter* midiPlotter() const { return midiPlotter_.get(); }
    sb::Label* infoLabel() const { return infoLabel_.get(); }
    sb::Label* pathLabel() const { return pathLabel_.get(); }
    sb::TextView* textEditor() const { return textEditor_.get(); }
    sb::Label* tapTextToEditLabel() const { return tapTextToEditLabel_.get(); }
    sb::View* noSoundView() const { return noSoundView_.get(); }
    ToggleButton* playButton() const { return playButton_.get(); }
    ToggleButton* rewindButton() const { return rewindButton_.get(); }
    sb::Button* loopButton() const { return loopButton_.get(); }
    sb::Label* timeLabel() const { return timeLabel_.get(); }
    ToggleButton* shareButton(int tag) const;

private:
    struct Metrics;
    Metrics metrics() const;
    void buildTransport(const Metrics& m, double width);
    void buildLowerPanel(const Metrics& m, double width, double height);
    // Answers whether trim mode was on.
    bool resetControls();
    void updateBackLeftButtonsFor(sb::ViewController* parent);
    // At most kNoteLimit bytes of the note, cut on a character boundary; `cut` tells
    // that the file holds more.
    struct NoteBytes {
        std::string bytes;
        bool cut = false;
    };
    static std::optional<NoteBytes> readNote(const std::string& path);
    void showText();
    void showVeil();
    bool textEditorVisible() const;
    std::shared_ptr<DetailViewController> self();
    void observeAndBuildTriggers();
    void buildTriggers();
    void removeTriggers();
    void buildImportButtons();
    sb::MailComposer& mailComposer();
    sb::AppRegistry& appRegistry();
    void enterTrimMode();
    void leaveTrimMode(bool refreshInfo);
    void buildTrimPages(double w);
    void stopForEditState();
    void showToolsMenu();
    void startTrimMode();

    std::shared_ptr<sb::Label> infoLabel_, pathLabel_, timeLabel_, tapTextToEditLabel_;
    std::shared_ptr<ToggleButton> playButton_, rewindButton_;
    std::vector<std::shared_ptr<ToggleButton>> shareButtons_;
    bool fileIsLPCM_ = false;
    bool fileIsMIDI_ = false;
    std::shared_ptr<MidiPlotter> midiPlotter_;
    std::shared_ptr<sb::Button> loopButton_;
    std::shared_ptr<sb::View> transportBar_, lowerPanel_, shareGroup_;
    bool textEditorShouldSave_ = false;
    // The shown note is not text this editor can write back without losing bytes.
    bool noteReadOnly_ = false;
    std::shared_ptr<sb::Label> readOnlyNotice_;  // over the editor while the note is read-only
    std::optional<std::string> detailItem_;
    std::shared_ptr<WaveView> waveView_;
    std::shared_ptr<sb::View> noSoundView_;
    std::shared_ptr<sb::BarButtonItem> toolsItem_, volumeItem_, libButton_;
    std::shared_ptr<sb::TextView> textEditor_;
    AudioEngine* engine_ = nullptr;
    std::shared_ptr<FilePlayer> player_;
    std::weak_ptr<sb::RoutingController> routing_;
    std::shared_ptr<sb::RoutingTrigger> audiobusPlayTrigger_, audiobusRewindTrigger_;
    std::shared_ptr<ProgressHUD> volumeBox_;
    std::shared_ptr<sb::Slider> volumeSlider_;
    Kind kind_ = Kind::None;
    std::function<bool()> importing_;
    std::function<std::optional<std::string>()> importingScheme_;
    std::function<void()> clearImportingScheme_;
    std::shared_ptr<sb::MailComposer> mailComposer_;
    std::shared_ptr<sb::AppRegistry> appRegistry_;
    std::shared_ptr<ToggleButton> importButton_, importCancelButton_;
    std::shared_ptr<sb::ActionSheet> toolsMenu_;
    std::shared_ptr<sb::BarButtonItem> cancelItem_;
    std::shared_ptr<sb::View> trimGroup_;
    std::shared_ptr<sb::ScrollView> trimScrollView_;
    std::shared_ptr<TabBar> trimTabBar_;
    std::shared_ptr<MyStepper1> fadeInStepper_, fadeOutStepper_, tempoStepper_;
    std::shared_ptr<sb::Button> snapButton_;
    std::vector<std::shared_ptr<ToggleButton>> nudgeButtons_;
    // Size, times and inode of the shown file when the pane was built, and
    // of the file the player loaded: a file replaced at the same path is read again.
    struct FileStamp {
        std::string path;
        sb::files::FileStamp stamp;
        bool operator==(const FileStamp&) const = default;
    };
    static std::optional<FileStamp> stampOf(const std::string& path);
    std::optional<FileStamp> shownStamp_, playerStamp_;
    // Follows the shown file, so a file changed or replaced on disk is shown anew.
    void watchDocument();
    std::unique_ptr<sb::FileWatcher> documentWatcher_;
    // The note went with typing not yet saved: after the grace it is judged again.
    void awaitGoneNote();
    void judgeGoneNote(const std::string& path);
    std::optional<sb::TaskId> goneCheck_;
};
