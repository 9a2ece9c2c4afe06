#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/MidiEvent.h"

namespace sb {

class RoutingController;
class RoutingReceiverPort;
class RoutingSenderPort;

// The engine on a JACK server (or PipeWire's JACK interface), which is also the
// routing service: other programs connect to our ports in any patchbay.
//
// Ports of the client: "out_L"/"out_R" carry the engine's output and "in_L"/"in_R"
// bring the device input (both joined to the server's physical ports when it has
// them); "player_L"/"player_R" publish the routing sender port (the file player's
// output) and "record_L"/"record_R" feed the routing receiver port. "midi_in"
// takes MIDI (a keyboard, a sequencer) for the engine's MIDI input.
//
// The client stays active while the server runs, so connections outlive a
// stopped engine; start() and stop() only turn the render cycle on and off.
// When the server goes, the engine keeps time on the null backend and a new
// client is tried every 2 s off the main thread; once one opens, the ports are
// there again with the connections they had, and the render returns to the server.
class JackAudioBackend : public AudioBackend {
public:
    static constexpr const char* kClientName = "Sonabinder";
    // The named image shown for a peer (JACK clients bring no icon of their own).
    static constexpr const char* kPeerIconName = "routing_peer";

    // A client on the server named by JACK_DEFAULT_SERVER (or the default one);
    // null when no server runs. With startServer the library may start one.
    static std::unique_ptr<JackAudioBackend> open(const std::string& clientName, bool startServer = false);
    // For an engine given no backend: JACK when a server runs or SONABINDER_AUDIO
    // is "jack" (which may start one); null otherwise, so the sound device is used.
    static std::unique_ptr<JackAudioBackend> openForEngine();

    ~JackAudioBackend() override;
    JackAudioBackend(const JackAudioBackend&) = delete;
    JackAudioBackend& operator=(const JackAudioBackend&) = delete;

    std::string name() const override { return "jack"; }
    Status start(const AudioBackendConfig& config, RenderFunction render, DeviceFunction device) override;
    // Waits at most for the cycle under way.
    void stop() override;
    bool isRunning() const override;

    // The client's name on the server (the server may have changed the one asked for).
    std::string clientName() const;

    // Main thread, once: the routing controller and its ports follow the JACK ports from
    // now on: connection states, the receiver's sources, the connected peers; the
    // play-toggle and rewind triggers follow the JACK transport (a start presses a
    // play toggle that is not selected, a stop one that is, a locate to 0 a rewind).
    // JACK has no record transport: recording stays with the application's own controls.
    void bindRouting(std::shared_ptr<RoutingController> routing, std::shared_ptr<RoutingReceiverPort> receiver,
                     std::shared_ptr<RoutingSenderPort> sender);

    // Main thread: called with false when the server has gone (before the routing
    // states follow) and with true when the client is back on a server.
    void setServerHandler(std::function<void(bool running)> handler);

    // Main thread: the queue that the MIDI of "midi_in" goes to, each event at its
    // frame of the cycle that the engine renders next (the same JACK cycle); null
    // for none. The queue must outlive the backend or be unset first.
    void setMidiInput(MidiEventQueue* queue);

    struct State;

private:
    explicit JackAudioBackend(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace sb
