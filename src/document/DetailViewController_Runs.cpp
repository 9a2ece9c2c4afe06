// The edit runs: trim, normalise and convert into a new file beside the document,
// and the conversion dialog that starts the convert run.
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "audio/AudioUtils.h"
#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/MyStepper1.h"
#include "controls/ProgressHUD.h"
#include "document/ConvertViewController.h"
#include "document/DetailViewController.h"
#include "document/WaveView.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/NavigationController.h"
#include "shared/PendingNewFile.h"

namespace fs = std::filesystem;

namespace {

// Set from the start of a run to its final hop; main thread only.
bool gRunActive = false;

// The name a trim or convert run wants: "-trimmed" (or "-converted") replaces such a
// suffix with its counter at the end of the name, or is appended. The first free one of
// base.ext, base(1).ext, base(2).ext ... is taken when the finished file is moved in, so
// a file that arrives under the name during the run is kept.
std::string editRunPath(const std::string& document, const std::string& suffix, const std::string& extension) {
    const std::string base = sb::deletingPathExtension(document);
    const std::string folder = sb::deletingLastPathComponent(base);
    const std::string name = sb::lastPathComponent(base);
    const std::regex pattern(suffix + "(\\([0-9]+\\))?$");
    std::smatch m;
    const std::string newName = std::regex_search(name, m, pattern)
                                    ? name.substr(0, std::size_t(m.position(0))) + suffix + m.suffix().str()
                                    : name + suffix;
    return sb::appendingPathComponent(folder, newName) + (extension.empty() ? "" : "." + extension);
}

struct RunTexts {
    const char* running;
    const char* done;
    const char* failed;
};
constexpr RunTexts kTrimTexts{"Trimming", "Trimmed", "Sorry\nCould not trim file"};
constexpr RunTexts kNormalizeTexts{"Normalizing", "Normalized", "Sorry\nCould not normalize file"};
constexpr RunTexts kConvertTexts{"Converting", "Converted", "Sorry\nCould not convert file"};

using Work = std::function<std::optional<fs::path>(const Utils::ProgressBlock&)>;

// Shows the box, runs the work on the global queue and ends on the main queue with
// the path the work wrote (which may differ from the one asked for), or nothing.
void startRun(const std::shared_ptr<DetailViewController>& view, const RunTexts& texts, Work work,
              bool leavesTrimMode) {
    gRunActive = true;
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage(texts.running);
    std::weak_ptr<DetailViewController> weak = view;
    sb::DispatchQueue::global().async([weak, texts, work = std::move(work), leavesTrimMode] {
        const auto written = work(&DetailViewController::editRunProgress);
        sb::DispatchQueue::mainQueue().async([weak, texts, written, leavesTrimMode] {
            gRunActive = false;
            if (written) Utils::rememberNewFile(written->string());
            auto view = weak.lock();
            if (view && leavesTrimMode && view->waveView()) {
                view->waveView()->setTrimMode(false);
                view->updateEditState();
            }
            auto hud = ProgressHUD::instance();
            if (!written) {
                hud->makeDismissMessage(texts.failed);
                return;
            }
            hud->makeAutoDismissMessage(texts.done);
            if (view && view->traitCollection().idiom == sb::UserInterfaceIdiom::Phone)
                if (auto* nav = view->navigationController()) nav->popViewControllerAnimated(true);
        });
    });
}

std::shared_ptr<DetailViewController> shared(DetailViewController& view) {
    return std::static_pointer_cast<DetailViewController>(view.shared_from_this());
}

}  // namespace

bool DetailViewController::editRunActive() { return gRunActive; }

void DetailViewController::editRunProgress(double fraction) {
    sb::DispatchQueue::mainQueue().async([fraction] { ProgressHUD::instance()->progressBar().setProgress(fraction); });
}

DetailViewController::TrimSettings DetailViewController::trimSettings() const {
    // The handles' region in trim mode, else the whole file; the fades are the
    // steppers' while the panel shows them, else the player's.
    TrimSettings t;
    const bool trimming = waveView_ && waveView_->trimMode();
    t.start = trimming ? waveView_->startPos() : 0;
    t.end = trimming ? waveView_->endPos() : waveView_ ? waveView_->totalLength() : 0;
    t.fadeIn = fadeInStepper_ ? fadeInStepper_->value() : player_ ? player_->fadeIn() : 0;
    t.fadeOut = fadeOutStepper_ ? fadeOutStepper_->value() : player_ ? player_->fadeOut() : 0;
    return t;
}

void DetailViewController::trim() {
    if (!detailItem_ || gRunActive) return;
    const std::string src = *detailItem_;
    const std::string wanted = editRunPath(src, "-trimmed", sb::pathExtension(src));
    const TrimSettings t = trimSettings();
    startRun(
        shared(*this), kTrimTexts,
        [src, wanted, t](const Utils::ProgressBlock& progress) {
            return Utils::trim(src, wanted, t.start, t.end, t.fadeIn, t.fadeOut, progress, Utils::Placing::FreeName);
        },
        true);
}

void DetailViewController::normalize() {
    if (!detailItem_ || gRunActive) return;
    const std::string src = *detailItem_;
    const std::string ext = sb::pathExtension(src);
    const std::string dest = sb::deletingPathExtension(src) + "-normalized" + (ext.empty() ? "" : "." + ext);
    // The shown waveform may already have found the peak, which spares normalise a pass.
    const auto peak = waveView_ ? waveView_->cache().knownPeak(src) : std::nullopt;
    startRun(
        shared(*this), kNormalizeTexts,
        [src, dest, peak](const Utils::ProgressBlock& progress) { return Utils::normalize(src, dest, progress, peak); },
        false);
}

void DetailViewController::doConvert(const ConversionFormat& format) {
    if (!detailItem_ || gRunActive) return;
    // The index picks the extension and the writer: a record from elsewhere than the
    // dialog may hold any number.
    if (format.format < 0 || format.format >= std::int32_t(Utils::recFormatNames().size())) {
        ProgressHUD::instance()->showMessage(kConvertTexts.failed);
        return;
    }
    const std::string src = *detailItem_;
    const std::string wanted = editRunPath(src, "-converted", Utils::fileExtensionForRecFormat(format.format));
    startRun(
        shared(*this), kConvertTexts,
        [src, wanted, format](const Utils::ProgressBlock& progress) {
            return Utils::convert(src, wanted, format, progress, Utils::Placing::FreeName);
        },
        false);
}

void DetailViewController::showConvert() {
    auto dialog = std::make_shared<ConvertViewController>();
    std::weak_ptr<DetailViewController> weak = shared(*this);
    std::weak_ptr<ConvertViewController> weakDialog = dialog;
    dialog->setDoneBlock([weak, weakDialog](std::optional<ConversionFormat> format) {
        auto view = weak.lock();
        if (!view) return;
        if (format) view->doConvert(*format);
        if (auto d = weakDialog.lock())
            if (auto* presenter = d->presentingViewController()) presenter->dismiss(true);
    });
    auto nav = Utils::makeNavCtrl2WithRoot(dialog);
    nav->setModalPresentationStyle(sb::ModalPresentationStyle::FormSheet);
    present(nav, true);
}
