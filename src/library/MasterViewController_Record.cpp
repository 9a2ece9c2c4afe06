// The library screen's side of recording: the record trigger, opening the recorder and
// storing each finished take in the screen's folder.
#include "audio/AudioEngine.h"
#include "audio/AudioUtils.h"
#include "audio/RecorderViewController.h"
#include "controls/Dialogs.h"
#include "controls/MyAnimator.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "library/MasterViewController.h"
#include "platform/audio/RoutingController.h"
#include "platform/audio/RoutingTrigger.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "shared/FreeName.h"
#include "shared/PendingNewFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultTakeName = "Recorded Audio";

std::shared_ptr<sb::RoutingTrigger> gRecTrigger;
// The controller the trigger was added to; the engine may change (tests make several).
std::weak_ptr<sb::RoutingController> gRecTriggerController;

void setTriggerState(sb::RoutingTrigger::State state) {
    if (gRecTrigger) gRecTrigger->setState(state);
}

// The take's name in the folder before the free-name rule: the suggested name with "/"
// as "_", cleaned, everything from its last dot on dropped (so it is never hidden or
// empty), and the extension.
fs::path wantedTakePath(const fs::path& folder, const std::string& name, const std::string& extension) {
    std::string cleaned = name;
    for (char& c : cleaned)
        if (c == '/') c = '_';
    std::string base = sb::files::cleanName(cleaned).value_or(kDefaultTakeName);
    if (auto dot = base.rfind('.'); dot != std::string::npos) base.erase(dot);
    if (base.empty()) base = kDefaultTakeName;
    return folder / (extension.empty() ? base : base + "." + extension);
}

// What a finished take needs once the recorder has handed it over.
struct TakeHandOff {
    std::weak_ptr<RecorderViewController> recorder;
    AudioEngine* engine = nullptr;
    bool autoOpen = false;
    fs::path folder;
    std::string name;
    fs::path take;
    // The free name when the take was handed over; the pending new file.
    fs::path target;

    // With "recording.autoopen" on, the library opens the take: the recorder goes, and is
    // deregistered once it has gone.
    void closeRecorder() const {
        auto rec = recorder.lock();
        if (!autoOpen || !rec) return;
        // The recorder may have been closed already; then there is nothing to dismiss.
        auto* nav = rec->navigationController();
        auto* presenter = nav ? nav->presentingViewController() : nullptr;
        if (!presenter) return;
        std::weak_ptr<RecorderViewController> weak = rec;
        AudioEngine* e = engine;
        presenter->dismiss(true, [weak, e] {
            auto r = weak.lock();
            if (r && e && e->recorder() == r) e->setRecorder(nullptr);
        });
    }

    // The path the library should open is `placed`; none after a failure.
    void settlePendingFile(const std::optional<fs::path>& placed) const {
        if (!autoOpen || Utils::lastNewFile() != std::optional<std::string>(target.string())) return;
        if (!placed) Utils::rememberNewFile(std::nullopt);
        else if (*placed != target) Utils::rememberNewFile(placed->string());
    }

    // Moves the take as recorded. A failure leaves it in the temporary folder, where the
    // next launch recovers it, and says so.
    std::optional<fs::path> moveTake() const {
        auto placed = placeUnderFreeName(take, wantedTakePath(folder, name, sb::pathExtension(take.string())),
                                         FreeNameForm::SeparateExtension, [this](const fs::path& to) {
                                             sb::logf("moving %s to %s", take.c_str(), to.c_str());
                                         });
        if (!placed) {
            sb::logf("ERROR: %s", placed.error().message.c_str());
            settlePendingFile(std::nullopt);
            Utils::showAlert("Recording Error", "Sorry\nThe recording could not be stored in the library: " +
                                                    placed.error().message +
                                                    "\nIt is kept and will be recovered at the next start.");
            return std::nullopt;
        }
        // The take was written as a private temporary file.
        (void)sb::files::giveNewFileMode(*placed);
        settlePendingFile(*placed);
        return *placed;
    }

    // Main thread, after the normaliser: the normalised copy (none when it failed).
    void finishNormalizing(const std::optional<fs::path>& normalized) const {
        auto hud = ProgressHUD::instance();
        if (normalized) {
            // The copy keeps the normaliser's extension: it may have fallen back to WAVE.
            auto placed = placeUnderFreeName(*normalized, wantedTakePath(folder, name, sb::pathExtension(normalized->string())),
                                             FreeNameForm::SeparateExtension);
            if (placed) {
                (void)sb::files::removeItem(take);
                settlePendingFile(*placed);
                hud->makeAutoDismissMessage("Normalized");
                closeRecorder();
                return;
            }
            sb::logf("ERROR: %s", placed.error().message.c_str());
            (void)sb::files::removeItem(*normalized);
        } else {
            sb::logf("Could not normalize %s", take.c_str());
        }
        // The take goes in as recorded rather than being lost.
        if (moveTake()) hud->makeDismissMessage("Sorry\nCould not normalize the recording, it was stored as recorded");
        else hud->dismissNow();
        closeRecorder();
    }
};

void normalizeTake(std::shared_ptr<const TakeHandOff> h) {
    auto hud = ProgressHUD::instance();
    hud->progressBar().setProgress(0);
    hud->showWithMessage("Normalizing");
    sb::DispatchQueue::global(sb::DispatchQueue::Priority::Default).async([h] {
        // The normaliser writes into a private file first; only a complete copy enters the library.
        std::optional<fs::path> normalized;
        auto scratch = sb::files::makeTempFile(sb::sandbox::tmpDir(), "normalized-", h->take.extension().string());
        if (scratch) {
            normalized = Utils::normalize(h->take, *scratch, [](double fraction) {
                sb::RunLoop::main().post([fraction] { ProgressHUD::instance()->progressBar().setProgress(fraction); });
            });
            if (normalized != *scratch) (void)sb::files::removeItem(*scratch);
        }
        sb::RunLoop::main().post([h, normalized] { h->finishNormalizing(normalized); });
    });
}

}  // namespace

const std::shared_ptr<sb::RoutingTrigger>& MasterViewController::recTrigger() { return gRecTrigger; }

void MasterViewController::setupRecTrigger() {
    auto state = sb::RoutingTrigger::State::Normal;
    if (gRecTrigger) {
        state = gRecTrigger->state();
        if (auto old = gRecTriggerController.lock()) old->removeTrigger(gRecTrigger);
        gRecTrigger.reset();
    }
    std::weak_ptr<MasterViewController> weak = self();
    gRecTrigger = std::make_shared<sb::RoutingTrigger>(sb::RoutingTrigger::Kind::RecordToggle, [weak] {
        if (auto s = weak.lock()) s->openAndToggleRecorder();
    });
    // A take under way keeps its state on the new trigger.
    gRecTrigger->setState(state);
    AudioEngine* engine = preview_->engine();
    auto controller = engine ? engine->audiobusController() : nullptr;
    gRecTriggerController = controller;
    if (controller) controller->addTrigger(gRecTrigger);
}

void MasterViewController::openAndToggleRecorder() {
    auto recorder = RecorderViewController::currentRecorder();
    if (!recorder) {
        sb::logLine("openAndToggleRecorder: Opening rec view");
        recPress();
        recorder = RecorderViewController::currentRecorder();
        if (!recorder) {
            sb::logLine("openAndToggleRecorder: Hmm, no recview...");
            return;
        }
    }
    sb::logLine("openAndToggleRecorder: Toggling record");
    recorder->toggleRecord();
}

void MasterViewController::recPress() {
    AudioEngine* engine = preview_->engine();
    if (!engine) return;
    auto recorder = std::make_shared<RecorderViewController>(*engine);
    std::weak_ptr<RecorderViewController> weakRecorder = recorder;
    const fs::path folder = this->folder();
    recorder->setDoneBlock([folder, weakRecorder, engine](bool finished, const fs::path& url,
                                                                      const std::string& name) {
        auto& defaults = sb::UserDefaults::standard();
        const bool autoOpen = defaults.boolForKey("recording.autoopen");
        if (!finished) return;
        auto h = std::make_shared<TakeHandOff>();
        h->recorder = weakRecorder;
        h->engine = engine;
        h->autoOpen = autoOpen;
        h->folder = folder;
        h->name = name;
        h->take = url;
        h->target = recordingTarget(folder, name, sb::pathExtension(url.string()));
        if (autoOpen) Utils::rememberNewFile(h->target.string());
        if (defaults.boolForKey("recording.normalize")) {
            normalizeTake(std::move(h));
        } else {
            h->moveTake();
            h->closeRecorder();
        }
    });
    engine->setRecorder(recorder);

    auto nav = Utils::makeNavCtrl2WithRoot(recorder);
    MyAnimator::animatorForViewController(nav);
    present(nav, true);
    if (!nav->presentingViewController()) {
        // Something else is presented over this screen: no recorder that nobody sees.
        engine->setRecorder(nullptr);
        return;
    }

    // The record trigger shows the take: selected while recording, disabled until its
    // file is finished, normal again afterwards.
    setTriggerState(sb::RoutingTrigger::State::Normal);
    recorder->onRecStateChanged = [screenHook = std::move(recorder->onRecStateChanged),
                                   stopping = false](bool recording) mutable {
        if (screenHook) screenHook(recording);
        using State = sb::RoutingTrigger::State;
        if (recording) setTriggerState(State::Selected);
        else setTriggerState(stopping ? State::Normal : State::Disabled);
        stopping = !recording && !stopping;
    };
}

fs::path MasterViewController::recordingTarget(const fs::path& folder, const std::string& name,
                                               const std::string& extension) {
    return freeName(wantedTakePath(folder, name, extension), FreeNameForm::SeparateExtension);
}
