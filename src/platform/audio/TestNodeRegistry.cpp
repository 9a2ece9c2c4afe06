/*
 * Keeps fake node definitions in a State shared by the registry and every instance it creates, and
 * builds TestNodeInstance objects that render a sine or a gain from a copy of a definition. Each
 * instance adds itself to State::live when constructed and removes itself when destroyed. The
 * registry walks that list to disconnect instances, send them remote events or query the host
 * transport through them. Because instances hold the State by shared_ptr, one that outlives the
 * registry still has a State to remove itself from. Rendering needs initialize() first, and no
 * more frames than setMaximumFramesPerSlice allowed.
 */
#include "platform/audio/TestNodeRegistry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace sb {

namespace {

// Two descriptions name the same node when type, subtype and manufacturer match; nothing else in a
// description is compared.
bool sameNode(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

// Builds the listing record: identifier "test:" plus the name, group equal to the name,
// manufacturer name "Test", always two audio outputs, and MIDI input only for instruments.
NodeComponent makeComponent(const std::string& name, FourCC type, FourCC subtype, FourCC manufacturer, NodeClass cls,
                            const char* label, std::uint32_t inputs) {
    NodeComponent c;
    c.desc.componentType = type;
    c.desc.componentSubType = subtype;
    c.desc.componentManufacturer = manufacturer;
    c.identifier = "test:" + name;
    c.name = name;
    c.manufacturerName = "Test";
    c.group = name;
    c.classLabel = label;
    c.nodeClass = cls;
    c.takesMidi = cls == NodeClass::Instrument;
    c.audioInputs = inputs;
    c.audioOutputs = 2;
    return c;
}

class TestNodeInstance;

}  // namespace

// Shared by the registry and its instances; live holds raw pointers that each instance adds in its
// constructor and erases in its destructor, kept in creation order.
struct TestNodeRegistry::State {
    std::vector<Node> nodes;
    int created = 0;
    std::vector<TestNodeInstance*> live;
};

namespace {

class TestNodeInstance : public NodeInstance {
public:
    // Takes the definition by value, so later edits through TestNodeRegistry::node() leave this
    // instance's behaviour unchanged.
    TestNodeInstance(std::shared_ptr<TestNodeRegistry::State> state, const TestNodeRegistry::Node& node)
        : state_(std::move(state)), node_(node) {
        state_->live.push_back(this);
    }
    ~TestNodeInstance() override { std::erase(state_->live, this); }

    const NodeComponent& component() const override { return node_.component; }
    int setMaximumFramesPerSlice(std::uint32_t frames) override {
        maxFrames_ = frames;
        return 0;
    }
    int setOutputFormat(const AudioStreamDescription& format) override {
        // A zero or negative rate falls back to 44100, so the sine step below never divides by
        // zero.
        rate_ = format.sampleRate > 0 ? format.sampleRate : 44100;
        return 0;
    }
    int setInputFormat(const AudioStreamDescription&) override { return 0; }
    int setRemoteControlEventListener(std::function<void(std::uint32_t)> listener) override {
        remote_ = std::move(listener);
        return 0;
    }
    int setHostTransportState(NodeTransportStateFunction transport) override {
        transport_ = std::move(transport);
        return 0;
    }
    int addConnectionListener(std::function<void()> listener) override {
        connectionListeners_.push_back(std::move(listener));
        return 0;
    }
    int isConnected(std::uint32_t& value) const override {
        value = connected_.load() ? 1 : 0;
        return 0;
    }
    int initialize() override {
        if (node_.initializeStatus != 0) return node_.initializeStatus;
        initialized_ = true;
        return 0;
    }
    int uninitialize() override {
        initialized_ = false;
        return 0;
    }
    int render(const AudioTimeStamp&, const AudioBufferList* input, AudioBufferList& output,
               std::uint32_t frames) override {
        // A configured render failure is checked before initialization and the frame limit, so
        // even an uninitialised instance returns it.
        if (node_.renderStatus != 0) return node_.renderStatus;
        if (!initialized_ || frames > maxFrames_) return kNodeErrFailed;
        if (node_.kind == TestNodeRegistry::Kind::Sine) {
            // Phase advance per frame: at 441 Hz and 44100 Hz the step is 2π/100, one full cycle
            // every 100 frames; fmod keeps the phase within one cycle so it does not grow without
            // bound, and every output channel gets the same sample.
            const double step = 2 * std::numbers::pi * double(node_.value) / rate_;
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float s = float(0.5 * std::sin(phase_));
                phase_ = std::fmod(phase_ + step, 2 * std::numbers::pi);
                for (std::uint32_t b = 0; b < output.numberBuffers; ++b) output.buffers[b][i] = s;
            }
            return 0;
        }
        for (std::uint32_t b = 0; b < output.numberBuffers; ++b) {
            // Output channel b reads input channel b, or the last input channel when there are
            // fewer; a mono input feeding a stereo output fills both from buffer 0. With no input,
            // or zero input buffers, the output is silence.
            const float* in = input && input->numberBuffers
                                  ? input->buffers[std::min(b, input->numberBuffers - 1)]
                                  : nullptr;
            for (std::uint32_t i = 0; i < frames; ++i) output.buffers[b][i] = in ? in[i] * node_.value : 0.0f;
        }
        return 0;
    }

    void disconnect() {
        // Cleared before the listeners run, so a listener that calls isConnected sees 0.
        connected_.store(false);
        for (auto& l : connectionListeners_)
            if (l) l();
    }
    void sendRemoteControlEvent(std::uint32_t event) {
        if (remote_) remote_(event);
    }
    int askHostTransport(bool* isPlaying, bool* isRecording, double* samplePosition) const {
        return transport_ ? transport_(isPlaying, isRecording, samplePosition) : kNodeErrFailed;
    }

private:
    std::shared_ptr<TestNodeRegistry::State> state_;
    TestNodeRegistry::Node node_;
    std::uint32_t maxFrames_ = 1156;  // a node's default until told otherwise
    double rate_ = 44100;
    double phase_ = 0;
    bool initialized_ = false;
    std::atomic<bool> connected_{true};
    std::function<void(std::uint32_t)> remote_;
    NodeTransportStateFunction transport_;
    std::vector<std::function<void()>> connectionListeners_;
};

}  // namespace

NodeComponent TestNodeRegistry::generatorComponent(const std::string& name, FourCC subtype, FourCC manufacturer) {
    return makeComponent(name, kNodeTypeGenerator, subtype, manufacturer, NodeClass::Generator, "Generator", 0);
}

NodeComponent TestNodeRegistry::effectComponent(const std::string& name, FourCC subtype, FourCC manufacturer) {
    // Effects take two audio inputs; generators and instruments take none.
    return makeComponent(name, kNodeTypeEffect, subtype, manufacturer, NodeClass::Effect, "Effect", 2);
}

NodeComponent TestNodeRegistry::instrumentComponent(const std::string& name, FourCC subtype, FourCC manufacturer) {
    return makeComponent(name, kNodeTypeInstrument, subtype, manufacturer, NodeClass::Instrument, "Instrument", 0);
}

TestNodeRegistry::TestNodeRegistry() : state_(std::make_shared<State>()) {}
TestNodeRegistry::~TestNodeRegistry() = default;

void TestNodeRegistry::add(Node node) {
    // Removing first keeps at most one node per type, subtype and manufacturer, and the
    // replacement goes to the end of the listing order.
    remove(node.component.desc);
    state_->nodes.push_back(std::move(node));
}

void TestNodeRegistry::addSine(const std::string& name, FourCC subtype, float frequency) {
    add(Node{generatorComponent(name, subtype), Kind::Sine, frequency});
}

void TestNodeRegistry::addGain(const std::string& name, FourCC subtype, float gain) {
    add(Node{effectComponent(name, subtype), Kind::Gain, gain});
}

void TestNodeRegistry::remove(const AudioComponentDescription& desc) {
    std::erase_if(state_->nodes, [&](const Node& n) { return sameNode(n.component.desc, desc); });
}

TestNodeRegistry::Node* TestNodeRegistry::node(const AudioComponentDescription& desc) {
    for (auto& n : state_->nodes)
        if (sameNode(n.component.desc, desc)) return &n;
    return nullptr;
}

std::vector<NodeComponent> TestNodeRegistry::components() {
    std::vector<NodeComponent> out;
    for (const auto& n : state_->nodes) out.push_back(n.component);
    return out;
}

Result<std::unique_ptr<NodeInstance>> TestNodeRegistry::instantiate(const AudioComponentDescription& desc) {
    const Node* n = node(desc);
    // An unknown description or a configured refusal fails before the counter moves, so
    // instancesCreated counts only successes.
    if (!n) return makeError("No such node", kNodeErrUnsupportedType);
    if (n->instantiateStatus != 0) return makeError("The node refused to start", n->instantiateStatus);
    ++state_->created;
    return std::unique_ptr<NodeInstance>(std::make_unique<TestNodeInstance>(state_, *n));
}

int TestNodeRegistry::instancesCreated() const { return state_->created; }
int TestNodeRegistry::liveInstances() const { return int(state_->live.size()); }

void TestNodeRegistry::disconnect(const AudioComponentDescription& desc) {
    // Iterates a copy because a listener may destroy an instance, whose destructor erases it from
    // live while the loop is running.
    const auto live = state_->live;  // listeners may release instances
    for (auto* i : live)
        if (sameNode(i->component().desc, desc)) i->disconnect();
}

void TestNodeRegistry::sendRemoteControlEvent(const AudioComponentDescription& desc, std::uint32_t event) {
    for (auto* i : state_->live)
        if (sameNode(i->component().desc, desc)) i->sendRemoteControlEvent(event);
}

int TestNodeRegistry::askHostTransport(const AudioComponentDescription& desc, bool* isPlaying, bool* isRecording,
                                       double* samplePosition) {
    // Returns at the first match, which is the oldest live instance of that component.
    for (auto* i : state_->live)
        if (sameNode(i->component().desc, desc)) return i->askHostTransport(isPlaying, isRecording, samplePosition);
    return kNodeErrFailed;
}

}  // namespace sb
