#include "platform/audio/JackAudioBackend.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/RoutingController.h"
#include "platform/audio/RoutingPort.h"
#include "platform/audio/SpscQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace sb {

namespace {

enum class TransportEvent : std::uint8_t { Start, Stop, Rewind };

constexpr double kPollSeconds = 0.02;
// While the server is away a new client is tried this often.
constexpr auto kReconnectInterval = std::chrono::seconds(2);
constexpr auto kLossGrace = std::chrono::milliseconds(250);
// The server applies a connection change at its next cycle, which may come after
// the change is reported: the states are read again for a few polls.
constexpr int kConnectionRechecks = 25;

// The library's complaints are logged while our client is open; without one
// (no server runs, or the sound device library looks for one) they are expected.
std::atomic<bool> gQuiet{true};

void onJackError(const char* message) {
    if (!gQuiet.load()) logf("JACK: %s", message);
}
void onJackInfo(const char*) {}

void installMessageFunctions() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(onJackError);
        jack_set_info_function(onJackInfo);
    });
}

std::vector<std::string> portList(const char** names) {
    std::vector<std::string> out;
    if (!names) return out;
    for (int i = 0; names[i]; ++i) out.emplace_back(names[i]);
    jack_free(names);
    return out;
}

// A client opened with the program's ports, not yet active; closed unless taken.
struct OpenedClient {
    jack_client_t* client = nullptr;
    jack_port_t* out[2] = {};
    jack_port_t* in[2] = {};
    jack_port_t* player[2] = {};
    jack_port_t* record[2] = {};
    jack_port_t* midiIn = nullptr;

    OpenedClient() = default;
    OpenedClient(const OpenedClient&) = delete;
    OpenedClient& operator=(const OpenedClient&) = delete;
    ~OpenedClient() {
        if (client) jack_client_close(client);
    }
};

// Any thread: opens a client and registers the program's ports; null without a server.
std::unique_ptr<OpenedClient> openClient(const std::string& clientName, bool startServer) {
    jack_status_t status{};
    jack_client_t* client =
        jack_client_open(clientName.c_str(), startServer ? JackNullOption : JackNoStartServer, &status);
    if (!client) return nullptr;
    auto opened = std::make_unique<OpenedClient>();
    opened->client = client;
    const char* sides[2] = {"_L", "_R"};
    bool registered = true;
    for (int c = 0; c < 2; ++c) {
        auto reg = [&](const char* base, unsigned long flags) {
            jack_port_t* p =
                jack_port_register(client, (std::string(base) + sides[c]).c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
            registered = registered && p;
            return p;
        };
        opened->out[c] = reg("out", JackPortIsOutput);
        opened->in[c] = reg("in", JackPortIsInput);
        opened->player[c] = reg("player", JackPortIsOutput);
        opened->record[c] = reg("record", JackPortIsInput);
    }
    opened->midiIn = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!registered || !opened->midiIn) {
        logLine("JACK: could not register the ports");
        return nullptr;
    }
    return opened;
}

// A connection of one of our ports, by our port's short name, so that it can be
// made again on a new client (whose name may differ).
struct RememberedConnection {
    std::string ours;
    std::string other;  // a full port name, or our own port's short name when otherIsOwn
    bool outgoing = false;
    bool otherIsOwn = false;
    bool operator==(const RememberedConnection&) const = default;
};

}  // namespace

struct JackAudioBackend::State : std::enable_shared_from_this<State> {
    jack_client_t* client = nullptr;
    std::string askedName;  // set once, before any other thread sees the state
    std::string name;
    jack_port_t* out[2] = {};
    jack_port_t* in[2] = {};
    jack_port_t* player[2] = {};
    jack_port_t* record[2] = {};
    jack_port_t* midiIn = nullptr;

    // Main thread.
    AudioBackendConfig config;
    AudioBackend::RenderFunction render;
    AudioBackend::DeviceFunction device;
    // Paces the engine once the server is gone.
    NullAudioBackend null;
    std::shared_ptr<RoutingController> routing;
    std::shared_ptr<RoutingReceiverPort> receiver;
    std::shared_ptr<RoutingSenderPort> sender;
    std::shared_ptr<Timer> pollTimer;
    std::function<void(bool running)> serverHandler;
    // The connections of our ports while the server last ran, and those still to be
    // made again on a new client (waiting for the other side's port to appear).
    std::vector<RememberedConnection> connections;
    std::vector<RememberedConnection> pending;
    std::optional<std::chrono::steady_clock::time_point> lossSeen;

    // Tries a new client while the server is away; never the main thread's work.
    std::thread reconnector;
    std::mutex reconnectMutex;
    std::condition_variable reconnectWake;
    bool stopReconnecting = false;  // under reconnectMutex

    // Between the threads.
    std::atomic<bool> wanted{false};  // the engine runs (main thread writes)
    std::atomic<bool> rendering{false};
    std::atomic<int> inRender{0};
    std::atomic<RoutingReceiverPort*> receiverPort{nullptr};
    std::atomic<RoutingSenderPort*> senderPort{nullptr};
    std::atomic<MidiEventQueue*> midiQueue{nullptr};
    std::atomic<bool> refreshPosted{false};
    std::atomic<bool> pendingPosted{false};
    std::atomic<int> rechecks{0};
    std::atomic<bool> serverGone{false};
    SpscQueue<TransportEvent> transportEvents{64};

    // Process thread.
    bool transportKnown = false;
    bool transportRolling = false;
    jack_nframes_t transportFrame = 0;

    ~State() {
        endReconnecting();
        close();
    }

    void close() {
        if (!client) return;
        rendering.store(false);
        gQuiet.store(true);
        if (!serverGone.load()) jack_deactivate(client);
        jack_client_close(client);
        client = nullptr;
    }

    int process(jack_nframes_t n);
    void takeMidi(jack_nframes_t n);
    void followTransport();
    void postToMain(void (State::*fn)());
    void postRefresh() {
        if (!refreshPosted.exchange(true)) postToMain(&State::refreshConnections);
    }
    void connectionsChanged() {
        rechecks.store(kConnectionRechecks);
        postRefresh();
    }
    void refreshConnections();
    std::vector<RoutingSource> sourcesOf(const std::vector<std::string>& ports) const;
    void waitForRender() {
        while (inRender.load() != 0) std::this_thread::yield();
    }
    void serverShutDown();
    void reportDevice();
    bool attach();
    void take(OpenedClient& opened);
    // False while a lost connection waits out kLossGrace.
    bool rememberConnections();
    void connectPending();
    void portsRegistered() {
        if (!pendingPosted.exchange(true)) postToMain(&State::connectPendingPosted);
    }
    void connectPendingPosted() {
        pendingPosted.store(false);
        connectPending();
    }
    void startReconnecting();
    void endReconnecting();
    void adopt(OpenedClient& opened);
    void poll();
    void handleTransport();
    void connectPhysicalPorts();
};

void JackAudioBackend::State::postToMain(void (State::*fn)()) {
    std::weak_ptr<State> weak = weak_from_this();
    RunLoop::main().post([weak, fn] {
        if (auto self = weak.lock()) ((*self).*fn)();
    });
}

// ---- process thread

void JackAudioBackend::State::followTransport() {
    jack_position_t pos;
    const jack_transport_state_t ts = jack_transport_query(client, &pos);
    const bool rolling = ts == JackTransportRolling || ts == JackTransportStarting;
    if (transportKnown) {
        if (rolling != transportRolling) (void)transportEvents.push(rolling ? TransportEvent::Start : TransportEvent::Stop);
        if (pos.frame == 0 && transportFrame != 0) (void)transportEvents.push(TransportEvent::Rewind);
    }
    transportKnown = true;
    transportRolling = rolling;
    transportFrame = pos.frame;
}

int JackAudioBackend::State::process(jack_nframes_t n) {
    followTransport();
    float* outs[2];
    const float* ins[2];
    float* players[2];
    const float* records[2];
    for (int c = 0; c < 2; ++c) {
        outs[c] = static_cast<float*>(jack_port_get_buffer(out[c], n));
        ins[c] = static_cast<const float*>(jack_port_get_buffer(in[c], n));
        players[c] = static_cast<float*>(jack_port_get_buffer(player[c], n));
        records[c] = static_cast<const float*>(jack_port_get_buffer(record[c], n));
    }

    if (serverGone.load(std::memory_order_acquire)) {
        // A new client before the main thread took it over: the rings are not ours yet.
        for (float* o : outs) std::memset(o, 0, n * sizeof(float));
        for (float* p : players) std::memset(p, 0, n * sizeof(float));
        return 0;
    }
    inRender.fetch_add(1);
    const bool on = rendering.load();
    // The engine reads the receiver's ring in this cycle's render, so the ring
    // holds this cycle only: nothing arrives late.
    if (auto* rx = receiverPort.load(std::memory_order_acquire)) {
        rx->ring().discard();
        if (on && rx->isConnected()) rx->ring().write(records, 2, n);
    }
    if (on) {
        takeMidi(n);
        render(ins, 2, outs, 2, n);
    } else {
        for (float* o : outs) std::memset(o, 0, n * sizeof(float));
    }
    inRender.fetch_sub(1);

    // What the engine wrote to the sender's ring in this cycle leaves in this cycle.
    for (float* p : players) std::memset(p, 0, n * sizeof(float));
    if (auto* tx = senderPort.load(std::memory_order_acquire)) {
        tx->ring().read(players, 2, 0, n);
        tx->ring().discard();
    }
    return 0;
}

void JackAudioBackend::State::takeMidi(jack_nframes_t n) {
    MidiEventQueue* queue = midiQueue.load(std::memory_order_acquire);
    void* buffer = midiIn ? jack_port_get_buffer(midiIn, n) : nullptr;
    if (!queue || !buffer) return;
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, buffer, i) != 0 || e.size == 0 || e.size > MidiEvent::kMaxBytes) continue;
        MidiEvent m;
        m.frame = e.time;
        m.size = std::uint8_t(e.size);
        std::memcpy(m.bytes, e.buffer, e.size);
        if (!queue->push(m)) break;  // a full queue drops the rest of the cycle
    }
}

// ---- main thread

void JackAudioBackend::State::refreshConnections() {
    refreshPosted.store(false);
    // The server has gone and the shutdown is on its way: it changes the states,
    // after those who keep a take's source name have read them.
    if (serverGone.load() && client) return;
    if (client && !rememberConnections()) return;
    if (!routing) return;
    std::vector<std::string> sent, received;
    if (!serverGone.load() && client) {
        auto collect = [this](jack_port_t* const (&ports)[2], std::vector<std::string>& into) {
            for (jack_port_t* p : ports)
                for (auto& other : portList(jack_port_get_all_connections(client, p)))
                    if (std::find(into.begin(), into.end(), other) == into.end()) into.push_back(std::move(other));
        };
        collect(player, sent);
        collect(record, received);
    }
    const std::string own = name + ":";
    auto isOwn = [&own](const std::string& port) { return port.rfind(own, 0) == 0; };
    std::vector<RoutingPeer> peers;
    for (const auto* list : {&sent, &received}) {
        for (const auto& port : *list) {
            if (isOwn(port)) continue;
            const std::string peer = port.substr(0, port.find(':'));
            if (std::none_of(peers.begin(), peers.end(), [&](const RoutingPeer& p) { return p.name == peer; }))
                peers.push_back({peer, kPeerIconName, ""});
        }
    }
    const bool any = !sent.empty() || !received.empty();
    // Ports first: the engine reads them when the controller's state changes.
    if (receiver) {
        receiver->setSources(sourcesOf(received));
        receiver->setConnectedToSelf(std::any_of(received.begin(), received.end(), isOwn));
    }
    routing->setConnectedPeers(std::move(peers));
    if (sender) sender->setConnected(!sent.empty());
    if (receiver) receiver->setConnected(!received.empty());
    routing->setConnected(any);
    routing->setMemberOfActiveSession(any);
}

std::vector<RoutingSource> JackAudioBackend::State::sourcesOf(const std::vector<std::string>& ports) const {
    // One source per client: a client feeding us from all of its outputs (a stereo
    // pair, say) is one source named after it; one feeding us from some of several
    // outputs also names the first of those.
    std::vector<std::string> outputs;
    if (!serverGone.load() && client && !ports.empty())
        outputs = portList(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput));
    std::vector<RoutingSource> sources;
    std::vector<int> connected;
    for (const auto& port : ports) {
        const std::size_t colon = port.find(':');
        const std::string peer = port.substr(0, colon);
        auto it = std::find_if(sources.begin(), sources.end(), [&](const RoutingSource& s) { return s.peerName == peer; });
        if (it != sources.end()) {
            ++connected[std::size_t(it - sources.begin())];
            continue;
        }
        RoutingSource source;
        source.title = colon == std::string::npos ? "" : port.substr(colon + 1);
        source.peerName = peer;
        source.peerDisplayName = peer;
        source.peerPortsOfSameKind = int(std::count_if(outputs.begin(), outputs.end(), [&](const std::string& o) {
            return o.size() > peer.size() && o.compare(0, peer.size(), peer) == 0 && o[peer.size()] == ':';
        }));
        sources.push_back(std::move(source));
        connected.push_back(1);
    }
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (connected[i] >= sources[i].peerPortsOfSameKind) sources[i].peerPortsOfSameKind = 1;
    return sources;
}

void JackAudioBackend::State::serverShutDown() {
    if (!client) return;
    logLine("JACK: the server has shut down; the engine keeps time without sound");
    // Told before the routing states go, so that a take can keep its source's name.
    if (serverHandler) serverHandler(false);
    waitForRender();
    close();
    refreshConnections();
    if (wanted.load() && !null.isRunning()) (void)null.start(config, render, nullptr);
    // Connections still waiting for their other side are made on the next client too.
    for (auto& c : pending)
        if (std::find(connections.begin(), connections.end(), c) == connections.end()) connections.push_back(c);
    pending.clear();
    startReconnecting();
}

void JackAudioBackend::State::startReconnecting() {
    endReconnecting();
    {
        std::lock_guard lock(reconnectMutex);
        stopReconnecting = false;
    }
    std::weak_ptr<State> weak = weak_from_this();
    reconnector = std::thread([this, weak] {
        for (;;) {
            {
                std::unique_lock lock(reconnectMutex);
                if (reconnectWake.wait_for(lock, kReconnectInterval, [this] { return stopReconnecting; })) return;
            }
            std::shared_ptr<OpenedClient> opened = openClient(askedName, false);
            if (!opened) continue;
            // Activated on the main thread, where the state's ports are written.
            RunLoop::main().post([weak, opened] {
                if (auto self = weak.lock()) self->adopt(*opened);
            });
            return;
        }
    });
}

void JackAudioBackend::State::endReconnecting() {
    {
        std::lock_guard lock(reconnectMutex);
        stopReconnecting = true;
    }
    reconnectWake.notify_all();
    if (reconnector.joinable()) reconnector.join();
}

void JackAudioBackend::State::adopt(OpenedClient& opened) {
    endReconnecting();
    if (client) return;
    take(opened);
    transportKnown = false;
    if (!attach()) {
        close();
        startReconnecting();
        return;
    }
    // The engine's render moves from the null backend back to the server's cycle.
    null.stop();
    serverGone.store(false, std::memory_order_release);
    rendering.store(wanted.load());
    pending = std::move(connections);
    connections.clear();
    lossSeen.reset();
    connectPending();
    logf("JACK: back on the server as \"%s\" at %u Hz, %u frames per cycle", name.c_str(),
         jack_get_sample_rate(client), jack_get_buffer_size(client));
    reportDevice();
    connectionsChanged();
    if (serverHandler) serverHandler(true);
}

void JackAudioBackend::State::take(OpenedClient& opened) {
    client = std::exchange(opened.client, nullptr);
    name = jack_get_client_name(client);
    for (int c = 0; c < 2; ++c) {
        out[c] = opened.out[c];
        in[c] = opened.in[c];
        player[c] = opened.player[c];
        record[c] = opened.record[c];
    }
    midiIn = opened.midiIn;
}

// Main thread, before the client runs: the callbacks, activation and the physical ports.
bool JackAudioBackend::State::attach() {
    void* raw = this;
    jack_set_process_callback(
        client, [](jack_nframes_t n, void* arg) { return static_cast<State*>(arg)->process(n); }, raw);
    jack_set_port_connect_callback(
        client, [](jack_port_id_t, jack_port_id_t, int, void* arg) { static_cast<State*>(arg)->connectionsChanged(); }, raw);
    jack_set_port_registration_callback(
        client,
        [](jack_port_id_t, int registered, void* arg) {
            if (registered) static_cast<State*>(arg)->portsRegistered();
        },
        raw);
    jack_set_buffer_size_callback(
        client,
        [](jack_nframes_t, void* arg) {
            static_cast<State*>(arg)->postToMain(&State::reportDevice);
            return 0;
        },
        raw);
    jack_on_shutdown(
        client,
        [](void* arg) {
            auto* s = static_cast<State*>(arg);
            s->serverGone.store(true);
            s->rendering.store(false);
            s->postToMain(&State::serverShutDown);
        },
        raw);
    if (jack_activate(client) != 0) {
        logLine("JACK: could not activate the client");
        return false;
    }
    gQuiet.store(false);
    return true;
}

bool JackAudioBackend::State::rememberConnections() {
    const std::string own = name + ":";
    std::vector<RememberedConnection> now;
    auto collect = [&](jack_port_t* port, bool outgoing) {
        const std::string ours = jack_port_short_name(port);
        for (auto& other : portList(jack_port_get_all_connections(client, port))) {
            RememberedConnection c{ours, std::move(other), outgoing, false};
            if (c.other.rfind(own, 0) == 0) {
                c.other.erase(0, own.size());
                c.otherIsOwn = true;
            }
            now.push_back(std::move(c));
        }
    };
    for (int c = 0; c < 2; ++c) {
        collect(out[c], true);
        collect(player[c], true);
        collect(in[c], false);
        collect(record[c], false);
    }
    collect(midiIn, false);
    // A dying server takes its other clients' ports before it tells us it is going:
    // a lost connection counts once the server is still there a moment later.
    const bool lost = std::any_of(connections.begin(), connections.end(), [&](const RememberedConnection& c) {
        return std::find(now.begin(), now.end(), c) == now.end();
    });
    if (lost) {
        const auto at = std::chrono::steady_clock::now();
        if (!lossSeen) lossSeen = at;
        if (at - *lossSeen < kLossGrace) {
            rechecks.store(std::max(rechecks.load(), 1));
            return false;
        }
    }
    lossSeen.reset();
    connections = std::move(now);
    return true;
}

// Makes the remembered connections whose other side exists now; the rest wait for
// their ports to be registered.
void JackAudioBackend::State::connectPending() {
    if (pending.empty() || serverGone.load() || !client) return;
    const std::string own = name + ":";
    std::vector<RememberedConnection> waiting;
    for (auto& c : pending) {
        const std::string ours = own + c.ours;
        const std::string other = c.otherIsOwn ? own + c.other : c.other;
        // A port of a client not yet active cannot be connected: it waits too.
        const int result = !jack_port_by_name(client, other.c_str()) ? -1
                           : c.outgoing ? jack_connect(client, ours.c_str(), other.c_str())
                                        : jack_connect(client, other.c_str(), ours.c_str());
        if (result != 0 && result != EEXIST) waiting.push_back(std::move(c));
    }
    pending = std::move(waiting);
}

void JackAudioBackend::State::reportDevice() {
    if (!device || serverGone.load() || !client) return;
    AudioDeviceInfo info;
    info.sampleRate = jack_get_sample_rate(client);
    info.framesPerBuffer = jack_get_buffer_size(client);
    info.inputAvailable = true;
    info.name = "JACK";
    device(info);
}

void JackAudioBackend::State::poll() {
    if (rechecks.load() > 0) {
        rechecks.fetch_sub(1);
        refreshConnections();
    }
    handleTransport();
}

void JackAudioBackend::State::handleTransport() {
    TransportEvent e;
    while (transportEvents.pop(e)) {
        if (!routing) continue;
        // A trigger's action may add or remove triggers.
        const auto triggers = routing->triggers();
        for (const auto& t : triggers) {
            switch (e) {
                case TransportEvent::Start:
                    if (t->kind() == RoutingTrigger::Kind::PlayToggle && t->state() == RoutingTrigger::State::Normal)
                        t->fire();
                    break;
                case TransportEvent::Stop:
                    if (t->kind() == RoutingTrigger::Kind::PlayToggle && t->state() == RoutingTrigger::State::Selected)
                        t->fire();
                    break;
                case TransportEvent::Rewind:
                    if (t->kind() == RoutingTrigger::Kind::Rewind) t->fire();
                    break;
            }
        }
    }
}

void JackAudioBackend::State::connectPhysicalPorts() {
    const auto playback =
        portList(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput));
    const auto capture =
        portList(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput));
    for (std::size_t c = 0; c < 2; ++c) {
        if (!playback.empty())
            (void)jack_connect(client, jack_port_name(out[c]), playback[std::min(c, playback.size() - 1)].c_str());
        if (!capture.empty())
            (void)jack_connect(client, capture[std::min(c, capture.size() - 1)].c_str(), jack_port_name(in[c]));
    }
}

// ---- the backend

std::unique_ptr<JackAudioBackend> JackAudioBackend::open(const std::string& clientName, bool startServer) {
    installMessageFunctions();
    auto opened = openClient(clientName, startServer);
    if (!opened) return nullptr;
    auto state = std::make_shared<State>();
    state->askedName = clientName;
    state->take(*opened);
    jack_client_t* client = state->client;
    if (!state->attach()) return nullptr;
    state->connectPhysicalPorts();
    logf("JACK: client \"%s\" at %u Hz, %u frames per cycle", state->name.c_str(), jack_get_sample_rate(client),
         jack_get_buffer_size(client));
    return std::unique_ptr<JackAudioBackend>(new JackAudioBackend(std::move(state)));
}

std::unique_ptr<JackAudioBackend> JackAudioBackend::openForEngine() {
    const char* env = std::getenv("SONABINDER_AUDIO");
    const bool wanted = env && std::string_view(env) == "jack";
    auto backend = open(kClientName, wanted);
    if (!backend && wanted) logLine("JACK: no server could be reached; using the sound device");
    return backend;
}

JackAudioBackend::JackAudioBackend(std::shared_ptr<State> state) : state_(std::move(state)) {}

JackAudioBackend::~JackAudioBackend() {
    if (state_->pollTimer) state_->pollTimer->invalidate();
    state_->endReconnecting();
    state_->close();
}

Status JackAudioBackend::start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) {
    stop();
    state_->config = config;
    state_->render = std::move(render);
    state_->device = std::move(device);
    if (state_->serverGone.load()) {
        Status s = state_->null.start(config, state_->render, nullptr);
        state_->wanted.store(bool(s));
        return s;
    }
    state_->wanted.store(true);
    state_->rendering.store(true);
    state_->postToMain(&State::reportDevice);
    return {};
}

void JackAudioBackend::stop() {
    state_->wanted.store(false);
    state_->rendering.store(false);
    // The render function may be replaced once no cycle is inside it.
    state_->waitForRender();
    state_->null.stop();
}

bool JackAudioBackend::isRunning() const { return state_->wanted.load(); }

std::string JackAudioBackend::clientName() const { return state_->name; }

void JackAudioBackend::setServerHandler(std::function<void(bool running)> handler) {
    state_->serverHandler = std::move(handler);
}

void JackAudioBackend::setMidiInput(MidiEventQueue* queue) {
    state_->midiQueue.store(queue, std::memory_order_release);
    // A queue let go of is no longer written once no cycle is inside it.
    if (!queue) state_->waitForRender();
}

void JackAudioBackend::bindRouting(std::shared_ptr<RoutingController> routing,
                                   std::shared_ptr<RoutingReceiverPort> receiver,
                                   std::shared_ptr<RoutingSenderPort> sender) {
    State& s = *state_;
    s.routing = std::move(routing);
    s.receiver = std::move(receiver);
    s.sender = std::move(sender);
    s.receiverPort.store(s.receiver.get(), std::memory_order_release);
    s.senderPort.store(s.sender.get(), std::memory_order_release);
    if (s.pollTimer) s.pollTimer->invalidate();
    std::weak_ptr<State> weak = state_;
    s.pollTimer = RunLoop::main().scheduleTimer(kPollSeconds, true, [weak](Timer&) {
        if (auto self = weak.lock()) self->poll();
    });
    s.refreshConnections();
}

}  // namespace sb
