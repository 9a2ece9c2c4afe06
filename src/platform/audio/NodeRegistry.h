#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioStreamDescription.h"
#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Result.h"

namespace sb {

// Component types of hosted nodes.
inline constexpr FourCC kNodeTypeGenerator = fourCC("aurg");
inline constexpr FourCC kNodeTypeInstrument = fourCC("auri");
inline constexpr FourCC kNodeTypeEffect = fourCC("aurx");
inline constexpr FourCC kNodeTypeMusicEffect = fourCC("aurm");

// Status codes of node creation and use (the Error code of a failed call).
inline constexpr int kNodeErrDuplicateDescription = -66752;
inline constexpr int kNodeErrUnsupportedType = -66751;
inline constexpr int kNodeErrTooManyInstances = -66750;
inline constexpr int kNodeErrInstanceInvalidated = -66749;
inline constexpr int kNodeErrNotPermitted = -66748;
inline constexpr int kNodeErrInitializationTimedOut = -66747;
inline constexpr int kNodeErrInvalidFormat = -66746;
// A required feature of the node that the host does not provide, or a port it cannot connect.
inline constexpr int kNodeErrMissingFeature = -10879;
// Anything else that failed inside the node.
inline constexpr int kNodeErrFailed = -10875;

// What kind of node a component is, for its drawn icon and its class text.
enum class NodeClass : std::uint8_t { Generator, Instrument, Effect, MusicEffect };

// One installed hosted node, as a registry lists it.
struct NodeComponent {
    AudioComponentDescription desc;  // type from the class; subtype and manufacturer stable per node
    std::string identifier;          // the registry's own key (a plugin URI)
    std::string name;
    std::string manufacturerName;    // project or author
    std::string group;               // bundle or project the node ships in
    std::string classLabel;          // e.g. "Delay", "Generator", "Instrument"
    NodeClass nodeClass = NodeClass::Effect;
    bool takesMidi = false;
    std::uint32_t audioInputs = 0;
    std::uint32_t audioOutputs = 0;
};

// A control input of a node: what a panel needs to show and bound it.
struct NodeControlPort {
    std::uint32_t index = 0;  // the node's own port number
    std::string symbol{};
    std::string name{};
    std::string unit{};  // short unit text ("ms", "Hz"), empty when none
    float minimum = 0;
    float maximum = 1;
    float defaultValue = 0;
    bool toggled = false;
    bool integer = false;
    bool enumeration = false;
    bool logarithmic = false;
    std::vector<std::pair<float, std::string>> scalePoints{};  // by value
};

// A stored setting of a node's controls.
struct NodePreset {
    std::string identifier;
    std::string label;
};

// An interface a node ships of its own (an LV2 UI): its kind and where it lies.
struct NodeInterface {
    std::string uri{};
    std::string typeUri{};
    std::string bundlePath{};
    std::string binaryPath{};
    float updateRate = 0;  // how often, in Hz, it wants the node's outputs; 0 when it names none
};

// Where a node's outputs of one render go, for its own interface (audio thread:
// never allocates, locks or logs).
class NodeOutputSink {
public:
    virtual ~NodeOutputSink() = default;
    virtual void controlOutput(std::uint32_t port, float value) = 0;
    // One event of an atom output: its header and body, `size` bytes in all.
    virtual void atomOutput(std::uint32_t port, const void* atom, std::uint32_t size) = 0;
};

// The host's transport, as a node may ask for it (any thread). Answers a status;
// writes only where a place is given.
using NodeTransportStateFunction = std::function<int(bool* isPlaying, bool* isRecording, double* samplePosition)>;

// A created node. Set up on one thread (the main thread, or the engine's
// node-loading queue before the main thread takes it) in this order: the limits
// and formats, the listeners, then initialize(); render() then runs on the audio
// thread and never allocates, locks or logs. Calls answer a status (0 = fine).
class NodeInstance {
public:
    virtual ~NodeInstance() = default;

    virtual const NodeComponent& component() const = 0;

    // Before initialize().
    virtual int setMaximumFramesPerSlice(std::uint32_t frames) = 0;
    // Before initialize(): the engine's usual cycle (the device's buffer size), at
    // most the maximum. Nodes that care are told it as their block length and get
    // longer render calls in pieces of it.
    virtual int setBlockLength(std::uint32_t frames) { return 0; }
    // The engine's format: float32, non-interleaved. The input format matters for effects only.
    virtual int setOutputFormat(const AudioStreamDescription& format) = 0;
    virtual int setInputFormat(const AudioStreamDescription& format) = 0;

    // Listeners; they may be called on any thread.
    virtual int setRemoteControlEventListener(std::function<void(std::uint32_t event)> listener) = 0;
    virtual int setHostTransportState(NodeTransportStateFunction transport) = 0;
    virtual int addConnectionListener(std::function<void()> listener) = 0;
    // 1 while the node is connected, 0 once it let go of the host.
    virtual int isConnected(std::uint32_t& value) const = 0;

    virtual int initialize() = 0;
    virtual int uninitialize() = 0;

    // Main thread: the control inputs, the presets, and a preset's values by port number.
    virtual std::vector<NodeControlPort> controlPorts() const { return {}; }
    virtual std::vector<NodePreset> presets() const { return {}; }
    virtual std::vector<std::pair<std::uint32_t, float>> presetValues(const std::string& identifier) const {
        return {};
    }
    // Main thread: the interfaces the node ships of its own, of every kind.
    virtual std::vector<NodeInterface> interfaces() const { return {}; }
    // Audio thread between renders (or before the node renders at all): a
    // control input's new value, used from the next render on.
    virtual void setControlValue(std::uint32_t index, float value) {}

    // Audio thread, between renders: events for the next render, at their frame of
    // it, added in frame order (an earlier frame than the last one added counts as
    // that one). False when the node has no such input or no room is left.
    // A MIDI message for the node's MIDI input.
    virtual bool addMidiEvent(std::uint32_t frame, const std::uint8_t* bytes, std::uint32_t size) { return false; }
    // An atom (its header, then `size` bytes in all) for the atom input `port`, as
    // the node's own interface sends it.
    virtual bool addAtomEvent(std::uint32_t port, std::uint32_t frame, const void* atom, std::uint32_t size) {
        return false;
    }

    // Audio thread, after render(): what the node put out in it, control outputs
    // and atom output events, to `sink`.
    virtual void readOutputs(NodeOutputSink& sink) const {}

    // Audio thread, after initialize(): `frames` (at most the maximum) frames of
    // output. `input` is the audio to process for an effect, null for a source.
    virtual int render(const AudioTimeStamp& time, const AudioBufferList* input, AudioBufferList& output,
                       std::uint32_t frames) = 0;
};

// The installed hosted nodes and how to create them. Main thread, but for
// instantiate(), which a registry that reads its nodes in the background lets
// any one thread call at a time.
class NodeRegistry {
public:
    // Posted on the main thread (the registry as object) when a look-up ended.
    static constexpr const char* kComponentsChangedNotification = "NodeRegistryComponentsChanged";

    virtual ~NodeRegistry() = default;

    // Every usable node, in a stable order. Nodes without an audio output are left out.
    virtual std::vector<NodeComponent> components() = 0;
    // Whether the nodes are still being looked up: components() then answers those known so far.
    virtual bool scanning() const { return false; }
    // Creates a node of the component matching type, subtype and manufacturer.
    // The error's code is the status (a kNodeErr... value).
    virtual Result<std::unique_ptr<NodeInstance>> instantiate(const AudioComponentDescription& desc) = 0;
    // Looks the installed nodes up again (after registration changes); a registry
    // that does it in the background posts kComponentsChangedNotification when done.
    virtual void refresh() {}
    // Folders whose changes mean nodes were installed or removed.
    virtual std::vector<std::filesystem::path> watchedFolders() const { return {}; }

    // The registry the application uses: the LV2 one unless another was set.
    static std::shared_ptr<NodeRegistry> shared();
    static void setShared(std::shared_ptr<NodeRegistry> registry);
};

}  // namespace sb
