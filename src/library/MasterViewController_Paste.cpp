// The library screen's paste list, general-pasteboard paste, AudioCopy 3 paste and bulk copy.
#include <sys/stat.h>

#include <algorithm>

#include "controls/Dialogs.h"
#include "controls/MyAnimator.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "library/AudioPasteboard.h"
#include "library/ClipBrowserViewController.h"
#include "library/MasterViewController.h"
#include "library/PasteViewController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Toolbar.h"
#include "shared/AudioCopy.h"
#include "shared/FreeName.h"
#include "shared/PendingNewFile.h"

namespace {
constexpr int kCopySheetTag = 7;
// Seconds the main run loop is run after each copy in bulkAudioCopy, so the progress bar can
// redraw between files.
constexpr double kBulkCopyPause = 0.25;
}  // namespace

// Forwards reports from the paste list and the clip browser to the screen. It holds the screen
// weakly, so a report arriving after the screen has gone is dropped. pastePress and
// pasteViewDidSelectItem create it once and share it between both delegates.
class MasterViewController::PasteReports : public PasteViewDelegate, public ClipBrowserDelegate {
public:
    explicit PasteReports(std::weak_ptr<MasterViewController> screen) : screen_(std::move(screen)) {}
    void pasteViewDidSelectItem(PasteViewController& list, const std::optional<PasteListRecord>& item) override {
        if (auto s = screen_.lock()) s->pasteViewDidSelectItem(list, item);
    }
    // Only the path is passed on; the browser's other arguments are ignored.
    void clipBrowserDidPasteClip(ClipBrowserViewController&, const std::string& path, const std::string&,
                                 const nlohmann::json&) override {
        if (auto s = screen_.lock()) s->clipBrowserDidPasteClip(path);
    }

private:
    std::weak_ptr<MasterViewController> screen_;
};

// Pastes clipboard audio into the current folder, using the sandbox's temporary folder as working
// space. If that folder can't be created, the failure is only logged and the paste is still tried.
// A missing name falls back to kDefaultName. On failure the user gets an alert and nullopt comes
// back.
std::optional<std::string> MasterViewController::audioPaste(const std::optional<std::string>& name) {
    const std::string temp = sb::sandbox::tmpDir().string();
    if (sb::Status st = sb::files::createDirectory(temp); !st) sb::logLine("No temporary folder: " + st.error().message);
    auto pasted =
        AudioPasteboard::paste(sb::SystemClipboard::shared(), folder(), name.value_or(AudioPasteboard::kDefaultName), temp);
    if (!pasted) {
        Utils::showAlert("AudioPaste", pasted.error().message);
        return std::nullopt;
    }
    return *pasted;
}

void MasterViewController::pastePress() {
    if (!pasteReports_) pasteReports_ = std::make_shared<PasteReports>(self());
    auto list = std::make_shared<PasteViewController>();
    list->setDelegate(pasteReports_);
    auto nav = Utils::makeNavCtrl2WithRoot(list);
    MyAnimator::animatorForViewController(nav);
    present(nav, true);
}

// A record means a paste from the general clipboard; no record means opening the clip browser
// instead.
void MasterViewController::pasteViewDidSelectItem(PasteViewController&, const std::optional<PasteListRecord>& item) {
    if (item) {
        auto hud = ProgressHUD::instance();
        hud->progressBar().setProgress(1.0);
        hud->showWithMessage("Pasting Audio...");
        // The record's contents are not used: audioPaste always receives nullopt and so uses the
        // default name.
        if (audioPaste(std::nullopt))
            hud->makeAutoDismissMessage("Audio pasted as new file");
        else
            hud->dismissNow();
        // The paste list is dismissed whether the paste worked or not.
        dismissPastePopover();
        return;
    }
    // The browser works in the caches folder, which clipBrowserDidPasteClip later requires as the
    // clip's parent.
    const std::string caches = sb::sandbox::cachesDir().string();
    if (sb::Status st = sb::files::createDirectory(caches); !st) sb::logLine("No caches folder: " + st.error().message);
    if (!pasteReports_) pasteReports_ = std::make_shared<PasteReports>(self());
    auto browser = std::make_shared<ClipBrowserViewController>(caches);
    browser->setDelegate(pasteReports_);
    auto nav = Utils::makeNavCtrl2WithRoot(browser);
    nav->setModalPresentationStyle(sb::ModalPresentationStyle::FormSheet);
    // The browser is presented only in the dismissal's completion, once the paste list has gone.
    dismissPastePopover([weak = std::weak_ptr<MasterViewController>(self()), nav] {
        if (auto s = weak.lock()) s->present(nav, true);
    });
}

void MasterViewController::dismissPastePopover(std::function<void()> completion) {
    // What this screen presented hangs off its navigation stack; dismissing from here reaches it.
    dismiss(true, std::move(completion));
}

void MasterViewController::clipBrowserDidPasteClip(const std::string& path) {
    // Only a regular file the browser put straight into the caches folder is taken.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the regular-file test. The parent
    // must match the caches path exactly as a string.
    const bool sound = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       sb::deletingLastPathComponent(path) == sb::sandbox::cachesDir().string();
    if (!sound) {
        Utils::showAlert("AudioCopy 3 failed",
                         std::string("Could not paste a file. Please update your AudioCopy app, and report to Retronyms if "
                                     "that doesn't help.\nSee ") +
                             AudioCopy::kMakerWebAddress + " for more info.");
        return;
    }
    // The store keeps its clips private; the library file is an ordinary one.
    if (auto mode = sb::files::giveNewFileMode(path); !mode) sb::logLine(mode.error().message);
    // For example, "clip.wav" asks for "clip.wav" in the folder. If that name is taken,
    // placeUnderFreeName varies the base and keeps the extension separate.
    const std::string name = sb::deletingPathExtension(sb::lastPathComponent(path));
    const std::string ext = sb::pathExtension(path);
    // "%@.%@" even for the first name: one without extension ends in a dot.
    auto placed = placeUnderFreeName(path, sb::appendingPathComponent(folder(), name) + "." + ext,
                                     FreeNameForm::SeparateExtension);
    if (placed) {
        // The placed path is remembered as the new file. A failed move leaves the clip where it
        // was and raises an alert.
        Utils::rememberNewFile(placed->string());
        return;
    }
    sb::logLine("Could not move pasted item");
    Utils::showAlert("Sorry", "Could not move pasted item");
}

void MasterViewController::bulkCopyPress(sb::View& button) {
    auto sheet = sb::ActionSheet::create();
    sheet->setTag(kCopySheetTag);
    std::weak_ptr<MasterViewController> weak = self();
    // The button is held weakly for the export anchor; if it has gone, export gets a null anchor.
    std::weak_ptr<sb::View> anchor = button.sharedFromThisView();
    sheet->addButtonWithTitle("Export / Share", [weak, anchor] {
        if (auto s = weak.lock()) s->fileOps().exportDocAction(anchor.lock().get());
    });
    sheet->addButtonWithTitle("AudioCopy3", [weak] {
        if (auto s = weak.lock()) s->bulkAudioCopy();
    });
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    const auto& bar = toolbar_->sharedBar();
    sheet->showFromRect(button.convertRectTo(button.bounds(), bar.get()), bar, true);
}

void MasterViewController::bulkAudioCopy() {
    // The copy needs a non-empty selection. A single folder among the items stops the whole copy
    // before anything is copied.
    if (!actionList_ || actionList_->empty()) {
        Utils::showAlert("Bulk AudioCopy", "No files selected.");
        return;
    }
    std::vector<LibraryItemPtr> items(actionList_->begin(), actionList_->end());
    if (std::any_of(items.begin(), items.end(), [](const LibraryItemPtr& i) { return i && i->isDirectory(); })) {
        Utils::showAlert("Bulk AudioCopy", "Please select only files, no folders.");
        return;
    }
    // The items are sorted by path so they are copied in path order rather than in set order.
    std::sort(items.begin(), items.end(), [](const LibraryItemPtr& a, const LibraryItemPtr& b) { return a->path < b->path; });
    std::uint64_t total = 0, done = 0;
    std::vector<std::uint64_t> sizes;
    for (const auto& item : items) {
        std::error_code ec;
        // The error_code overload turns an unreadable size into 0 bytes instead of throwing.
        const auto size = std::filesystem::file_size(item->path, ec);
        sizes.push_back(ec ? 0 : size);
        total += sizes.back();
    }
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Copying " + std::to_string(items.size()) + " items...");
    bool allCopied = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& path = items[i]->path;
        // A failed file raises an alert, and the loop goes on with the rest.
        if (!AudioCopy::copyAudioFile(path, sb::baseNameWithoutExtension(path), AudioCopy::metadataForFile(path))) {
            allCopied = false;
            Utils::showAlert("Sorry", "Could not copy file:\n" + sb::lastPathComponent(path));
        }
        // The bar follows the bytes gone through, so a long file moves it further.
        done += sizes[i];
        // With sizes of 100 and 300 bytes, the bar shows 0.25 and then 1.0. If every size is 0,
        // the bar counts items instead: 1/2, then 2/2.
        hud->progressBar().setProgress(total ? float(double(done) / double(total)) : float(i + 1) / float(items.size()));
        sb::RunLoop::main().runFor(kBulkCopyPause);
    }
    // The success message appears only if every file was copied.
    if (allCopied)
        hud->makeAutoDismissMessage("Audio copied to pasteboard");
    else
        hud->dismissNow();
}
