/*
 * Runs the audio engine against a JACK server that each test starts for itself, using the dummy
 * driver, and checks what passes through the engine's ports. That covers the player output, the
 * record input, the transport triggers and MIDI notes, and what happens when the server stops and
 * comes back. Probe and MidiSender are further JACK clients in this process; their process
 * callbacks run on JACK's thread and hand data to the test thread through atomics. The fixture
 * copies whatever reaches the engine's recorder into preallocated buffers. Waits run the main run
 * loop so that the engine's main-thread handling happens while the test waits. A last test without
 * a server checks that the engine falls back to the sound device.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "audio/NodeRig.h"
#include "audio/RecorderViewController.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/BlockAudioReceiver.h"
#include "platform/audio/JackAudioBackend.h"
#include "platform/audio/RoutingController.h"
#include "platform/audio/RoutingPort.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

using namespace sb;

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer hooks, used only around the probe's process callback.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace {

// Passed to JACK as both its error and its info handler, so the refused connection attempts while
// the server starts print nothing.
void quiet(const char*) {}

// Clients of tests running at the same time on their own servers still need
// names of their own: JACK names a client's socket after the client and the user.
std::string unique(const std::string& name) { return name + "-" + std::to_string(::getpid()); }

// A JACK server of the test's own: the dummy driver, no real-time scheduling and
// a name of its own, which this process's clients find through JACK_DEFAULT_SERVER.
class JackServer {
public:
    // Copying is deleted because the destructor kills the child process, and two copies would stop
    // the same server twice.
    JackServer() = default;
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    // The variable is cleared so that later tests in this process do not look for a server that is
    // gone.
    ~JackServer() {
        stop();
        ::unsetenv("JACK_DEFAULT_SERVER");
    }
    // SIGTERM, then up to 500 polls 10 ms apart (five seconds) for the child to exit. If it is
    // still alive, signal 0 succeeds and it is killed and reaped. Setting pid_ to -1 makes further
    // calls do nothing.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // A poll that reaps the child ends the loop, and the following kill(pid, 0) then
            // fails, skipping SIGKILL.
            for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (::kill(pid_, 0) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
    }

    // Returns false when jackd is not on PATH, the fork fails, the child exits early, or no client
    // can connect within 200 tries 50 ms apart (ten seconds). The server name carries the pid, and
    // the environment variable points this process's clients at it.
    bool start() {
        name_ = "sbtest-" + std::to_string(::getpid());
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        // The handlers are set before the readiness polling, whose failed opens would otherwise be
        // reported.
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
        // The path is resolved before fork so the child only has to exec.
        const std::string jackd = inPath("jackd");
        if (jackd.empty()) return false;
        // Sync mode, dummy driver, 44100 Hz and 256-frame periods. The MIDI test relies on the
        // 256-frame cycle.
        const char* argv[] = {"jackd", "-n", name_.c_str(), "--no-realtime", "--sync", "-d", "dummy", "-r", "44100", "-p",
                              "256", nullptr};
        // The child sends jackd's output to /dev/null; _exit(127) runs only when execv fails.
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server ends with the test, also when the test crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Only async-signal-safe calls between fork and exec.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(jackd.c_str(), const_cast<char* const*>(argv));
            ::_exit(127);
        }
        if (pid_ < 0) return false;
        for (int i = 0; i < 200; ++i) {
            // A child that has already exited, for example because exec failed, is reaped here and
            // reported as failure.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            jack_status_t status;
            // JackNoStartServer keeps the library from starting a server of its own, so success
            // means ours is accepting clients.
            if (jack_client_t* c = jack_client_open(unique("ready").c_str(), JackNoStartServer, &status)) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    // Splits PATH on ':' and falls back to /usr/bin when PATH is unset. For "/a:/b" it tries
    // "/a/jackd" then "/b/jackd". It returns the first executable candidate, or an empty string
    // when there is none.
    static std::string inPath(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin";
        // Looping while from <= size also tries an empty last entry; from goes past size after the
        // last separator.
        for (std::size_t from = 0; from <= dirs.size();) {
            const std::size_t to = std::min(dirs.find(':', from), dirs.size());
            const std::string candidate = dirs.substr(from, to - from) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            from = to + 1;
        }
        return "";
    }

    std::string name_;
    pid_t pid_ = -1;
};

// A JACK client of the test's own: hears two inputs and plays a sequence on two outputs.
class Probe {
public:
    // The hear buffers are sized here so the process callback never allocates. With hearFrames at
    // 0 nothing is kept. The feed vectors are what the outputs play once feeding starts. If the
    // client cannot open, ok() is false and no ports exist.
    explicit Probe(const std::string& name, std::size_t hearFrames = 0, std::vector<float> feedL = {},
                   std::vector<float> feedR = {})
        : feed_{std::move(feedL), std::move(feedR)} {
        heard_[0].assign(hearFrames, 0.0f);
        heard_[1].assign(hearFrames, 0.0f);
        jack_status_t status;
        client_ = jack_client_open(unique(name).c_str(), JackNoStartServer, &status);
        if (!client_) return;
        // The server's name for the client, which tests compare with the peer names the engine
        // reports.
        name_ = jack_get_client_name(client_);
        const char* sides[2] = {"_L", "_R"};
        for (int c = 0; c < 2; ++c) {
            in_[c] = jack_port_register(client_, (std::string("in") + sides[c]).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                        JackPortIsInput, 0);
            out_[c] = jack_port_register(client_, (std::string("out") + sides[c]).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                         JackPortIsOutput, 0);
        }
        // The lambda captures nothing, so it converts to JACK's function pointer; the probe itself
        // is passed as the argument. Registration happens before activation, so the callback never
        // sees missing ports.
        jack_set_process_callback(
            client_, [](jack_nframes_t n, void* arg) { return static_cast<Probe*>(arg)->process(n); }, this);
        jack_activate(client_);
    }
    ~Probe() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }
    const std::string& name() const { return name_; }
    jack_client_t* client() const { return client_; }
    std::string port(const char* p) const { return name_ + ":" + p; }
    bool connect(const std::string& from, const std::string& to) const {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    bool disconnect(const std::string& from, const std::string& to) const {
        return jack_disconnect(client_, from.c_str(), to.c_str()) == 0;
    }
    void startFeeding() { feeding_.store(true); }
    std::size_t fed() const { return fed_.load(); }
    // What the inputs heard since the client started.
    std::vector<float> heard(int channel) const {
        // The acquire pairs with the release in exchange(), so every sample below n is visible to
        // the test thread.
        const std::size_t n = heardCount_.load(std::memory_order_acquire);
        return {heard_[channel].begin(), heard_[channel].begin() + std::ptrdiff_t(n)};
    }

private:
    // With ThreadSanitizer the exchange runs with its tracking switched off; otherwise it runs
    // directly.
    int process(jack_nframes_t n) {
#if defined(__SANITIZE_THREAD__)
        // JACK hands port buffers between clients with futexes in shared memory,
        // which ThreadSanitizer does not see; the probe's side of the hand-over is
        // left out so that only the engine's side is checked.
        __tsan_ignore_thread_begin();
        const int result = exchange(n);
        __tsan_ignore_thread_end();
        return result;
#else
        return exchange(n);
#endif
    }

    // One cycle. Each input is copied while room is left, and each output plays the feed while
    // feeding is on. Only this thread writes heardCount_ and fed_, so its own loads can be
    // relaxed.
    int exchange(jack_nframes_t n) {
        const std::size_t at = heardCount_.load(std::memory_order_relaxed);
        // At most the room that is left: with 44100 slots, 44032 filled and n = 256, take is 68.
        // Once the buffer is full, take is 0.
        const std::size_t take = std::min<std::size_t>(n, heard_[0].size() - at);
        const std::size_t from = fed_.load(std::memory_order_relaxed);
        const bool feeding = feeding_.load();
        for (int c = 0; c < 2; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(in_[c], n));
            std::copy(in, in + take, heard_[c].begin() + std::ptrdiff_t(at));
            auto* out = static_cast<float*>(jack_port_get_buffer(out_[c], n));
            // Past the feed's end the outputs play zeros, so silence follows the fixture signal.
            for (jack_nframes_t i = 0; i < n; ++i)
                out[i] = feeding && from + i < feed_[c].size() ? feed_[c][from + i] : 0.0f;
        }
        // Released after both channels are copied, so heard() never sees a half-written cycle.
        heardCount_.store(at + take, std::memory_order_release);
        // fed_ grows by n every feeding cycle, even past the feed's end. Tests wait for fed() >
        // frames + 4096 to know that the whole signal and some silence have been played.
        if (feeding) fed_.store(from + n);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t* in_[2] = {};
    jack_port_t* out_[2] = {};
    std::vector<float> heard_[2];
    std::vector<float> feed_[2];
    std::atomic<std::size_t> heardCount_{0};
    std::atomic<std::size_t> fed_{0};
    std::atomic<bool> feeding_{false};
};

// A JACK client of the test's own with one MIDI output: sends one message in a
// coming cycle, at a frame of that cycle.
class MidiSender {
public:
    // Same open pattern as Probe: ok() stays false when the client or its port is missing.
    MidiSender() {
        jack_status_t status;
        client_ = jack_client_open(unique("keys").c_str(), JackNoStartServer, &status);
        if (!client_) return;
        out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(
            client_, [](jack_nframes_t n, void* arg) { return static_cast<MidiSender*>(arg)->process(n); }, this);
        jack_activate(client_);
    }
    ~MidiSender() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && out_; }
    std::string port() const { return std::string(jack_get_client_name(client_)) + ":midi_out"; }
    bool connect(const std::string& to) const { return jack_connect(client_, port().c_str(), to.c_str()) == 0; }
    // Queues a three-byte message; false while the last one is not sent yet.
    bool send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t frame) {
        // armed_ hands the message over: the test writes it only while disarmed, and the callback
        // disarms once the event is written.
        if (armed_.load()) return false;
        message_[0] = status;
        message_[1] = data1;
        message_[2] = data2;
        frame_ = frame;
        armed_.store(true);
        return true;
    }
    bool sent() const { return !armed_.load(); }

private:
    // The output buffer is cleared every cycle, as JACK requires of MIDI output ports before
    // writing. A frame at or past the cycle length is never written and stays armed.
    int process(jack_nframes_t n) {
        void* buffer = jack_port_get_buffer(out_, n);
        jack_midi_clear_buffer(buffer);
        if (armed_.load() && frame_ < n) {
            jack_midi_event_write(buffer, frame_, message_, 3);
            armed_.store(false);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::uint8_t message_[3] = {};
    std::uint32_t frame_ = 0;
    std::atomic<bool> armed_{false};
};

// Frame i of the fixture signal: distinct, exact in 32-bit float, negated on the right.
float signal(std::size_t i) { return float(i + 1) / float(1 << 20); }

// Index of the first non-zero sample, or the size when there is none.
std::size_t firstSound(const std::vector<float>& v) {
    // Counting from 1 in signal() makes frame 0 non-zero, so this finds where the fixture signal
    // begins.
    return std::size_t(std::find_if(v.begin(), v.end(), [](float s) { return s != 0.0f; }) - v.begin());
}

// Where `frames` samples from `at` first differ from the fixture signal (times
// `sign`); empty when they all match.
std::string firstMismatch(const std::vector<float>& v, std::size_t at, std::size_t frames, float sign) {
    // Exact equality works because the signal values are exact in float and pass through
    // unchanged. The first failure reads like "frame 3 holds x, not y".
    for (std::size_t i = 0; i < frames; ++i) {
        if (at + i >= v.size()) return "ends at frame " + std::to_string(i);
        if (v[at + i] != sign * signal(i))
            return "frame " + std::to_string(i) + " holds " + std::to_string(v[at + i]) + ", not " +
                   std::to_string(sign * signal(i));
    }
    return "";
}

// Each test gets its own server, an engine on the JACK backend, and a receiver in place of the
// recorder that copies whatever the engine records.
class JackRoutingTest : public ::testing::Test {
protected:
    // The test is skipped when jackd is missing. The engine's client name carries the pid, and
    // setup waits until the audio controller is running.
    void SetUp() override {
        if (!sbtest::toolAvailable("jackd")) GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(server.start()) << "the JACK server did not start";
        engine = std::make_unique<AudioEngine>(player);
        engine->isApplicationInBackground = [this] { return background; };
        // The client name the backend ends up with is kept, because port() builds the engine's
        // full port names from it.
        auto jack = JackAudioBackend::open(unique(JackAudioBackend::kClientName));
        ASSERT_TRUE(jack);
        client = jack->clientName();
        ASSERT_TRUE(engine->setup(std::move(jack)));
        // 441000 frames, ten seconds at 44100, are reserved per channel before the receiver can
        // run.
        captured[0].reserve(kCaptureFrames);
        captured[1].reserve(kCaptureFrames);
        capture = std::make_shared<BlockAudioReceiver>(
            [this](const void*, const AudioTimeStamp&, std::uint32_t frames, AudioBufferList& audio) {
                // Room is reserved above; the audio thread never allocates here.
                for (int c = 0; c < 2; ++c) {
                    // Frames beyond the reserved room are dropped, so a full buffer stops growing
                    // instead of reallocating.
                    const std::size_t n = std::min<std::size_t>(frames, kCaptureFrames - captured[c].size());
                    captured[c].insert(captured[c].end(), audio.buffers[c], audio.buffers[c] + n);
                }
                // The left channel's size stands for both, since both grow by the same n each
                // call; the release pairs with recorded().
                capturedCount.store(captured[0].size(), std::memory_order_release);
            });
        engine->setRecorder(capture);
        ASSERT_TRUE(waitFor([&] { return engine->audioController()->running(); }));
    }
    void TearDown() override {
        // The receiver is detached before the engine goes, so the engine drops its reference
        // first.
        if (engine) engine->setRecorder(nullptr);
        engine.reset();
    }

    // Runs the main loop in real time until the condition holds.
    static bool waitFor(const std::function<bool()>& condition, double seconds = 5.0) {
        // The main run loop keeps running while polling, so the engine's main-thread handlers run.
        // Returns false once the timeout (five seconds by default) passes.
        return RunLoop::main().runUntil(condition, seconds);
    }
    static void waitSeconds(double seconds) {
        // The condition never holds, so this just runs the loop for the whole time.
        RunLoop::main().runUntil([] { return false; }, seconds);
    }
    std::string port(const char* p) const { return client + ":" + p; }
    // What reached the recorder so far.
    std::vector<float> recorded(int channel) const {
        const std::size_t n = capturedCount.load(std::memory_order_acquire);
        return {captured[channel].begin(), captured[channel].begin() + std::ptrdiff_t(n)};
    }
    // Dereferenced without a check; the JACK-backed engine's routing state.
    RoutingController& routing() const { return *engine->audiobusController(); }

    // A stereo file of the fixture signal (32-bit float, so it reads back exactly).
    std::filesystem::path signalFile(std::size_t frames) const {
        // Interleaved stereo: left holds signal(i) and right its negation. 32-bit float keeps it
        // exact on read-back.
        sbtest::Audio a;
        a.samples.resize(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            a.samples[2 * i] = signal(i);
            a.samples[2 * i + 1] = -signal(i);
        }
        auto p = dir.path() / "signal.wav";
        sbtest::writeWav(p, a, 32);
        return p;
    }
    // Probe feeds hold one channel of the same sequence; the sign picks left (1) or right (-1).
    static std::vector<float> feed(std::size_t frames, float sign) {
        std::vector<float> v(frames);
        for (std::size_t i = 0; i < frames; ++i) v[i] = sign * signal(i);
        return v;
    }

    static constexpr std::size_t kCaptureFrames = 44100 * 10;
    sbtest::TempSandbox sandbox;
    sbtest::TempDir dir;
    JackServer server;
    // Made before the engine, which takes the player when SetUp constructs it.
    std::shared_ptr<FilePlayer> player = std::make_shared<FilePlayer>();
    std::unique_ptr<AudioEngine> engine;
    std::string client;
    // Read by the engine through isApplicationInBackground.
    bool background = false;
    std::vector<float> captured[2];
    std::atomic<std::size_t> capturedCount{0};
    std::shared_ptr<AudioReceiver> capture;
};

}  // namespace

// Plays an 11025-frame file and checks that the listener hears it exactly, on both channels from
// the same frame, followed by silence.
TEST_F(JackRoutingTest, ThePlayerPortsCarryThePlayersOutputFrameForFrame) {
    EXPECT_EQ(engine->audioController()->backend().name(), "jack");
    // Eight seconds of room, well above the quarter-second file plus start-up.
    Probe listener("listener", 44100 * 8);
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(listener.connect(port("player_L"), listener.port("in_L")));
    ASSERT_TRUE(listener.connect(port("player_R"), listener.port("in_R")));
    // The engine's sender port and the routing state notice the connection on their own; the peer
    // is listed with the backend's icon name and an empty launch URL.
    ASSERT_TRUE(waitFor([&] { return engine->senderPort()->isConnected() && routing().isConnected(); }));
    EXPECT_TRUE(routing().isMemberOfActiveSession());
    EXPECT_FALSE(engine->receiverPort()->isConnected());
    ASSERT_EQ(routing().connectedPeers().size(), 1u);
    EXPECT_EQ(routing().connectedPeers()[0].name, listener.name());
    EXPECT_EQ(routing().connectedPeers()[0].iconName, JackAudioBackend::kPeerIconName);
    EXPECT_EQ(routing().connectedPeers()[0].launchURL, "");

    constexpr std::size_t kFrames = 11025;
    ASSERT_TRUE(player->loadAudioURL(signalFile(kFrames)));
    player->play();
    // After playback ends, 0.1 s more lets the last cycles reach the listener.
    ASSERT_TRUE(waitFor([&] { return !player->isPlaying(); }));
    waitSeconds(0.1);

    const auto left = listener.heard(0), right = listener.heard(1);
    const std::size_t at = firstSound(left);
    ASSERT_LT(at, left.size()) << "nothing reached the listener";
    EXPECT_EQ(firstSound(right), at);
    EXPECT_EQ(firstMismatch(left, at, kFrames, 1.0f), "");
    EXPECT_EQ(firstMismatch(right, at, kFrames, -1.0f), "");
    // At least one 256-frame cycle must follow the file, so the silence check looks at something.
    ASSERT_GT(left.size(), at + kFrames + 256);
    // The tail holding no sound at all shows as firstSound returning its whole size.
    EXPECT_EQ(firstSound({left.begin() + std::ptrdiff_t(at + kFrames), left.end()}), left.size() - at - kFrames)
        << "silence after the file";
}

TEST_F(JackRoutingTest, TheRecordPortsFeedTheRecorderFrameForFrame) {
    // The feeder plays 8192 frames into both record ports. The engine reports one source for the
    // client, and it monitors the routing input while connected.
    constexpr std::size_t kFrames = 8192;
    Probe feeder("feeder", 0, feed(kFrames, 1.0f), feed(kFrames, -1.0f));
    ASSERT_TRUE(feeder.ok());
    ASSERT_TRUE(feeder.connect(feeder.port("out_L"), port("record_L")));
    ASSERT_TRUE(feeder.connect(feeder.port("out_R"), port("record_R")));
    ASSERT_TRUE(waitFor([&] { return engine->receiverPort()->isConnected() && routing().isConnected(); }));
    EXPECT_FALSE(engine->senderPort()->isConnected());
    EXPECT_EQ(engine->receiverPort()->sources(),
              (std::vector<RoutingSource>{{"out_L", feeder.name(), feeder.name(), 1}}))
        << "one source per client feeding us from all its outputs";
    EXPECT_FALSE(engine->abConnectedToSelf());
    EXPECT_TRUE(engine->isMonitoring()) << "the routing input is monitored while connected";

    feeder.startFeeding();
    // Feeding past the end plus 4096 frames, then 0.05 s, lets the whole signal reach the
    // recorder.
    ASSERT_TRUE(waitFor([&] { return feeder.fed() > kFrames + 4096; }));
    waitSeconds(0.05);
    const auto left = recorded(0), right = recorded(1);
    // Staying below the capacity shows that no recorded frame was dropped.
    ASSERT_LT(left.size(), kCaptureFrames);
    const std::size_t at = firstSound(left);
    ASSERT_LT(at, left.size()) << "nothing reached the recorder";
    EXPECT_EQ(firstMismatch(left, at, kFrames, 1.0f), "");
    EXPECT_EQ(firstMismatch(right, at, kFrames, -1.0f), "");

    // One of the client's two outputs: that port is named too.
    ASSERT_TRUE(feeder.disconnect(feeder.port("out_R"), port("record_R")));
    ASSERT_TRUE(waitFor([&] {
        return engine->receiverPort()->sources() ==
               std::vector<RoutingSource>{{"out_L", feeder.name(), feeder.name(), 2}};
    }));

    // Our own player into our own record ports: connected to self, no peer.
    ASSERT_TRUE(feeder.disconnect(feeder.port("out_L"), port("record_L")));
    // Any client may connect any two ports, so the feeder joins the engine's own player to its own
    // record port.
    ASSERT_TRUE(feeder.connect(port("player_L"), port("record_L")));
    ASSERT_TRUE(waitFor([&] { return engine->abConnectedToSelf() && engine->senderPort()->isConnected(); }));
    EXPECT_TRUE(routing().connectedPeers().empty());

    ASSERT_TRUE(feeder.disconnect(port("player_L"), port("record_L")));
    // With the last connection gone, routing, monitoring and session membership all end.
    ASSERT_TRUE(waitFor([&] { return !routing().isConnected(); }));
    EXPECT_FALSE(engine->receiverPort()->isConnected());
    EXPECT_FALSE(routing().isMemberOfActiveSession());
    EXPECT_FALSE(engine->isMonitoring());
}

// A control client drives the JACK transport. Start and stop press the play trigger, and a locate
// to frame 0 presses rewind.
TEST_F(JackRoutingTest, TheTransportPressesThePlayAndRewindTriggers) {
    int plays = 0, rewinds = 0;
    RoutingTrigger* playTrigger = nullptr;
    // Like the document view: the play trigger is selected while playing.
    auto play = std::make_shared<RoutingTrigger>(RoutingTrigger::Kind::PlayToggle, [&] {
        ++plays;
        playTrigger->setState(playTrigger->state() == RoutingTrigger::State::Selected ? RoutingTrigger::State::Normal
                                                                                      : RoutingTrigger::State::Selected);
    });
    playTrigger = play.get();
    auto rewind = std::make_shared<RoutingTrigger>(RoutingTrigger::Kind::Rewind, [&] { ++rewinds; });
    routing().addTrigger(rewind);
    routing().addTrigger(play);
    Probe control("control");
    ASSERT_TRUE(control.ok());
    // 4410 frames is 0.1 s at 44100 Hz; the locate is only tried once the transport has rolled
    // that far.
    auto rolledAWhile = [&] { return jack_get_current_transport_frame(control.client()) > 4410; };

    // The play block counts the press and toggles the trigger's state, as a document view would.
    jack_transport_start(control.client());
    ASSERT_TRUE(waitFor([&] { return plays == 1; }));
    EXPECT_EQ(play->state(), RoutingTrigger::State::Selected);
    ASSERT_TRUE(waitFor(rolledAWhile));
    // Locating while rolling presses rewind only; the play count stays at one.
    jack_transport_locate(control.client(), 0);
    ASSERT_TRUE(waitFor([&] { return rewinds == 1; }));
    EXPECT_EQ(plays, 1) << "a locate while rolling is no stop";

    // The stop presses play again, and the block puts the trigger back to Normal.
    jack_transport_stop(control.client());
    ASSERT_TRUE(waitFor([&] { return plays == 2; }));
    EXPECT_EQ(play->state(), RoutingTrigger::State::Normal);

    // Playing already (the trigger selected), a start does not toggle; stopping
    // while the application had paused by itself does not toggle either.
    play->setState(RoutingTrigger::State::Selected);
    jack_transport_start(control.client());
    ASSERT_TRUE(waitFor(rolledAWhile));
    play->setState(RoutingTrigger::State::Normal);
    jack_transport_stop(control.client());
    jack_transport_locate(control.client(), 0);
    ASSERT_TRUE(waitFor([&] { return rewinds == 2; }));  // handled after the stop
    EXPECT_EQ(plays, 2);
    EXPECT_EQ(play->state(), RoutingTrigger::State::Normal);
    routing().removeTrigger(play);
    routing().removeTrigger(rewind);
}

// maybeStop() succeeds with nothing connected. A connection starts the engine, and while connected
// maybeStop() refuses. A disconnection in the background then stops the player, with one finish
// notification, and stops the controller.
TEST_F(JackRoutingTest, AConnectionStartsTheEngineAndABackgroundDisconnectionStopsIt) {
    auto controller = engine->audioController();
    // The engine starts connected to nothing, so it may stop here.
    ASSERT_TRUE(engine->maybeStop());
    ASSERT_FALSE(controller->running());

    Probe listener("listener", 44100);
    ASSERT_TRUE(listener.connect(port("player_L"), listener.port("in_L")));
    ASSERT_TRUE(waitFor([&] { return controller->running(); })) << "a connection starts the engine";
    EXPECT_FALSE(engine->maybeStop());

    sbtest::Audio a;
    // A four-second file at 0.25, still playing when the disconnection is handled.
    a.samples.assign(44100 * 4, 0.25f);
    const auto path = dir.path() / "long.wav";
    sbtest::writeWav(path, a, 32);
    ASSERT_TRUE(player->loadAudioURL(path));
    player->play();
    int finished = 0;
    // The observer's block captures a local, so it is removed before the test returns.
    NotificationCenter::defaultCenter().addObserver(this, FilePlayerDidFinishNotification, player.get(),
                                                    [&](const Notification&) { ++finished; });
    // The flag must be set before the disconnect, since the engine reads it when the disconnection
    // is handled.
    background = true;
    ASSERT_TRUE(listener.disconnect(port("player_L"), listener.port("in_L")));
    ASSERT_TRUE(waitFor([&] { return !routing().isConnected(); }));
    NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(controller->running());
}

// With the server stopped, routing reports no connection or peers. The controller keeps running,
// and its sample time advances by more than 4410 frames (0.1 s), also after a stop and a start.
TEST_F(JackRoutingTest, WhenTheServerGoesTheEngineKeepsTimeAndTheRoutingDisconnects) {
    Probe listener("listener", 44100);
    ASSERT_TRUE(listener.connect(port("player_L"), listener.port("in_L")));
    ASSERT_TRUE(waitFor([&] { return routing().isConnected(); }));
    // stop() waits up to five seconds for jackd to exit before killing it.
    server.stop();
    ASSERT_TRUE(waitFor([&] { return !routing().isConnected(); }));
    EXPECT_FALSE(engine->senderPort()->isConnected());
    EXPECT_TRUE(routing().connectedPeers().empty());
    auto controller = engine->audioController();
    EXPECT_TRUE(controller->running());
    const double before = controller->sampleTime();
    EXPECT_TRUE(waitFor([&] { return controller->sampleTime() > before + 4410; }));
    // Stopped and started again, it still keeps time.
    ASSERT_TRUE(engine->maybeStop());
    engine->start();
    const double restarted = controller->sampleTime();
    EXPECT_TRUE(waitFor([&] { return controller->sampleTime() > restarted + 4410; }));
}

// The recorder screen's engine side over the fixture's engine: takes and alerts are counted.
class JackServerLossTest : public JackRoutingTest {
protected:
    // One finished recording: the file written and the name the recorder gave it.
    struct Take {
        std::filesystem::path url;
        std::string name;
    };
    // Returns early on a skip or failure, when engine may be null. Alerts are recorded as title
    // and message joined by a newline. The recorder screen takes the capture receiver's place, and
    // each finished take is collected.
    void SetUp() override {
        JackRoutingTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        engine->presentAlert = [this](const std::string& title, const std::string& message, std::function<void()>) {
            alerts.push_back(title + "\n" + message);
        };
        // Called before the controller is constructed.
        RecorderViewController::load();
        recorder = std::make_shared<RecorderViewController>(*engine);
        recorder->setDoneBlock(
            [this](bool, const std::filesystem::path& url, const std::string& name) { takes.push_back({url, name}); });
        engine->setRecorder(recorder);
    }
    void TearDown() override {
        if (engine) engine->setRecorder(nullptr);
        recorder.reset();
        JackRoutingTest::TearDown();
    }
    // Connected, with the first source belonging to the given peer, which is the name the recorder
    // suggests for a take.
    bool feedsTheRecorder(const Probe& peer) const {
        return engine->receiverPort()->isConnected() && !engine->receiverPort()->sources().empty() &&
               engine->receiverPort()->sources()[0].peerName == peer.name();
    }
    // The first failed connect skips the second one.
    static bool connectToRecord(const Probe& peer, const std::string& ourClient) {
        return peer.connect(peer.port("out_L"), ourClient + ":record_L") &&
               peer.connect(peer.port("out_R"), ourClient + ":record_R");
    }
    bool startTake() {
        recorder->setRecstate(true);
        return waitFor([&] { return recorder->isRecording(); });
    }
    // Waits for the done block, which only runs once the take is written.
    bool stopTake() {
        const std::size_t before = takes.size();
        recorder->setRecstate(false);
        return waitFor([&] { return takes.size() > before; });
    }
    // Our ports on the server, as another client sees them.
    std::vector<std::string> ourPorts(const Probe& observer) const {
        // The pattern "^client:" matches every port of the engine's client.
        return portNames(jack_get_ports(observer.client(), ("^" + client + ":").c_str(), nullptr, 0));
    }
    // Copies the names, frees the array with jack_free as JACK requires, and sorts them so
    // comparisons ignore order. A null array gives an empty list.
    static std::vector<std::string> portNames(const char** names) {
        std::vector<std::string> out;
        for (int i = 0; names && names[i]; ++i) out.emplace_back(names[i]);
        if (names) jack_free(names);
        std::sort(out.begin(), out.end());
        return out;
    }

    // The alert text as recorded above: title, a newline, then the message.
    static constexpr const char* kServerGone =
        "Sorry\nThe audio server stopped. Sonabinder will reconnect when it is back.";
    std::shared_ptr<RecorderViewController> recorder;
    std::vector<Take> takes;
    std::vector<std::string> alerts;
};

// The take running during the loss keeps recording and keeps the name it had. A single alert
// reports the loss, and a take started after it gets the default name.
TEST_F(JackServerLossTest, ATakeRunningWhenTheServerStopsKeepsItsSourcesNameAndOneAlertSaysSo) {
    Probe peer("tone");
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(connectToRecord(peer, client));
    ASSERT_TRUE(waitFor([&] { return feedsTheRecorder(peer); }));
    // Read while the peer still feeds the record ports; the take should keep this name after the
    // server goes.
    const std::string sourceName = recorder->suggestedName();
    ASSERT_EQ(sourceName, peer.name());
    ASSERT_TRUE(startTake());

    // The server stops while the take is running.
    server.stop();
    ASSERT_TRUE(waitFor([&] { return !routing().isConnected(); }));
    EXPECT_EQ(alerts, std::vector<std::string>{kServerGone});
    waitSeconds(0.2);
    ASSERT_TRUE(recorder->isRecording()) << "the take goes on";
    ASSERT_TRUE(stopTake());
    EXPECT_EQ(takes.back().name, sourceName);
    // Stopping the take adds no second alert.
    EXPECT_EQ(alerts.size(), 1u) << "one alert for one loss";

    // A take begun while the server is away has no source to be named after.
    ASSERT_TRUE(startTake());
    // With no server there is no source to name the take after.
    ASSERT_TRUE(stopTake());
    EXPECT_EQ(takes.back().name, "Recorded Audio");
}

// Nine engine ports and out_L's playback connections are noted. After the server stops and comes
// back, the ports and connections return within fifteen seconds, a peer with the old name is
// reconnected by the engine, and its take has sound. A second loss gives a second alert.
TEST_F(JackServerLossTest, WhenTheServerReturnsThePortsAndConnectionsComeBackAndTakesHaveSound) {
    constexpr std::size_t kFrames = 22050;
    auto peer = std::make_unique<Probe>("tone");
    ASSERT_TRUE(peer->ok());
    const std::string peerName = peer->name();
    ASSERT_TRUE(connectToRecord(*peer, client));
    ASSERT_TRUE(waitFor([&] { return feedsTheRecorder(*peer); }));
    // Filled inside the block below, so the observer's client closes before the server stops.
    std::vector<std::string> portsBefore, physicalBefore;
    {
        Probe observer("observer");
        portsBefore = ourPorts(observer);
        physicalBefore = portNames(jack_port_get_all_connections(
            observer.client(), jack_port_by_name(observer.client(), port("out_L").c_str())));
    }
    // Nine ports is the count this engine's client had before the loss; the same sorted list must
    // come back.
    ASSERT_EQ(portsBefore.size(), 9u);
    ASSERT_FALSE(physicalBefore.empty()) << "the dummy driver has playback ports";

    // The first alert marks that the engine has noticed the loss.
    server.stop();
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 1; }));
    // The peer's client belonged to the stopped server, so it is dropped before a new one opens
    // under the same name.
    peer.reset();
    waitSeconds(2.5);  // at least one try finds no server
    // start() reuses the pid-based server name, so the engine's reconnection attempts find it.
    ASSERT_TRUE(server.start());
    const auto back = std::chrono::steady_clock::now();
    Probe observer("observer");
    ASSERT_TRUE(observer.ok());
    // Fifteen seconds for the engine to register its ports again, checked from a client of the new
    // server.
    ASSERT_TRUE(waitFor([&] { return ourPorts(observer) == portsBefore; }, 15.0)) << "the ports are back";
    EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(15));
    EXPECT_TRUE(waitFor([&] {
        return portNames(jack_port_get_all_connections(
                   observer.client(), jack_port_by_name(observer.client(), port("out_L").c_str()))) == physicalBefore;
    })) << "the output is joined to the playback ports again";

    // The peer comes back under its name: the connection is made again by the program.
    Probe tone("tone", 0, feed(kFrames, 1.0f), feed(kFrames, -1.0f));
    ASSERT_TRUE(tone.ok());
    // unique() appends the pid, so the new client gets exactly the old name.
    ASSERT_EQ(tone.name(), peerName);
    ASSERT_TRUE(waitFor([&] { return feedsTheRecorder(tone); }));
    ASSERT_TRUE(startTake());
    tone.startFeeding();
    ASSERT_TRUE(waitFor([&] { return tone.fed() > kFrames + 4096; }));
    ASSERT_TRUE(stopTake());
    EXPECT_EQ(takes.back().name, peerName);
    const auto audio = sbtest::readFile(takes.back().url);
    ASSERT_TRUE(audio);
    // The feed's largest value is signal(22049), which is 22050/2^20 (about 0.021). Half of it is
    // enough to show that the take is not silent.
    float peak = 0;
    for (float v : audio->samples) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.5f * signal(kFrames - 1)) << "the take after the return has sound";
    EXPECT_EQ(alerts.size(), 1u);

    // Each loss says so once.
    server.stop();
    // Each loss adds exactly one alert; the 0.3 s wait lets any extra one show.
    ASSERT_TRUE(waitFor([&] { return alerts.size() == 2; }));
    waitSeconds(0.3);
    EXPECT_EQ(alerts, (std::vector<std::string>{kServerGone, kServerGone}));
}

// While a peer feeds the recorder, asking for slot 1's interface calls showNodeInterface with 1.
TEST_F(JackRoutingTest, TappingAFilledSlotOpensItsInterfaceWhileAPeerFeedsTheRecorder) {
    auto lv2 = sbtest::testBundleRegistry();
    // The test bundle registry is shared only for this test; it is unset at the end once the slot
    // is emptied.
    NodeRegistry::setShared(lv2);
    std::vector<int> panels;
    engine->showNodeInterface = [&](int slot) { panels.push_back(slot); };
    Probe feeder("feeder");
    ASSERT_TRUE(feeder.ok());
    ASSERT_TRUE(feeder.connect(feeder.port("out_L"), port("record_L")));
    ASSERT_TRUE(waitFor([&] { return engine->receiverPort()->isConnected(); }));

    engine->setRauAtSlot(sbtest::componentNamed(*lv2, "urn:sonabinder:test:mono-gain"), 1);
    ASSERT_EQ(engine->updateIaaUnits(), 0);
    // Recorded by the showNodeInterface hook instead of opening a panel.
    engine->gotoIaaApp(1);
    EXPECT_EQ(panels, std::vector<int>{1}) << "the slot's controls open, routed or not";
    engine->setRauAtSlot(nullptr, 1);
    ASSERT_EQ(engine->updateIaaUnits(), 0);
    // Emptied first, so no unit from this registry outlives it.
    NodeRegistry::setShared(nullptr);
}

// A held-tone instrument in source slot 0 plays while a MIDI note is held. Sound must start and
// stop at the frames the note-on and note-off carried within their cycles.
TEST_F(JackRoutingTest, NotesOnMidiInPlayTheSourceInstrumentAtTheirFrames) {
    auto lv2 = sbtest::testBundleRegistry();
    NodeRegistry::setShared(lv2);
    engine->setRauAtSlot(sbtest::componentNamed(*lv2, "urn:sonabinder:test:held-tone"), 0);
    ASSERT_EQ(engine->updateIaaUnits(), 0);
    MidiSender keys;
    ASSERT_TRUE(keys.ok());
    ASSERT_TRUE(keys.connect(port("midi_in")));
    // Reads the count alone, without copying the buffer.
    auto recordedFrames = [&] { return capturedCount.load(std::memory_order_acquire); };
    waitSeconds(0.2);
    // 0.2 s gives over 4096 recorded frames that must all be silent before any note.
    const std::size_t quiet = recordedFrames();
    ASSERT_GT(quiet, 4096u);
    const auto silent = recorded(0);  // one look: the recorder goes on meanwhile
    EXPECT_EQ(firstSound(silent), silent.size()) << "no notes, no sound";

    // The server runs 256-frame cycles and the recorder keeps whole ones, so a
    // frame's place in its cycle is its index modulo 256.
    ASSERT_TRUE(keys.send(0x90, 60, 100, 77));
    // Standard MIDI note-on for note 60, velocity 100, at frame 77 of the next cycle; the wait
    // lasts until the callback has written it.
    ASSERT_TRUE(waitFor([&] { return keys.sent(); }));
    waitSeconds(0.05);
    ASSERT_TRUE(keys.send(0x80, 60, 0, 200));
    ASSERT_TRUE(waitFor([&] { return keys.sent(); }));
    waitSeconds(0.05);

    const auto left = recorded(0);
    // The first non-zero frame is where the note-on took effect.
    const std::size_t on = firstSound(left);
    ASSERT_LT(on, left.size()) << "the note reached the instrument";
    // Frame 77 of its cycle, matching the event's frame.
    EXPECT_EQ(on % 256, 77u);
    // Runs to the first zero after the onset, which is where the note-off at frame 200 took
    // effect.
    std::size_t off = on;
    while (off < left.size() && left[off] != 0.0f) ++off;
    ASSERT_LT(off, left.size());
    EXPECT_EQ(off % 256, 200u);
    // More than one cycle apart, so the sound lasted across cycles and did not restart.
    EXPECT_GT(off - on, 256u) << "held across cycles";
    EXPECT_EQ(firstSound({left.begin() + std::ptrdiff_t(off), left.end()}), left.size() - off) << "silent again";
    engine->setRauAtSlot(nullptr, 0);
    ASSERT_EQ(engine->updateIaaUnits(), 0);
    // The registry is cleared after the slot is emptied, as in the interface test.
    NodeRegistry::setShared(nullptr);
}

// Points JACK at a server name that does not exist, so opening the backend fails and the engine
// sets up on the portaudio backend. Routing stays disconnected, with no peers.
TEST(JackRoutingWithoutServer, TheEngineUsesTheSoundDevice) {
    sbtest::TempSandbox sandbox;
    ::setenv("JACK_DEFAULT_SERVER", ("sbtest-none-" + std::to_string(::getpid())).c_str(), 1);
    ::unsetenv("SONABINDER_AUDIO");
    // Opening fails without starting a server, so the engine has no JACK client to use.
    EXPECT_FALSE(JackAudioBackend::open(JackAudioBackend::kClientName));
    {
        auto player = std::make_shared<FilePlayer>();
        AudioEngine engine(player);
        // setup() without a backend argument picks the device backend itself.
        ASSERT_TRUE(engine.setup());
        EXPECT_EQ(engine.audioController()->backend().name(), "portaudio");
        // The routing states stay as they are.
        EXPECT_FALSE(engine.audiobusController()->isConnected());
        EXPECT_TRUE(engine.audiobusController()->connectedPeers().empty());
    }
    ::unsetenv("JACK_DEFAULT_SERVER");
}
