/*
 * Records the engine's audio to a file through three parties: the main thread sets up the file and
 * a ring buffer, the audio thread (receive) meters and pushes frames into the ring, and a writer
 * thread drains the ring into the file. state_ moves through kIdle, kRequested, kRecording and
 * kStopRequested. A start sets kRequested, the next audio callback promotes it to kRecording, and
 * a stop request, abort_ or a full ring returns it to kIdle. The writer drains until idle or
 * aborted, closes the file and posts one finish or error to the main loop. finishRecording deletes
 * a cancelled take or hands the file and a name to doneBlock_, and gUnfinishedTake blocks a new
 * take until then.
 */
#include "audio/RecorderViewController.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <type_traits>

#include "audio/AudioEngine.h"
#include "audio/AudioUtils.h"
#include "audio/FilePlayer.h"
#include "audio/RemoteAU.h"
#include "audio/RoutingTitles.h"
#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioRingBuffer.h"
#include "platform/audio/RoutingController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"

namespace fs = std::filesystem;

namespace {

// Set from the moment a take's file is set up until that take is finished.
std::atomic<bool> gUnfinishedTake{false};
// Seconds of audio the ring holds. setRingSecondsForTesting can change it, and each take reads it
// when it sizes its ring.
std::atomic<double> gRingSeconds{RecorderViewController::kRingSeconds};

constexpr float kMinPower = -160.0f;
constexpr float kMaxPower = 10.0f;
// The number of audio callbacks a new peak is held before the peak follows the current block
// again.
constexpr int kPeakHoldCallbacks = 100;
// The writer moves at most this many frames per channel per read and sleeps kWriterPoll between
// passes.
constexpr std::uint32_t kWriterChunkFrames = 4096;
constexpr auto kWriterPoll = std::chrono::milliseconds(5);
// The code the error alert gives for a ring that ran full.
constexpr int kOverflowErrorCode = -1;
// The elapsed-time display refreshes about 30 times a second.
constexpr double kDurationInterval = 1.0 / 30.0;

// Level units: 19 times log10 of an amplitude; silence and invalid input read as the floor.
float level(float amplitude) {
    const float v = 19.0f * std::log10(amplitude);
    return std::isnan(v) ? kMinPower : v;
}

std::string onOff(bool b) { return b ? "YES" : "NO"; }

}  // namespace

void RecorderViewController::setRingSecondsForTesting(double seconds) {
    // A zero or negative value restores the default.
    gRingSeconds.store(seconds > 0 ? seconds : kRingSeconds);
}

void RecorderViewController::load() {
    // recording.format is not among these defaults.
    sb::UserDefaults::standard().registerDefaults({
        {"recording.abmonitor", sb::Value(true)},
        {"recording.autoopen", sb::Value(true)},
        {"recording.bitrate", sb::Value(128000)},
        {"recording.bits", sb::Value(16)},
        {"recording.channels", sb::Value(2)},
        {"recording.normalize", sb::Value(true)},
        {"recording.samplerate", sb::Value(44100)},
    });
}

RecorderViewController::RecorderViewController(AudioEngine& engine) : engine_(engine) {
    setTitle("Recorder");
    // The meters start at the floor, so nothing shows a level before audio arrives.
    for (int c = 0; c < 2; ++c) {
        avgPower_[c].store(kMinPower);
        peakPower_[c].store(kMinPower);
    }
    setPreferredContentSize({320, 560});
    using Item = sb::BarButtonItem;
    closeItem_ = std::make_shared<Item>("Close", Item::Style::Plain, [this](Item&) { cancelPress(); });
    settingsItem_ = std::make_shared<Item>("Settings", Item::Style::Plain, [this](Item&) { settingsPress(); });
    menuItem_ = std::make_shared<Item>(Item::SystemItem::Organize, [this](Item&) { menuPress(); });
    navigationItem().setLeftBarButtonItem(closeItem_);
    navigationItem().rightBarButtonItems = {settingsItem_, menuItem_};
    sb::Application::shared().setIdleTimerDisabled(true);

    auto& nc = sb::NotificationCenter::defaultCenter();
    // The observers capture a raw this; the destructor removes them all by this observer key
    // before the members go.
    nc.addObserver(this, AudioEngine::UpdatedIAAGraphNotification, nullptr,
                   [this](const sb::Notification&) { iaaGraphUpdated(); });
    nc.addObserver(this, FilePlayerDidFinishNotification, nullptr,
                   [this](const sb::Notification&) { filePlayerDidFinish(); });
    nc.addObserver(this, AudioEngine::RemoteTogglePlayNotification, nullptr,
                   [this](const sb::Notification&) { remoteTogglePlay(); });
    nc.addObserver(this, ComponentLists::kChangedNotification, nullptr,
                   [this](const sb::Notification&) { fillChooser(); });
    // The take goes on without its source; it is still named after it.
    nc.addObserver(this, AudioEngine::AudioServerStoppedNotification, nullptr, [this](const sb::Notification&) {
        // Fixing the name now means finishRecording does not need to ask a source that has
        // stopped.
        if (recordURL_ && currentRecState() && !takeName_) takeName_ = suggestedName();
    });
    observeEngine();
}

void RecorderViewController::observeEngine() {
    // watch subscribes to one key of an owner and stores an unsubscribe closure that holds the
    // owner only weakly. The destructor can then detach from owners still alive without keeping
    // any of them alive. A null owner is skipped.
    auto watch = [this](const auto& owner, const std::string& key, std::function<void()> fn) {
        if (!owner) return;
        const auto token = owner->observers().add(key, [fn = std::move(fn)](const std::string&) { fn(); });
        std::weak_ptr<std::remove_reference_t<decltype(*owner)>> weak = owner;
        unobserve_.push_back([weak, token] {
            if (auto o = weak.lock()) o->observers().remove(token);
        });
    };
    watch(engine_.audioController(), sb::AudioController::kAudioDescriptionKey, [this] { audioDescriptionChanged(); });
    // The routing connection and the receiver port's connection change the source and its buttons.
    watch(engine_.audiobusController(), sb::RoutingController::kConnectedKey, [this] { connectionChanged(); });
    watch(engine_.receiverPort(), sb::RoutingPort::kConnectedKey, [this] { connectionChanged(); });
    watch(engine_.receiverPort(), sb::RoutingReceiverPort::kSourcesKey, [this] { connectionChanged(); });
}

void RecorderViewController::audioDescriptionChanged() {
    // Only a take that is starting, running or stopping cares about a rate change.
    if (!currentRecState() && !isRecording()) return;
    auto controller = engine_.audioController();
    // takeRate_ is the client rate the take began with. An unchanged rate, or no controller,
    // leaves the take running.
    if (!controller || controller->audioDescription().sampleRate == takeRate_) return;
    // The take is written at the rate it began with; keep what it holds and end it.
    sb::logf("Sample rate changed to %g during a take, stopping it", controller->audioDescription().sampleRate);
    setRecstate(false);
}

std::weak_ptr<RecorderViewController> RecorderViewController::weakSelf() {
    // The pointer is locked before it is returned, so this gives an empty pointer when no shared
    // owner exists.
    return std::static_pointer_cast<RecorderViewController>(ViewController::weak_from_this().lock());
}

std::shared_ptr<RecorderViewController> RecorderViewController::sharedSelf() {
    return std::static_pointer_cast<RecorderViewController>(ViewController::shared_from_this());
}

RecorderViewController::~RecorderViewController() {
    sb::logLine("Deallocating recorder");
    sb::NotificationCenter::defaultCenter().removeObserver(this);
    // Unsubscribes from engine objects that are still alive.
    for (auto& fn : unobserve_) fn();
    if (levelMeter_) levelMeter_->stopUpdating();
    if (recTimer_) recTimer_->invalidate();
    // A take still running is ended here; its file stays for the next launch to find.
    abort_.store(true);
    joinWriter();
    file_.reset();
    // The global flag is cleared only when this recorder made a take, so a later recorder can
    // start one.
    if (recordURL_) gUnfinishedTake.store(false);
}

std::uint32_t RecorderViewController::encoderBitRate(std::uint32_t bitRate, double fileSampleRate,
                                                     std::uint32_t channels) {
    return Utils::aacEncodeBitRate(bitRate, fileSampleRate, channels);
}

void RecorderViewController::setRecstate(bool state) {
    sb::logf("setRecstate: %s", onOff(state).c_str());
    if (!state) {
        // A take the audio thread never took over (or cannot, with the engine stopped) ends here.
        auto controller = engine_.audioController();
        const bool audioRuns = controller && controller->running();
        // kRequested, which the audio thread never took over, goes straight to kIdle. kRecording
        // goes to kStopRequested for the audio thread to end, or straight to kIdle when audio is
        // not running, because no callback would come. kIdle and kStopRequested stay unchanged.
        int expected = kRequested;
        if (!state_.compare_exchange_strong(expected, kIdle) && expected == kRecording)
            state_.compare_exchange_strong(expected, audioRuns ? kStopRequested : kIdle);
        // The buttons and engine update now. The writer sees kIdle after its last drain and then
        // posts finishRecording.
        commonEnd(false);
        return;
    }

    if (currentRecState()) {
        sb::logLine("Already recording");
        return;
    }
    // An older take whose writer has not finished (flag still set, or state not yet back at idle)
    // blocks a new start.
    if (gUnfinishedTake.load() || state_.load() != kIdle) {
        sb::logLine("Old recording not finished yet");
        return;
    }
    cancelling_ = false;

    auto& defaults = sb::UserDefaults::standard();
    const std::int64_t format = defaults.integerForKey("recording.format");
    const std::int64_t channels = defaults.integerForKey("recording.channels");
    const std::int64_t rate = defaults.integerForKey("recording.samplerate");
    const std::int64_t bits = defaults.integerForKey("recording.bits");
    // The stored settings are range-checked before any file is made. A bad value returns quietly,
    // and recPress then shows 'Could not start recording'.
    if (format < 0 || format >= std::int64_t(Utils::recFormatNames().size()) || channels < 1 || channels > 2 ||
        rate <= 0 || rate > 768000 || bits <= 0 || bits > 64)
        return;
    sb::AudioStreamDescription fileFormat;
    fileFormat.sampleRate = double(rate);
    fileFormat.channelsPerFrame = std::uint32_t(channels);
    if (!Utils::setupASBD(fileFormat, std::int32_t(format), std::uint32_t(bits))) return;
    std::int64_t bitRate = defaults.integerForKey("recording.bitrate");
    // An out-of-range bit rate falls back to 128000.
    if (bitRate <= 0 || bitRate > 1'000'000'000) bitRate = 128000;

    // Each take its own file, named so that the launch's lost-take search finds it.
    const fs::path dir = sb::sandbox::tmpDir();
    (void)sb::files::createDirectory(dir);
    // The unique 'recording-…' name with the format's extension is the pattern
    // hasUnfinishedRecording searches for.
    auto made = sb::files::makeTempFile(dir, "recording-", "." + Utils::fileExtensionForRecFormat(std::int32_t(format)));
    if (!made.ok()) {
        sb::logLine("Could not create audiofile for writing");
        return;
    }
    const fs::path path = *made;
    sb::logf("Recording to %s", path.c_str());
    auto created = sb::AudioFile::create(path, Utils::fileTypeForRecFormat(std::int32_t(format)), fileFormat,
                                         /*take=*/true);
    if (!created.ok()) {
        sb::logLine("Could not create audiofile for writing");
        (void)sb::files::removeItem(path);
        return;
    }
    std::unique_ptr<sb::AudioFile> file = std::move(*created);

    auto controller = engine_.audioController();
    sb::AudioStreamDescription client = controller ? controller->audioDescription() : sb::AudioStreamDescription{};
    sb::logf("Recording with SR %g", client.sampleRate);
    // The file's client side is float32 at the engine's rate, with the channel count held to 1 or
    // 2 so it matches the ring built below.
    const std::uint32_t clientChannels = std::clamp<std::uint32_t>(client.channelsPerFrame, 1, 2);
    // A missing controller, or one with no rate, fails setup here.
    if (client.sampleRate <= 0 ||
        !file->setClientFormat(sb::AudioStreamDescription::float32(client.sampleRate, clientChannels, false)).ok()) {
        sb::logLine("Could not set client format on audiofile");
        file.reset();
        (void)sb::files::removeItem(path);
        return;
    }
    // Only compressed formats take a bit rate.
    if (fileFormat.formatID != sb::kAudioFormatLinearPCM) {
        const std::uint32_t value = encoderBitRate(std::uint32_t(bitRate), fileFormat.sampleRate, fileFormat.channelsPerFrame);
        if (!file->setEncodeBitRate(value).ok()) sb::logf("Could not set bitrate %d", int(value));
        sb::logf("Encoding with bit rate %d", int(file->encodeBitRate()));
    }

    // The ring is only replaced while the audio thread leaves it alone (no take).
    const std::size_t capacity = std::size_t(std::ceil(client.sampleRate * gRingSeconds.load()));
    if (!ringOwner_ || ringOwner_->capacity() < capacity || ringOwner_->capacity() >= 2 * capacity ||
        ringOwner_->channels() != clientChannels) {
        ringOwner_ = std::make_unique<sb::AudioRingBuffer>(clientChannels, capacity);
        // The release store pairs with the acquire loads in receive() and writerLoop(), so both
        // see a fully built ring.
        ring_.store(ringOwner_.get(), std::memory_order_release);
    } else {
        ringOwner_->discard();
    }

    // All per-take state is reset before state_ becomes kRequested, and that release store
    // publishes it to the other threads.
    gUnfinishedTake.store(true);
    recordURL_ = path;
    takeName_.reset();
    file_ = std::move(file);
    writeError_ = 0;
    abort_.store(false);
    overflow_.store(false);
    finishPosted_.store(false);
    writerDone_.store(false);
    recPosition_.store(0);
    takeRate_ = client.sampleRate;
    // Reaps any previous writer before the member is reassigned, because assigning to a joinable
    // std::thread would call std::terminate.
    joinWriter();
    state_.store(kRequested, std::memory_order_release);
    writer_ = std::thread([this] { writerLoop(); });
    if (recTimer_) recTimer_->invalidate();
    std::weak_ptr<RecorderViewController> weak = weakSelf();
    // The timer holds the controller weakly and stops acting once it is gone; finishRecording
    // invalidates it.
    recTimer_ = sb::RunLoop::main().scheduleTimer(kDurationInterval, true, [weak](sb::Timer&) {
        if (auto self = weak.lock()) self->updateRecDur();
    });
    commonEnd(true);
}

void RecorderViewController::commonEnd(bool state) {
    showRecState(state);
    engine_.setRecState(state);
    if (state) {
        // A take of the player's own output starts with it.
        const auto& player = engine_.filePlayer();
        // When the source is the file player, or the routing is connected back to this app, a
        // stopped player is started so the take has audio.
        if ((engine_.sourceIsFilePlayer() || engine_.abConnectedToSelf()) && player && !player->isPlaying()) {
            sb::logLine("Starting file player for self-recording..");
            player->play();
            if (playButton_) playButton_->setSelected(player->isPlaying());
        }
    }
    if (onRecStateChanged) onRecStateChanged(state);
}

void RecorderViewController::showRecState(bool state) {
    if (recButton_) recButton_->setSelected(state);
    if (recButton2_) recButton2_->setSelected(state);
    // Settings stay locked while a take runs.
    settingsItem_->setEnabled(!state);
    closeItem_->setTitle(state ? "Cancel" : "Close");
    // Cancel throws the running take away: only a press of the item itself does that.
    closeItem_->setDiscardsWork(state);
    // A stopped take is still being finished: closing now would cut it short.
    closeItem_->setEnabled(state || !file_);
}

void RecorderViewController::recPress() {
    if (isRecording() || currentRecState()) {
        setRecstate(false);
        return;
    }
    std::weak_ptr<RecorderViewController> weak = weakSelf();
    // Recording starts only after microphone access is granted. The answer may come later, so the
    // callback holds a weak pointer.
    engine_.checkMicAccess([weak](bool granted) {
        auto self = weak.lock();
        if (!self || !granted) return;
        // A remote start while a pushed screen (settings, chooser) shows returns to the recorder.
        if (auto* nav = self->navigationController()) nav->popToViewController(self.get(), false);
        self->setRecstate(true);
        // setRecstate returns quietly on bad settings or a file failure, so the state check is
        // what tells the user.
        if (!self->currentRecState()) Utils::showAlert("Sorry", "Could not start recording");
    });
}

void RecorderViewController::cancelPress() {
    if (currentRecState()) {
        // The flag makes finishRecording delete the take instead of handing it over.
        cancelling_ = true;
        setRecstate(false);
    } else if (file_) {
        // A take already stopped is kept: the screen stays until it has been handed over.
        return;
    } else {
        cancelling_ = false;
        std::weak_ptr<RecorderViewController> weak = weakSelf();
        dismiss(true, [weak] {
            // The engine lets go of this recorder only (another may have been registered since).
            auto self = weak.lock();
            // The comparison goes through the AudioReceiver base that the engine stores.
            if (self && self->engine_.recorder().get() == static_cast<sb::AudioReceiver*>(self.get()))
                self->engine_.setRecorder(nullptr);
        });
    }
}

// True from a start request until a stop is asked for. isRecording instead covers the span the
// audio thread is writing, including a pending stop.
bool RecorderViewController::currentRecState() const {
    const int s = state_.load();
    return s == kRequested || s == kRecording;
}

bool RecorderViewController::isRecording() const {
    const int s = state_.load();
    return s == kRecording || s == kStopRequested;
}

double RecorderViewController::recDuration() const {
    auto controller = engine_.audioController();
    const double rate = controller ? controller->audioDescription().sampleRate : 0;
    // recPosition() counts frames taken into the ring, divided by the current rate. For example,
    // 88200 frames at 44100 Hz read as 2.0 s; with no rate the result is 0.
    return rate > 0 ? double(recPosition()) / rate : 0;
}

float RecorderViewController::peakPowerForChannel(int channel) const {
    // Only channels 0 and 1 are metered; any other channel reads the floor.
    return channel == 0 || channel == 1 ? peakPower_[channel].load(std::memory_order_relaxed) : kMinPower;
}

float RecorderViewController::averagePowerForChannel(int channel) const {
    return channel == 0 || channel == 1 ? avgPower_[channel].load(std::memory_order_relaxed) : kMinPower;
}

std::shared_ptr<RecorderViewController> RecorderViewController::currentRecorder() {
    auto* engine = AudioEngine::live();
    return engine ? std::dynamic_pointer_cast<RecorderViewController>(engine->recorder()) : nullptr;
}

std::optional<fs::path> RecorderViewController::hasUnfinishedRecording() {
    const fs::path dir = sb::sandbox::tmpDir();
    std::error_code ec;
    std::vector<fs::path> names;
    // Collects the regular files of the temp folder, and an error ends the scan. Sorting makes the
    // pick repeatable.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_symlink(ec) && it->is_regular_file(ec)) names.push_back(it->path().filename());
    std::sort(names.begin(), names.end());
    // Formats are tried in index order, so an earlier format's file wins. A file counts when it is
    // named exactly 'recording' plus the extension, or 'recording-' plus at least one more
    // character plus the extension.
    for (std::int32_t f = 0; f < std::int32_t(Utils::recFormatNames().size()); ++f) {
        const std::string ext = "." + Utils::fileExtensionForRecFormat(f);
        for (const auto& n : names) {
            const std::string s = n.string();
            const bool fixed = s == "recording" + ext;
            const bool own = s.rfind("recording-", 0) == 0 && s.size() > ext.size() + 10 &&
                             s.compare(s.size() - ext.size(), ext.size(), ext) == 0;
            if (fixed || own) return dir / n;
        }
    }
    return std::nullopt;
}

std::string RecorderViewController::suggestedName() const {
    std::string name;
    const auto& player = engine_.filePlayer();
    // The base name comes from the first available of: the player's file name, the unit in slot 0,
    // the routing sources' title, or a fixed default. Units in slots 1 to 3 are appended with
    // dashes.
    if (engine_.sourceIsFilePlayer() && player && player->url()) {
        name = player->url()->stem().string();
    } else if (auto source = engine_.rauAtSlot(0)) {
        name = source->name;
    } else if (const auto routing = engine_.audiobusController(); routing && routing->isConnected()) {
        const auto port = engine_.receiverPort();
        name = recursiveTitle(port ? port->sources() : std::vector<sb::RoutingSource>{});
    } else {
        name = "Recorded Audio";
    }
    for (int slot = 1; slot <= 3; ++slot)
        if (auto unit = engine_.rauAtSlot(slot)) name += "-" + unit->name;
    return name;
}

void RecorderViewController::meter(std::uint32_t frames, const sb::AudioBufferList& audio) {
    // At most two channels are metered.
    const std::uint32_t channels = std::min<std::uint32_t>(audio.numberBuffers, 2);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* b = audio.buffers[c];
        float sum = 0, max = 0;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float a = std::fabs(b[i]);
            if (!(a <= 3.0e38f)) continue;  // NaN and infinities are left out
            sum += a;
            if (a > max) max = a;
        }
        // frames is never 0 here, because receive() checks it before calling.
        const float avg = level(sum / float(frames));
        // A silent block gives a level of −infinity, and the max with kMinPower raises the peak to
        // the floor.
        const float peak = std::max(level(max), kMinPower);
        // The average is blended 60/40 with the previous value: a previous −40 and a new −20 give
        // −32, held within the floor and kMaxPower.
        const float smoothed = std::clamp(0.6f * avgPower_[c].load(std::memory_order_relaxed) + 0.4f * avg,
                                          kMinPower, kMaxPower);
        avgPower_[c].store(smoothed, std::memory_order_relaxed);
        // A new peak is held for kPeakHoldCallbacks callbacks. After that the peak follows each
        // block's value, falling as well as rising.
        if (peak > peakPower_[c].load(std::memory_order_relaxed)) {
            peakPower_[c].store(peak, std::memory_order_relaxed);
            peakHoldCounter_[c] = kPeakHoldCallbacks;
        } else if (peakHoldCounter_[c] > 0) {
            --peakHoldCounter_[c];
        } else {
            peakPower_[c].store(peak, std::memory_order_relaxed);
        }
    }
}

void RecorderViewController::receive(sb::AudioController&, const void*, const sb::AudioTimeStamp&,
                                     std::uint32_t frames, sb::AudioBufferList& audio) {
    // Nothing here allocates, locks, logs or waits: the writer thread reports the frame count.
    lastFrameCount_.store(frames, std::memory_order_relaxed);
    if (frames > 0) meter(frames, audio);

    int s = state_.load(std::memory_order_acquire);
    // The first callback after a start request claims it. If the main thread cancelled in between,
    // the CAS fails and s takes the current state.
    if (s == kRequested) {
        if (state_.compare_exchange_strong(s, kRecording, std::memory_order_acq_rel)) {
            recPosition_.store(0, std::memory_order_release);
            s = kRecording;
        }
    }
    // A stop request, or abort during a take, ends it from the audio side; the writer sees kIdle
    // and finishes.
    if (s == kStopRequested || ((s == kRecording) && abort_.load(std::memory_order_acquire))) {
        state_.store(kIdle, std::memory_order_release);
        s = kIdle;
    }
    if (s == kRecording && frames > 0 && audio.numberBuffers > 0) {
        sb::AudioRingBuffer* ring = ring_.load(std::memory_order_acquire);
        const std::uint32_t buffers = std::min(audio.numberBuffers, sb::AudioBufferList::kMaxBuffers);
        // The ring's write returns how many frames fit. A short write means the ring is full:
        // overflow is flagged and the take stops, reported later as kOverflowErrorCode.
        const std::size_t taken = buffers ? ring->write(audio.buffers.data(), buffers, frames) : 0;
        recPosition_.fetch_add(taken, std::memory_order_acq_rel);
        if (taken < frames) {
            overflow_.store(true, std::memory_order_release);
            state_.store(kIdle, std::memory_order_release);
        }
    }
    SetRecordedPosition(double(recPosition_.load(std::memory_order_relaxed)));
}

void RecorderViewController::writerLoop() {
    // The ring pointer is read once. setRecstate replaces the ring only when no take is
    // unfinished, so the pointer stays valid for this loop.
    sb::AudioRingBuffer* ring = ring_.load(std::memory_order_acquire);
    const std::uint32_t channels = ring->channels();
    std::vector<std::vector<float>> chunk(channels, std::vector<float>(kWriterChunkFrames));
    std::vector<float*> ptrs(channels);
    for (std::uint32_t c = 0; c < channels; ++c) ptrs[c] = chunk[c].data();
    std::uint32_t loggedFrames = 0;
    bool started = false;
    int error = 0;

    // drain empties the ring in chunks. A failed write records its code, or EIO when the file
    // gives none, and stops.
    auto drain = [&]() -> bool {
        for (;;) {
            const std::size_t n = ring->read(ptrs.data(), channels, 0, kWriterChunkFrames);
            if (n == 0) return true;
            if (auto st = file_->write(std::uint32_t(n), ptrs.data()); !st.ok()) {
                error = st.error().code ? st.error().code : EIO;
                return false;
            }
        }
    };

    for (;;) {
        const int s = state_.load(std::memory_order_acquire);
        // Logging of callback sizes waits until the audio thread has taken over the take.
        if (s != kRequested) started = true;
        const std::uint32_t frames = lastFrameCount_.load(std::memory_order_relaxed);
        if (started && frames != loggedFrames) {
            sb::logf("Recorder callback: %d frames", int(frames));
            loggedFrames = frames;
        }
        // Abort stops at once, without draining what is left in the ring.
        if (abort_.load(std::memory_order_acquire) && error == 0) break;
        if (!drain()) break;
        // The state is read before draining, so frames written before the audio thread went idle
        // are still saved in this last pass.
        if (s == kIdle) break;
        std::this_thread::sleep_for(kWriterPoll);
    }
    // A write error also raises abort_, which receive() turns into idle. An overflow without a
    // write error becomes kOverflowErrorCode.
    if (error != 0) abort_.store(true, std::memory_order_release);
    else if (overflow_.load(std::memory_order_acquire)) error = kOverflowErrorCode;
    // Closing can fail too, but its code counts only when nothing failed before.
    if (auto st = file_->close(); !st.ok() && error == 0) error = st.error().code ? st.error().code : EIO;
    writeError_ = error;
    writerDone_.store(true, std::memory_order_release);

    // finishPosted_ lets each take post exactly one finish.
    if (finishPosted_.exchange(true)) return;
    std::weak_ptr<RecorderViewController> weak = weakSelf();
    if (error != 0) {
        postWriteError(error);
    } else {
        sb::RunLoop::main().post([weak] {
            if (auto self = weak.lock()) self->finishRecording(true);
        });
    }
}

void RecorderViewController::postWriteError(int code) {
    std::weak_ptr<RecorderViewController> weak = weakSelf();
    sb::RunLoop::main().post([weak, code] {
        auto self = weak.lock();
        if (!self) return;
        Utils::showAlert("Recording Error",
                         "Recording stopped unexpectedly, could not write to file! Try freeing up some space and "
                         "closing other applications.\n---\nError code: " +
                             std::to_string(code) + "\n");
        // After the alert, the take is finished and the state and buttons return to idle.
        self->finishRecording(true);
        self->setRecstate(false);
    });
}

void RecorderViewController::joinWriter() {
    if (writer_.joinable()) writer_.join();
}

void RecorderViewController::finishRecording(bool finished) {
    // The record state is cleared before anything else, so the trigger never stays on.
    engine_.setRecState(false);
    // Waits for the writer, which has already closed the file, before the file is released.
    joinWriter();
    file_.reset();
    if (recTimer_) recTimer_->invalidate();
    recTimer_.reset();
    // With no take file there is nothing to keep or delete.
    if (!recordURL_) return;
    if (cancelling_) {
        (void)sb::files::removeItem(*recordURL_);
        recordURL_.reset();
        if (timeLabel_) timeLabel_->setText("00:00.00");
    } else {
        // A name fixed when the server stopped is kept; otherwise one is built from the current
        // routing.
        const std::string name = takeName_ ? *takeName_ : suggestedName();
        // After a completed take from the file player, slot 0 is cleared and the units are
        // updated.
        if (finished && engine_.sourceIsFilePlayer()) {
            engine_.setRauAtSlot(nullptr, 0);
            engine_.updateIaaUnits();
        }
        const fs::path url = *recordURL_;
        if (doneBlock_) doneBlock_(finished, url, name);
    }
    // The flag is cleared only after the hand-off, so the next take cannot start before it.
    gUnfinishedTake.store(false);
    showRecState(false);
    if (onRecStateChanged) onRecStateChanged(false);
}
