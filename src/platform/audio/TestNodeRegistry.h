#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/NodeRegistry.h"

namespace sb {

// An in-process registry of simple nodes for tests and headless runs: sine
// generators, gain effects, and nodes that fail, disconnect or send remote
// events when told to.
class TestNodeRegistry : public NodeRegistry {
public:
    enum class Kind : std::uint8_t { Sine, Gain };
    struct Node {
        NodeComponent component;
        Kind kind = Kind::Gain;
        float value = 1.0f;          // frequency in Hz (sine, amplitude 0.5) or gain factor
        int instantiateStatus = 0;   // non-zero: instantiate() fails with it
        int initializeStatus = 0;    // non-zero: initialize() fails with it
        int renderStatus = 0;        // non-zero: render() answers it (output untouched)
    };

    // Component records with the given codes; name and group as given.
    static NodeComponent generatorComponent(const std::string& name, FourCC subtype, FourCC manufacturer = fourCC("Test"));
    static NodeComponent effectComponent(const std::string& name, FourCC subtype, FourCC manufacturer = fourCC("Test"));
    static NodeComponent instrumentComponent(const std::string& name, FourCC subtype,
                                             FourCC manufacturer = fourCC("Test"));

    TestNodeRegistry();
    ~TestNodeRegistry() override;

    // Adds a node (replacing one with the same type, subtype and manufacturer).
    void add(Node node);
    void addSine(const std::string& name, FourCC subtype, float frequency);
    void addGain(const std::string& name, FourCC subtype, float gain);
    // Uninstalls: listed no more, not creatable; running instances go on.
    void remove(const AudioComponentDescription& desc);
    // The registry's copy of a node, to change how later instances behave; null when absent.
    Node* node(const AudioComponentDescription& desc);

    std::vector<NodeComponent> components() override;
    Result<std::unique_ptr<NodeInstance>> instantiate(const AudioComponentDescription& desc) override;

    // Instances created successfully so far, and those alive now.
    int instancesCreated() const;
    int liveInstances() const;
    // Every live instance of the component lets go of the host and tells its listeners.
    void disconnect(const AudioComponentDescription& desc);
    // Every live instance of the component sends the event to its listener.
    void sendRemoteControlEvent(const AudioComponentDescription& desc, std::uint32_t event);
    // The first live instance of the component asks the host's transport, as a node
    // may from any thread; kNodeErrFailed when none lives or it was given no transport.
    int askHostTransport(const AudioComponentDescription& desc, bool* isPlaying, bool* isRecording,
                         double* samplePosition);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace sb
