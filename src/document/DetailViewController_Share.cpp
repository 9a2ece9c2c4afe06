// The document view's sharing: SoundCloud instructions, the clipboards, mail, opening
// in another application and the hand-back of an application import.
#include "controls/Dialogs.h"
#include "controls/ProgressHUD.h"
#include "controls/ToggleButton.h"
#include "document/DetailViewController.h"
#include "platform/clipboard/SystemClipboard.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/services/AppRegistry.h"
#include "platform/services/GioAppRegistry.h"
#include "platform/services/MailComposer.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Animator.h"
#include "shared/AudioCopy.h"
#include "sonabinder/BuildConfig.h"

namespace {

// Inserted into the upload instructions shown by soundCloudShare.
constexpr const char* kSoundCloudHost = "soundcloud.com";

// The page linked in the body of the mail that shareMail drafts.
std::string productPage() { return std::string(sb::config::kMakerHost) + "/sonabinder/"; }

// The anchor rect has to be in the coordinates of the view passed along with it: frame is in the
// superview's coordinates and bounds in the button's own. A button without a superview therefore
// anchors to its own bounds.
void showFromButton(const std::shared_ptr<sb::ActionSheet>& sheet, sb::View& button) {
    sb::View* parent = button.superview();
    if (!parent) parent = &button;
    sheet->showFromRect(parent == &button ? button.bounds() : button.frame(), parent->sharedFromThisView(), true);
}

}  // namespace

// Created on first use; a composer that is already set is kept.
sb::MailComposer& DetailViewController::mailComposer() {
    if (!mailComposer_) mailComposer_ = std::make_shared<sb::XdgMailComposer>();
    return *mailComposer_;
}

// Created on first use, like mailComposer, and shared by openInOtherApp and doAppImport.
sb::AppRegistry& DetailViewController::appRegistry() {
    if (!appRegistry_) appRegistry_ = std::make_shared<sb::GioAppRegistry>();
    return *appRegistry_;
}

// The button's tag selects the action; tags other than 0 to 3 do nothing.
void DetailViewController::buttonPress(sb::View& button) {
    switch (button.tag()) {
        case 0: soundCloudShare(); break;
        case 1: audioCopy(button); break;
        case 2: shareMail(); break;
        case 3: openInOtherApp(button); break;
        default: break;
    }
}

void DetailViewController::soundCloudShare() {
    Utils::showAlert("SoundCloud",
                     std::string("To upload a track to soundcloud, follow these instructions:\n\n"
                                 "1. Download and launch the official SoundCloud app, or sign in to ") +
                         kSoundCloudHost +
                         " in a web browser\n\n"
                         "2. Tap the Upload button\n\n"
                         "3. In the File Browser, browse to Sonabinder. (You might need to enable it in the Files "
                         "sidebar)\n\n"
                         "4. Choose the file you want to upload");
}

// MIDI files go straight to the general clipboard, without the choice of pasteboard.
void DetailViewController::audioCopy(sb::View& button) {
    if (fileIsMIDI_) {
        audioCopyGeneric();
        return;
    }
    auto sheet = sb::ActionSheet::create("AudioCopy\nSelect pasteboard:");
    // The sheet's actions hold only weak references, so a controller that is gone turns them into
    // no-ops and is not kept alive by the sheet.
    std::weak_ptr<DetailViewController> weak = self();
    sheet->addButtonWithTitle("General Pasteboard", [weak] {
        if (auto s = weak.lock()) s->audioCopyGeneric();
    });
    sheet->addButtonWithTitle("AudioCopy 3", [weak] {
        if (auto s = weak.lock()) s->audioCopy3();
    });
    // The Cancel button has no action; addButtonWithTitle returns its index, which marks it as the
    // cancel button.
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    sheet->setActionSheetStyle(sb::ActionSheet::Style::BlackTranslucent);
    showFromButton(sheet, button);
}

void DetailViewController::audioCopyGeneric() {
    if (!detailItem_) return;
    auto hud = ProgressHUD::instance();
    // The copy runs synchronously and reports no progress, so the bar is shown full while the
    // message is up.
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage("Copying...");
    sb::Status copied = sb::SystemClipboard::shared().copyFiles({*detailItem_});
    if (copied) {
        hud->makeAutoDismissMessage("Audio copied to pasteboard");
    } else {
        sb::logLine("Copy failed: " + copied.error().message);
        hud->makeDismissMessage("Sorry\nCould not copy audio");
    }
}

void DetailViewController::audioCopy3() {
    if (!detailItem_) return;
    // fileIsLPCM_ is set by updateInfoLabelAnimated; before the info has been read it is false and
    // the alert is shown.
    if (!fileIsLPCM_) {
        Utils::showAlert("Sorry",
                         "Retronyms AudioCopy 3 supports only 16-bit 44.1KHz linear PCM files. Use the 'Convert' tool to "
                         "make a compatible copy of the file.");
        return;
    }
    const std::string path = *detailItem_;
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(1.0);
    hud->showWithMessage("Copying...");
    // The copy is named after the file's base name without its extension.
    if (AudioCopy::copyAudioFile(path, sb::baseNameWithoutExtension(path), AudioCopy::metadataForFile(path)))
        hud->makeAutoDismissMessage("Audio copied");
    else
        hud->makeDismissMessage("Could not copy audio");
}

// There are two ways to fail: compose can refuse to start, reported right away, or the sending can
// fail later, reported by the callback.
void DetailViewController::shareMail() {
    if (!detailItem_) return;
    auto& composer = mailComposer();
    if (!composer.canSendMail()) {
        Utils::showAlert("Not supported", "You need to activate an email account in the Mail app");
        return;
    }
    sb::MailDraft draft{*detailItem_, "My Audio",
                        "Audio exported with Sonabinder app for iPhone, iPad and iPod touch: " + productPage()};
    sb::Status started = composer.compose(draft, [](sb::Status outcome) {
        if (!outcome) Utils::showAlert("Could not send email", outcome.error().message);
    });
    if (!started) Utils::showAlert("Could not send email", started.error().message);
}

// An error from the registry is logged; that error and an empty list both give the same alert.
void DetailViewController::openInOtherApp(sb::View& button) {
    if (!detailItem_) return;
    const std::string path = *detailItem_;
    auto apps = appRegistry().appsForFile(path);
    if (!apps || apps->empty()) {
        if (!apps) sb::logLine("No applications for " + path + ": " + apps.error().message);
        Utils::showAlert("Sorry", "There are no applications installed that can open this file.");
        return;
    }
    auto sheet = sb::ActionSheet::create("Open in");
    for (const auto& app : *apps) {
        // Each button captures the app and path by value, so it opens the file chosen when the
        // sheet was built, even if the shown item changes.
        sheet->addButtonWithTitle(app.name, [weak = std::weak_ptr<DetailViewController>(self()), app, path] {
            auto s = weak.lock();
            if (!s) return;
            if (sb::Status st = s->appRegistry().openFileWith(app.id, path); !st) {
                sb::logLine("Could not start " + app.id + ": " + st.error().message);
                Utils::showAlert("Sorry", "Could not open the file with " + app.name + ".");
            }
        });
    }
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    sheet->setActionSheetStyle(sb::ActionSheet::Style::BlackTranslucent);
    showFromButton(sheet, button);
}

// Percent-escapes the file name so that it can stand as the host part of the hand-back URL.
std::string DetailViewController::escapeString(const std::string& s) { return sb::percentEscape(s); }

// A scheme passes only when sb::urlScheme parses it back as the same lower-cased text; after
// lower-casing, "HTTP" is refused, as is any name starting with "sonabinder" or ending in
// ".audiobus".
bool DetailViewController::returnSchemeAllowed(const std::string& scheme) {
    // A well-formed scheme on its own; the web, local files and our own URLs are never the way back.
    if (scheme.empty() || sb::urlScheme(scheme + ":") != sb::toLower(scheme)) return false;
    const std::string lower = sb::toLower(scheme);
    return lower != "http" && lower != "https" && lower != "file" && !lower.starts_with("sonabinder") &&
           !lower.ends_with(".audiobus");
}

// A refused scheme still ends the import, so the share buttons come back. A failed copy returns
// without ending it, so the import buttons stay for another try. A URL that fails to open is only
// logged, and the import then ends as usual.
void DetailViewController::doAppImport() {
    const std::optional<std::string> scheme = importingScheme_ ? importingScheme_() : std::nullopt;
    if (!detailItem_ || !scheme) return;
    if (!returnSchemeAllowed(*scheme)) {
        sb::logLine("Not handing audio back to the scheme '" + *scheme + "'");
        Utils::showAlert("Sorry", "The app that asked for audio cannot be opened.");
        appImportDone();
        return;
    }
    const std::string path = *detailItem_;
    if (sb::Status copied = sb::SystemClipboard::shared().copyFiles({path}); !copied) {
        sb::logLine("Copy failed: " + copied.error().message);
        ProgressHUD::instance()->showMessage("Sorry\nCould not copy audio");
        return;
    }
    const std::string url = *scheme + "://" + escapeString(sb::lastPathComponent(path));
    if (sb::Status opened = appRegistry().openUrl(url); !opened)
        sb::logLine("Could not open " + url + ": " + opened.error().message);
    appImportDone();
}

// The button members are cleared before the swap runs, so a second call finds them null and
// removes nothing twice. The swap cross-dissolves inside the share group when there is one, and
// runs at once otherwise.
void DetailViewController::appImportDone() {
    auto group = shareGroup_;
    auto importButton = std::exchange(importButton_, nullptr);
    auto cancelButton = std::exchange(importCancelButton_, nullptr);
    auto shareButtons = shareButtons_;
    auto swap = [shareButtons, importButton, cancelButton] {
        for (auto& b : shareButtons) b->setHidden(false);
        if (importButton) importButton->removeFromSuperview();
        if (cancelButton) cancelButton->removeFromSuperview();
    };
    if (group)
        sb::View::transition(group, 0.3, sb::AnimationOptionTransitionCrossDissolve, swap);
    else
        swap();
    // The importing scheme is cleared after the swap has been started, so a later doAppImport
    // finds none and returns early.
    if (clearImportingScheme_) clearImportingScheme_();
}
