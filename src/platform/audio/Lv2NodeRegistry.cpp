/*
 * Finds LV2 plug-ins on the LV2 path, describes each one as a node component, caches those
 * descriptions per bundle, and makes running instances of them. Scans run on a serial dispatch
 * queue: State::scan lists the bundles with bundlesOn and compares each bundle's bundleStamp with
 * the one it already knows or has cached. It rereads only the changed bundles, through a private
 * World in readBundles, then publishes a merged list sorted by identifier, writes the cache and
 * posts a change notification. Instantiation finds the description in that list and opens the
 * plugin in a shared World that has loaded every bundle on the path; that World is made on first
 * use and dropped whenever a scan sees a change. Lv2NodeInstance owns every port buffer of its
 * lilv instances and must get its frame count, block length and format before initialize, which
 * instantiates and activates them; every lilv call on a World holds that World's lock.
 */
#include "platform/audio/Lv2NodeRegistry.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/audio/Lv2Worker.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UriMap.h"

namespace sb {

namespace {

// Vocabulary URIs used by the World; each is turned into a lilv node once, in the World's
// constructor.
constexpr const char* kRdfType = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* kDoapName = "http://usefulinc.com/ns/doap#name";
constexpr const char* kRdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
constexpr const char* kAtomSupports = LV2_ATOM__supports;
constexpr std::uint32_t kAtomBufferBytes = 8192;  // at least, for every atom port

// A null node gives the empty string, so optional lookups such as a preset label or a scale point
// label can be passed in unchecked.
std::string nodeString(const LilvNode* n) { return n ? std::string(lilv_node_as_string(n)) : std::string(); }

// Four printable characters (letters and digits) from a stable hash of the text.
FourCC stableCode(const std::string& text) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Nothing here is seeded, so the same text gives the same code in every run and process; the
    // cache stores the codes as computed and relies on this.
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= h >> 33;  // spread the bits before taking digits
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    // Each of the four bytes is one base-62 digit of the mixed hash. The first digit taken, h %
    // 62, ends up in the top byte after the three later shifts. Distinct texts can still collide,
    // and instantiate reports two components with one description as an error.
    FourCC code = 0;
    for (int i = 0; i < 4; ++i) {
        code = (code << 8) | std::uint8_t(kAlphabet[h % 62]);
        h /= 62;
    }
    return code;
}

// "http://lv2plug.in/ns/lv2core#DelayPlugin" -> "Delay".
std::string classLabelOf(const std::string& uri) {
    // Splits after whichever of '#' or '/' comes last. A URI with neither is returned whole, and
    // one that ends in a separator gives the empty string.
    auto cut = uri.find_last_of("#/");
    std::string label = cut == std::string::npos ? uri : uri.substr(cut + 1);
    // The size > 6 test keeps a bare "Plugin" intact, so describe can recognise the generic
    // lv2core#Plugin class by that exact word and skip it.
    if (label.size() > 6 && label.ends_with("Plugin")) label.resize(label.size() - 6);
    return label;
}

// Equality over all three codes; instantiate uses it both to find a component and to notice that
// two components collide.
bool sameNode(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

// URIDs for the plugins: the process-wide table, which their own interfaces share.
struct UridMap {
    // Every World and every instance maps through the same process-wide table, so the type URIDs
    // an instance compares against (sequence, chunk, MIDI event) have the same numbers as those of
    // atoms passed to it.
    LV2_URID map(const char* uri) { return urimap::map(uri); }
    const char* unmap(LV2_URID id) { return urimap::unmap(id); }
};

// The features every instance gets, and the plugin properties this host honours
// (inputs and outputs never share a buffer; it runs live).
// Never destroyed: a scan may still be reading it while the process exits.
const std::set<std::string>& providedFeatures() {
    // Allocated once, on the first call; static initialisation is thread-safe, so scans and
    // instantiations may call this concurrently. missingFeatures checks plugin requirements
    // against the set, and hostKey folds it into the cache's host key, so changing it invalidates
    // old caches.
    static const auto* features = new std::set<std::string>{
        LV2_URID__map,       LV2_URID__unmap,        LV2_OPTIONS__options,   LV2_BUF_SIZE__boundedBlockLength,
        LV2_WORKER__schedule, LV2_CORE__inPlaceBroken, LV2_CORE__isLive,      LV2_CORE__hardRTCapable};
    return *features;
}

// The file of the plugin's library; empty when it names none.
std::string libraryPath(const LilvPlugin* p) {
    std::string out;
    const LilvNode* uri = lilv_plugin_get_library_uri(p);
    // Only a library URI that parses as a file path gives a heap string, which is then freed with
    // lilv_free. Otherwise the result stays empty, and whyLeftOut reports that as a missing
    // library.
    if (char* path = uri ? lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr) : nullptr) {
        out = path;
        lilv_free(path);
    }
    return out;
}

// The features the plugin requires that no instance gets, joined by ", "; empty when none.
std::string missingFeatures(const LilvPlugin* p) {
    std::string missing;
    LilvNodes* required = lilv_plugin_get_required_features(p);
    // A null list means the plugin requires nothing, so there is nothing to free.
    if (!required) return missing;
    LILV_FOREACH (nodes, it, required) {
        const std::string f = nodeString(lilv_nodes_get(required, it));
        // Requirements are matched by exact URI string against providedFeatures. For example, two
        // unmet requirements A and B give "A, B", and a met one adds nothing.
        if (!providedFeatures().contains(f)) missing += (missing.empty() ? "" : ", ") + f;
    }
    lilv_nodes_free(required);
    return missing;
}

}  // namespace

// One lilv world and the nodes the host asks it about. lilv is not thread-safe:
// every use of a shared world holds `lock` (never taken on the audio thread).
struct Lv2NodeRegistry::World {
    // Owned: freed in the destructor, after the nodes made from it.
    LilvWorld* world = nullptr;
    // Taken by instances, by the control, UI and preset queries and by instantiate's lookup. A
    // scan builds its own World in readBundles and shares it with nobody.
    std::mutex lock;
    UridMap urids;
    // Each node is made once, in the constructor, so queries compare against these instead of
    // building URI nodes on every call; the destructor frees all of them.
    LilvNode *audioPort = nullptr, *controlPort = nullptr, *atomPort = nullptr, *cvPort = nullptr,
             *eventPort = nullptr, *inputPort = nullptr, *outputPort = nullptr, *midiEvent = nullptr,
             *atomSupports = nullptr, *rdfType = nullptr, *doapName = nullptr, *connectionOptional = nullptr,
             *instrumentClass = nullptr, *generatorClass = nullptr, *oscillatorClass = nullptr, *toggled = nullptr,
             *integer = nullptr, *enumeration = nullptr, *logarithmic = nullptr, *unitsUnit = nullptr,
             *unitsSymbol = nullptr, *presetClass = nullptr, *rdfsLabel = nullptr, *workerSchedule = nullptr,
             *workerInterface = nullptr, *replaces = nullptr;

    // An empty world whose bundles are loaded one by one, or with `lv2Path` every
    // bundle on that path (and never lilv's own default folders).
    explicit World(const std::string& lv2Path = {}) {
        world = lilv_world_new();
        auto uri = [this](const char* u) { return lilv_new_uri(world, u); };
        // The path option has to be set before load_all, which reads it. With an empty lv2Path
        // nothing is loaded, and readBundles loads bundles one at a time instead.
        if (!lv2Path.empty()) {
            LilvNode* path = lilv_new_string(world, lv2Path.c_str());
            lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
            lilv_node_free(path);
            lilv_world_load_all(world);
        }
        audioPort = uri(LV2_CORE__AudioPort);
        controlPort = uri(LV2_CORE__ControlPort);
        atomPort = uri(LV2_ATOM__AtomPort);
        cvPort = uri(LV2_CORE__CVPort);
        // The older event extension has no header constant here. describe counts its input ports
        // as MIDI inputs when they support MIDI events.
        eventPort = uri("http://lv2plug.in/ns/ext/event#EventPort");
        inputPort = uri(LV2_CORE__InputPort);
        outputPort = uri(LV2_CORE__OutputPort);
        midiEvent = uri(LV2_MIDI__MidiEvent);
        atomSupports = uri(kAtomSupports);
        rdfType = uri(kRdfType);
        doapName = uri(kDoapName);
        connectionOptional = uri(LV2_CORE__connectionOptional);
        instrumentClass = uri(LV2_CORE__InstrumentPlugin);
        generatorClass = uri(LV2_CORE__GeneratorPlugin);
        oscillatorClass = uri(LV2_CORE__OscillatorPlugin);
        toggled = uri(LV2_CORE__toggled);
        integer = uri(LV2_CORE__integer);
        enumeration = uri(LV2_CORE__enumeration);
        logarithmic = uri(LV2_PORT_PROPS__logarithmic);
        unitsUnit = uri(LV2_UNITS__unit);
        unitsSymbol = uri(LV2_UNITS__symbol);
        presetClass = uri(LV2_PRESETS__Preset);
        rdfsLabel = uri(kRdfsLabel);
        workerSchedule = uri(LV2_WORKER__schedule);
        workerInterface = uri(LV2_WORKER__interface);
        replaces = uri("http://purl.org/dc/terms/replaces");
    }
    ~World() {
        for (LilvNode* n : {audioPort, controlPort, atomPort, cvPort, eventPort, inputPort, outputPort, midiEvent,
                            atomSupports, rdfType, doapName, connectionOptional, instrumentClass, generatorClass,
                            oscillatorClass, toggled, integer, enumeration, logarithmic, unitsUnit, unitsSymbol,
                            presetClass, rdfsLabel, workerSchedule, workerInterface, replaces})
            lilv_node_free(n);
        // The world is freed last, after every node that was created from it.
        lilv_world_free(world);
    }
    // Not copyable: a copy would free the same world and nodes twice.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Why the plugin cannot be offered here; empty when it can.
    std::string whyLeftOut(const LilvPlugin* p, const NodeComponent& c) const {
        // The checks stop at the first failure, so a plugin shows exactly one reason. The
        // audio-output count comes from describe's port pass, which therefore has to run before
        // this.
        if (c.audioOutputs == 0) return "it has no audio output";
        // lilv marks replaced plugins only when it loads every bundle itself.
        if (lilv_plugin_is_replaced(p) || lilv_world_ask(world, nullptr, replaces, lilv_plugin_get_uri(p)))
            return "a newer plug-in replaces it";
        const std::string library = libraryPath(p);
        std::error_code ec;
        // The library must exist as a regular file now. A filesystem error is caught in ec rather
        // than thrown, and counts as missing.
        if (library.empty() || !std::filesystem::is_regular_file(library, ec))
            return "its library " + (library.empty() ? std::string("(none)") : library) + " is missing";
        if (const std::string missing = missingFeatures(p); !missing.empty())
            return "it requires " + missing + ", which this host does not provide";
        return {};
    }

    bool portIs(const LilvPlugin* p, const LilvPort* port, const LilvNode* cls) const {
        return lilv_port_is_a(p, port, cls);
    }

    // The plugin as a component; on failure the log line that says why it is left out.
    Result<NodeComponent> describe(const LilvPlugin* p) const {
        NodeComponent c;
        c.identifier = nodeString(lilv_plugin_get_uri(p));
        LilvNode* name = lilv_plugin_get_name(p);
        // Without a name, the label comes from the URI: one ending in #Reverb gives "Reverb".
        c.name = name ? nodeString(name) : classLabelOf(c.identifier);
        lilv_node_free(name);
        const std::uint32_t ports = lilv_plugin_get_num_ports(p);
        // One pass counts audio ports by direction and sets takesMidi for any atom or old-style
        // event input that supports MIDI events. CV ports, control ports and output event ports
        // leave the component unchanged.
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            const bool in = portIs(p, port, inputPort);
            if (portIs(p, port, audioPort)) {
                (in ? c.audioInputs : c.audioOutputs)++;
            } else if (in && (portIs(p, port, atomPort) || portIs(p, port, eventPort)) &&
                       lilv_port_supports_event(p, port, midiEvent)) {
                c.takesMidi = true;
            }
        }
        // These are the only failures. Everything after this point fills in defaults rather than
        // failing.
        if (const std::string why = whyLeftOut(p, c); !why.empty())
            return makeError("LV2 plug-in " + c.name + " (" + c.identifier + ") left out: " + why, kNodeErrFailed);

        bool instrument = false, generator = false;
        std::string label;
        LilvNodes* types = lilv_plugin_get_value(p, rdfType);
        // The first class label other than the generic "Plugin" becomes classLabel; for example,
        // types lv2:Plugin and lv2:DelayPlugin give "Delay". A plugin with no types leaves the
        // loop empty.
        for (LilvIter* t = types ? lilv_nodes_begin(types) : nullptr; t && !lilv_nodes_is_end(types, t);
             t = lilv_nodes_next(types, t)) {
            const LilvNode* type = lilv_nodes_get(types, t);
            if (lilv_node_equals(type, instrumentClass)) instrument = true;
            if (lilv_node_equals(type, generatorClass) || lilv_node_equals(type, oscillatorClass)) generator = true;
            const std::string l = classLabelOf(nodeString(type));
            if (l != "Plugin" && label.empty()) label = l;
        }
        lilv_nodes_free(types);

        // Precedence: instrument beats generator, and a plugin with no audio inputs counts as a
        // generator even when it is not tagged as one; only after that does MIDI input make it a
        // music effect. For example, an untagged synth with MIDI in and no audio in becomes a
        // Generator.
        if (instrument) {
            c.desc.componentType = kNodeTypeInstrument;
            c.nodeClass = NodeClass::Instrument;
        } else if (generator || c.audioInputs == 0) {
            c.desc.componentType = kNodeTypeGenerator;
            c.nodeClass = NodeClass::Generator;
        } else if (c.takesMidi) {
            c.desc.componentType = kNodeTypeMusicEffect;
            c.nodeClass = NodeClass::MusicEffect;
        } else {
            c.desc.componentType = kNodeTypeEffect;
            c.nodeClass = NodeClass::Effect;
        }
        // The fallback label follows the tags, not the chosen class: an untagged plugin with no
        // audio inputs is classed Generator but labelled "Effect".
        if (label.empty()) label = instrument ? "Instrument" : (generator ? "Generator" : "Effect");
        c.classLabel = label;

        // The maker: the project when the plugin names one, else the URI without its last part.
        std::string makerKey, makerName;
        // lilv_plugin_get_project returns a node the caller owns, hence the free below. Its
        // doap:name is looked up among the data this world has loaded.
        if (LilvNode* project = lilv_plugin_get_project(p)) {
            makerKey = nodeString(project);
            if (LilvNodes* names = lilv_world_find_nodes(world, project, doapName, nullptr)) {
                if (lilv_nodes_size(names) > 0) makerName = nodeString(lilv_nodes_get_first(names));
                lilv_nodes_free(names);
            }
            lilv_node_free(project);
        }
        if (makerName.empty()) {
            if (LilvNode* author = lilv_plugin_get_author_name(p)) {
                makerName = nodeString(author);
                lilv_node_free(author);
            }
        }
        // Without a project, the key is the URI up to its last '#' or '/'. Plugins that share that
        // prefix therefore share one manufacturer code.
        if (makerKey.empty()) {
            const auto cut = c.identifier.find_last_of("#/");
            makerKey = cut == std::string::npos ? c.identifier : c.identifier.substr(0, cut);
        }
        c.manufacturerName = makerName.empty() ? "Unknown" : makerName;
        c.group = makerName.empty() ? classLabelOf(nodeString(lilv_plugin_get_bundle_uri(p))) : makerName;
        // Both codes are hashes of strings, so they are the same on every scan and match what the
        // cache holds. The type code comes from the class chosen above.
        c.desc.componentSubType = stableCode(c.identifier);
        c.desc.componentManufacturer = stableCode(makerKey);
        return c;
    }
};
namespace {

// One LV2 plugin as a node. A mono plugin (one audio input and output) runs as
// one instance per channel of the engine's format.
class Lv2NodeInstance : public NodeInstance {
public:
    // Nothing is instantiated yet. plugin_ points into the shared World, which world_ keeps alive
    // for as long as this instance lives.
    Lv2NodeInstance(std::shared_ptr<Lv2NodeRegistry::World> world, const LilvPlugin* plugin, NodeComponent component)
        : world_(std::move(world)), plugin_(plugin), component_(std::move(component)) {}

    ~Lv2NodeInstance() override {
        // The worker is stopped before the instances are deactivated and freed.
        if (worker_) worker_->stop();
        (void)uninitialize();
        std::lock_guard lock(world_->lock);  // freeing may close the library, which the world tracks
        for (LilvInstance* i : instances_) lilv_instance_free(i);
    }

    const NodeComponent& component() const override { return component_; }

    // Allowed only before instantiation. zeros_, scratch_, the CV buffers and the block-length
    // options are sized from this value on the first initialize, so a later change would leave
    // them too small.
    int setMaximumFramesPerSlice(std::uint32_t frames) override {
        if (!instances_.empty() || frames == 0) return kNodeErrFailed;
        maxFrames_ = frames;
        return 0;
    }
    // Feeds only the nominalBlockLength option, which instantiate clips to maxFrames_.
    int setBlockLength(std::uint32_t frames) override {
        if (!instances_.empty() || frames == 0) return kNodeErrFailed;
        blockFrames_ = frames;
        return 0;
    }
    // The channel count decides how many copies a mono plugin gets and how many output buffers are
    // written; it is capped at AudioBufferList::kMaxBuffers.
    int setOutputFormat(const AudioStreamDescription& format) override {
        if (!instances_.empty() || format.sampleRate <= 0 || format.channelsPerFrame == 0 ||
            format.channelsPerFrame > AudioBufferList::kMaxBuffers)
            return kNodeErrInvalidFormat;
        rate_ = format.sampleRate;
        channels_ = format.channelsPerFrame;
        return 0;
    }
    int setInputFormat(const AudioStreamDescription& format) override {
        // There is no conversion: the input must match the output format exactly. Because the
        // check is against the current output format, setOutputFormat has to be called first.
        if (format.sampleRate != rate_ || format.channelsPerFrame != channels_) return kNodeErrInvalidFormat;
        return 0;
    }
    // LV2 plugins send no remote events and never disconnect themselves.
    int setRemoteControlEventListener(std::function<void(std::uint32_t)>) override { return 0; }
    int setHostTransportState(NodeTransportStateFunction) override { return 0; }
    int addConnectionListener(std::function<void()>) override { return 0; }
    int isConnected(std::uint32_t& value) const override {
        value = 1;
        return 0;
    }

    int initialize() override {
        // Calling it while active does nothing. Instantiation happens only on the first call;
        // after uninitialize, a later initialize reactivates the same instances, whose port
        // buffers and control values are left as they were.
        if (active_) return 0;
        if (instances_.empty()) {
            std::lock_guard lock(world_->lock);
            if (int s = instantiate(); s != 0) return s;
        }
        for (LilvInstance* i : instances_) lilv_instance_activate(i);
        active_ = true;
        return 0;
    }

    int uninitialize() override {
        // The instances stay allocated; only the destructor frees them.
        if (!active_) return 0;
        for (LilvInstance* i : instances_) lilv_instance_deactivate(i);
        active_ = false;
        return 0;
    }

    std::vector<NodeControlPort> controlPorts() const override {
        // Reads plugin metadata, not a running instance, so it works before initialize; it still
        // holds the world lock because lilv is shared.
        auto& w = *world_;
        std::lock_guard lock(w.lock);
        const std::uint32_t n = lilv_plugin_get_num_ports(plugin_);
        std::vector<float> mins(n), maxs(n), defs(n);
        lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
        std::vector<NodeControlPort> out;
        for (std::uint32_t i = 0; i < n; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
            if (!lilv_port_is_a(plugin_, port, w.controlPort) || !lilv_port_is_a(plugin_, port, w.inputPort)) continue;
            NodeControlPort c;
            c.index = i;
            c.symbol = nodeString(lilv_port_get_symbol(plugin_, port));
            LilvNode* name = lilv_port_get_name(plugin_, port);
            c.name = name ? nodeString(name) : c.symbol;
            lilv_node_free(name);
            c.toggled = lilv_port_has_property(plugin_, port, w.toggled);
            c.integer = lilv_port_has_property(plugin_, port, w.integer);
            c.enumeration = lilv_port_has_property(plugin_, port, w.enumeration);
            c.logarithmic = lilv_port_has_property(plugin_, port, w.logarithmic);
            // Missing range values get defaults: no minimum gives 0, and no maximum gives 1 for a
            // toggle or minimum + 1 otherwise. Reversed bounds are swapped, and the default is
            // clamped into the range. For example, a non-toggle with no minimum, no maximum and
            // default 5 gives 0..1 with default 1.
            c.minimum = std::isnan(mins[i]) ? 0.0f : mins[i];
            c.maximum = std::isnan(maxs[i]) ? (c.toggled ? 1.0f : c.minimum + 1.0f) : maxs[i];
            if (c.maximum < c.minimum) std::swap(c.minimum, c.maximum);
            c.defaultValue = std::isnan(defs[i]) ? c.minimum : std::clamp(defs[i], c.minimum, c.maximum);
            c.unit = unitText(port);
            if (LilvScalePoints* points = lilv_port_get_scale_points(plugin_, port)) {
                LILV_FOREACH (scale_points, it, points) {
                    const LilvScalePoint* sp = lilv_scale_points_get(points, it);
                    c.scalePoints.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(sp)),
                                               nodeString(lilv_scale_point_get_label(sp)));
                }
                lilv_scale_points_free(points);
                // Scale points are sorted by value; the sort is stable, so points with equal
                // values keep lilv's order.
                std::stable_sort(c.scalePoints.begin(), c.scalePoints.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            }
            out.push_back(std::move(c));
        }
        return out;
    }

    std::vector<NodeInterface> interfaces() const override {
        // One entry per UI and per class of that UI, each with local bundle and binary paths. A UI
        // whose bundle or binary does not parse as a file gives no entries.
        std::lock_guard lock(world_->lock);
        std::vector<NodeInterface> out;
        LilvNode* updateRate = lilv_new_uri(world_->world, LV2_UI__updateRate);
        LilvUIs* uis = lilv_plugin_get_uis(plugin_);
        LILV_FOREACH (uis, it, uis) {
            const LilvUI* ui = lilv_uis_get(uis, it);
            const LilvNodes* types = lilv_ui_get_classes(ui);
            char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_bundle_uri(ui)), nullptr);
            char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
            LilvNode* rate = lilv_world_get(world_->world, lilv_ui_get_uri(ui), updateRate, nullptr);
            // The rate is the UI's ui:updateRate when it is numeric; the entry keeps it only when
            // it is finite and positive, and 0 otherwise.
            const float hz = rate && (lilv_node_is_float(rate) || lilv_node_is_int(rate)) ? lilv_node_as_float(rate) : 0;
            lilv_node_free(rate);
            LILV_FOREACH (nodes, t, types) {
                if (!bundle || !binary) break;
                out.push_back({nodeString(lilv_ui_get_uri(ui)), nodeString(lilv_nodes_get(types, t)), bundle, binary,
                               std::isfinite(hz) && hz > 0 ? hz : 0});
            }
            lilv_free(bundle);
            lilv_free(binary);
        }
        lilv_uis_free(uis);
        lilv_node_free(updateRate);
        return out;
    }

    std::vector<NodePreset> presets() const override {
        auto& w = *world_;
        std::lock_guard lock(w.lock);
        std::vector<NodePreset> out;
        LilvNodes* related = lilv_plugin_get_related(plugin_, w.presetClass);
        if (!related) return out;
        LILV_FOREACH (nodes, it, related) {
            const LilvNode* preset = lilv_nodes_get(related, it);
            // Loads each preset's own data so that its rdfs:label becomes visible. This changes
            // the world, which the lock covers.
            lilv_world_load_resource(w.world, preset);
            NodePreset p{nodeString(preset), {}};
            if (LilvNodes* labels = lilv_world_find_nodes(w.world, preset, w.rdfsLabel, nullptr)) {
                if (lilv_nodes_size(labels) > 0) p.label = nodeString(lilv_nodes_get_first(labels));
                lilv_nodes_free(labels);
            }
            // A preset without a label takes the last part of its URI, and the whole list is then
            // sorted by label.
            if (p.label.empty()) p.label = classLabelOf(p.identifier);
            out.push_back(std::move(p));
        }
        lilv_nodes_free(related);
        std::stable_sort(out.begin(), out.end(), [](const NodePreset& a, const NodePreset& b) { return a.label < b.label; });
        return out;
    }

    std::vector<std::pair<std::uint32_t, float>> presetValues(const std::string& identifier) const override {
        // Reads a preset without touching any instance: lilv_state_restore gets a callback that
        // records (port index, value) pairs instead of setting ports. A preset that cannot be
        // loaded gives an empty list.
        auto& w = *world_;
        std::lock_guard lock(w.lock);
        LV2_URID_Map map{&w.urids, [](LV2_URID_Map_Handle h, const char* uri) {
                             return static_cast<UridMap*>(h)->map(uri);
                         }};
        LilvNode* preset = lilv_new_uri(w.world, identifier.c_str());
        lilv_world_load_resource(w.world, preset);
        LilvState* state = lilv_state_new_from_world(w.world, &map, preset);
        lilv_node_free(preset);
        struct Collect {
            const LilvPlugin* plugin;
            LilvWorld* world;
            std::vector<std::pair<std::uint32_t, float>> values;
        } collect{plugin_, w.world, {}};
        if (state) {
            lilv_state_restore(
                state, nullptr,
                [](const char* symbol, void* data, const void* value, std::uint32_t size, std::uint32_t type) {
                    auto* c = static_cast<Collect*>(data);
                    LilvNode* sym = lilv_new_string(c->world, symbol);
                    const LilvPort* port = lilv_plugin_get_port_by_symbol(c->plugin, sym);
                    lilv_node_free(sym);
                    // Symbols that name no port of this plugin, and values that are not the size
                    // of a float, are dropped.
                    if (!port || size != sizeof(float)) return;
                    float v;
                    std::memcpy(&v, value, sizeof v);
                    c->values.emplace_back(lilv_port_get_index(c->plugin, port), v);
                },
                &collect, 0, nullptr);
            lilv_state_free(state);
        }
        return std::move(collect.values);
    }

    void setControlValue(std::uint32_t index, float value) override {
        // The value is written into every copy's control array, which the plugin reads directly as
        // its port buffer. An index at or beyond the port count is ignored.
        for (Ports& pp : ports_)
            if (index < pp.controls.size()) pp.controls[index] = value;
    }

    bool addMidiEvent(std::uint32_t frame, const std::uint8_t* bytes, std::uint32_t size) override {
        // Each copy gets the event on its MIDI atom input, and copies without one are skipped.
        // append is evaluated before `added`, so every copy is tried even after one has taken the
        // event; the result is true when at least one did.
        bool added = false;
        for (Ports& pp : ports_)
            if (pp.midiIn < pp.atomIn.size()) added = append(pp, pp.midiIn, frame, midiEvent_, bytes, size) || added;
        return added;
    }

    bool addAtomEvent(std::uint32_t port, std::uint32_t frame, const void* atom, std::uint32_t size) override {
        // The atom must be a whole header plus its body within size; bytes after the body are
        // ignored. For example, size 24 with a header size of 20 is rejected, because 8 + 20 > 24.
        if (!atom || size < sizeof(LV2_Atom)) return false;
        const auto* header = static_cast<const LV2_Atom*>(atom);
        if (header->size > size - sizeof(LV2_Atom)) return false;
        bool added = false;
        // The port is matched by plugin port index, not by position. Only the body is copied, with
        // the type taken from the header.
        for (Ports& pp : ports_)
            for (std::size_t a = 0; a < pp.atomIn.size(); ++a)
                if (pp.atomIn[a].first == port)
                    added = append(pp, a, frame, header->type, header + 1, header->size) || added;
        return added;
    }

    void readOutputs(NodeOutputSink& sink) const override {
        if (ports_.empty()) return;
        // A node of one copy per channel: the first speaks for all.
        const Ports& pp = ports_[0];
        // These are the values the plugin wrote into its control array during the last run.
        for (std::uint32_t index : pp.controlOut) sink.controlOutput(index, pp.controls[index]);
        for (const auto& [index, buf] : pp.atomOut) {
            const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(buf.data());
            // A plugin that wrote nothing left the room as it was given.
            if (seq->atom.type != atomSequence_ || seq->atom.size > atomBytes_ - sizeof(LV2_Atom)) continue;
            // Each event goes out as a whole atom, header plus body, so a 3-byte MIDI body is
            // reported with size 11.
            LV2_ATOM_SEQUENCE_FOREACH (seq, e) {
                sink.atomOutput(index, &e->body, std::uint32_t(sizeof(LV2_Atom)) + e->body.size);
            }
        }
    }

    int render(const AudioTimeStamp&, const AudioBufferList* input, AudioBufferList& output,
               std::uint32_t frames) override {
        // More frames than setMaximumFramesPerSlice allowed are refused, because every buffer is
        // sized for that count.
        if (!active_ || frames > maxFrames_) return kNodeErrFailed;
        // The plugin never runs longer than the block it was told of.
        const std::uint32_t block = std::uint32_t(std::max<std::int32_t>(maxBlock_, 1));
        for (std::uint32_t done = 0; done < frames; done += block)
            runSlice(input, output, done, std::min(block, frames - done), done == 0);
        return 0;
    }

private:
    // Runs every copy over `frames` frames from `offset`; the events queued for
    // this render go to the first slice, at a frame within it.
    void runSlice(const AudioBufferList* input, AudioBufferList& output, std::uint32_t offset, std::uint32_t frames,
                  bool first) {
        // An output whose channel is at or past this count is routed to scratch_ and discarded.
        const std::uint32_t outs = std::min(output.numberBuffers, channels_);
        for (std::size_t k = 0; k < instances_.size(); ++k) {
            Ports& pp = ports_[k];
            // Inputs: the instance's channel for a per-channel instance, else channel i (the last one repeated).
            for (std::size_t i = 0; i < pp.audioIn.size(); ++i) {
                const float* src = zeros_.data();
                if (input && input->numberBuffers > 0) {
                    // Without input, the plugin reads silence from zeros_. Otherwise copy k reads
                    // channel k and a single instance's input i reads channel i, both clamped to
                    // the last buffer; for example, a stereo-in plugin fed one channel reads
                    // channel 0 on both inputs.
                    const std::uint32_t ch = instances_.size() > 1 ? std::uint32_t(k) : std::uint32_t(i);
                    src = input->buffers[std::min(ch, input->numberBuffers - 1)] + offset;
                }
                // Ports are reconnected on every slice because the buffer pointers move with
                // offset and may differ from one render to the next.
                lilv_instance_connect_port(instances_[k], pp.audioIn[i], const_cast<float*>(src));
            }
            for (std::size_t o = 0; o < pp.audioOut.size(); ++o) {
                const std::uint32_t ch = instances_.size() > 1 ? std::uint32_t(k) : std::uint32_t(o);
                // For example, a single instance with three outputs on a stereo engine sends
                // output 2 to scratch_.
                float* dst = ch < outs ? output.buffers[ch] + offset : scratch_.data();
                lilv_instance_connect_port(instances_[k], pp.audioOut[o], dst);
            }
            // Before each run, every atom output is reset to an empty Chunk whose size is the full
            // capacity, which is how LV2 tells a plugin how much room it may write into.
            for (auto& [index, buf] : pp.atomOut) {
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buf.data());
                seq->atom.size = atomBytes_ - sizeof(LV2_Atom);
                seq->atom.type = atomChunk_;
            }
            // Event times were stored for the whole render and are clamped into this first slice;
            // for example, an event at frame 700 in a 512-frame slice runs at 511.
            if (first && frames > 0) {
                for (auto& [index, buf] : pp.atomIn) {
                    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buf.data());
                    LV2_ATOM_SEQUENCE_FOREACH (seq, e) e->time.frames = std::min<std::int64_t>(e->time.frames, frames - 1);
                }
            }
            lilv_instance_run(instances_[k], frames);
            // endRun is called for each copy right after that copy has run.
            if (worker_) worker_->endRun(k);
            // The events were for this run; the next starts empty.
            for (std::size_t a = 0; a < pp.atomIn.size(); ++a) clearSequence(pp, a);
        }
        // A plugin with fewer outputs than the engine has channels: the last output fills the rest.
        const std::uint32_t produced =
            instances_.size() > 1 ? std::uint32_t(instances_.size()) : std::uint32_t(ports_[0].audioOut.size());
        // produced is the count of distinct output channels: one per copy, or the single
        // instance's output count. For example, a 1-in, 2-out plugin on a 4-channel engine gives
        // produced 2, and channels 2 and 3 are copies of channel 1.
        for (std::uint32_t ch = std::max<std::uint32_t>(produced, 1); ch < outs; ++ch)
            std::memcpy(output.buffers[ch] + offset, output.buffers[produced - 1] + offset, frames * sizeof(float));
    }

    // The port layout of one copy. The index vectors hold plugin port indices. atomIn and atomOut
    // pair an index with a buffer of 64-bit words, so each sequence is 8-byte aligned, and
    // controls has one slot for every port, not only for control ports.
    struct Ports {
        std::vector<std::uint32_t> audioIn, audioOut;
        std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> atomIn, atomOut;
        std::vector<std::uint32_t> lastFrame;            // per atom input: of its last event
        // size_t(-1) means there is no MIDI input; addMidiEvent's test `midiIn < atomIn.size()`
        // rejects it.
        std::size_t midiIn = std::size_t(-1);            // the atom input that takes MIDI
        std::vector<float> controls;  // one per port index
        std::vector<std::uint32_t> controlOut;  // the control outputs' indices
        // One silent buffer of maxFrames_ samples per CV port, connected once.
        std::vector<std::vector<float>> cv;
    };

    void clearSequence(Ports& pp, std::size_t a) {
        // Resets an input to an empty sequence and its last-frame floor to 0, so the next render's
        // events can start at frame 0 again.
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(pp.atomIn[a].second.data());
        seq->atom.type = atomSequence_;
        lv2_atom_sequence_clear(seq);
        pp.lastFrame[a] = 0;
    }

    // Appends an event to atom input `a`, never before the last one; false when full.
    bool append(Ports& pp, std::size_t a, std::uint32_t frame, LV2_URID type, const void* body, std::uint32_t size) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(pp.atomIn[a].second.data());
        const std::uint32_t capacity = atomBytes_ - std::uint32_t(sizeof(LV2_Atom));
        // The capacity is the buffer minus the sequence's atom header, and a new event needs its
        // 16-byte event header plus its body. For example, an 8192-byte buffer has 8184 bytes of
        // room, and a 3-byte MIDI event takes 19 bytes, padded to 24.
        if (size > capacity || capacity - seq->atom.size < sizeof(LV2_Atom_Event) + size) return false;
        LV2_Atom_Event* e = lv2_atom_sequence_end(&seq->body, seq->atom.size);
        // Times never go backwards within a run: an event earlier than the previous one is moved
        // up to it. For example, events at frames 100 and then 40 both run at frame 100.
        pp.lastFrame[a] = std::max(frame, pp.lastFrame[a]);
        e->time.frames = pp.lastFrame[a];
        e->body.type = type;
        e->body.size = size;
        if (size) std::memcpy(e + 1, body, size);
        seq->atom.size += lv2_atom_pad_size(std::uint32_t(sizeof(LV2_Atom_Event)) + size);
        return true;
    }

    // The unit's own symbol when it names one, else the last part of its name.
    std::string unitText(const LilvPort* port) const {
        auto& w = *world_;
        LilvNodes* units = lilv_port_get_value(plugin_, port, w.unitsUnit);
        std::string text;
        // Only the first unit is used. Its units:symbol comes from loaded data, and a unit without
        // one falls back to its URI's last part.
        if (units && lilv_nodes_size(units) > 0) {
            const LilvNode* unit = lilv_nodes_get_first(units);
            if (LilvNodes* symbols = lilv_world_find_nodes(w.world, unit, w.unitsSymbol, nullptr)) {
                if (lilv_nodes_size(symbols) > 0) text = nodeString(lilv_nodes_get_first(symbols));
                lilv_nodes_free(symbols);
            }
            if (text.empty() && lilv_node_is_uri(unit)) text = classLabelOf(nodeString(unit));
        }
        lilv_nodes_free(units);
        return text;
    }

    int instantiate() {
        LV2_URID_Map map{&world_->urids, [](LV2_URID_Map_Handle h, const char* uri) {
                             return static_cast<UridMap*>(h)->map(uri);
                         }};
        LV2_URID_Unmap unmap{&world_->urids, [](LV2_URID_Unmap_Handle h, LV2_URID id) {
                                 return static_cast<UridMap*>(h)->unmap(id);
                             }};
        // The map and unmap structs are members because plugins keep the feature pointers; locals
        // would dangle once this returns.
        map_ = map;
        unmap_ = unmap;
        UridMap& u = world_->urids;
        // Mapped once here so that append, readOutputs and runSlice never have to map a URI while
        // audio runs.
        atomSequence_ = u.map(LV2_ATOM__Sequence);
        atomChunk_ = u.map(LV2_ATOM__Chunk);
        midiEvent_ = u.map(LV2_MIDI__MidiEvent);
        rateF_ = float(rate_);
        minBlock_ = 0;
        // The engine's cycle when it told one: what the plugin is usually run with.
        maxBlock_ = std::int32_t(maxFrames_);
        nominalBlock_ = std::int32_t(blockFrames_ ? std::min(blockFrames_, maxFrames_) : maxFrames_);
        atomBytes_ = atomBufferBytes();
        sequenceSize_ = std::int32_t(atomBytes_);
        const LV2_URID atomInt = u.map(LV2_ATOM__Int), atomFloat = u.map(LV2_ATOM__Float);
        // Each option points into a member integer or float that lives as long as the instance.
        // The final all-zero entry ends the array, as the options interface requires.
        options_ = {
            {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__minBlockLength), sizeof(std::int32_t), atomInt, &minBlock_},
            {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t), atomInt, &maxBlock_},
            {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t), atomInt,
             &nominalBlock_},
            {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_BUF_SIZE__sequenceSize), sizeof(std::int32_t), atomInt, &sequenceSize_},
            {LV2_OPTIONS_INSTANCE, 0, u.map(LV2_PARAMETERS__sampleRate), sizeof(float), atomFloat, &rateF_},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        mapFeature_ = {LV2_URID__map, &map_};
        unmapFeature_ = {LV2_URID__unmap, &unmap_};
        optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
        boundedFeature_ = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        // features_ ends with a null. For each copy, the worker feature, when there is one, is
        // inserted just before that null at features.end() - 1.
        features_ = {&mapFeature_, &unmapFeature_, &optionsFeature_, &boundedFeature_, nullptr};

        // Only a plugin with exactly one audio input and one audio output on a multichannel engine
        // is copied, one copy per channel. For example, a mono plugin on stereo gives two
        // instances, and a stereo plugin gives one.
        const std::uint32_t count =
            (component_.audioInputs == 1 && component_.audioOutputs == 1 && channels_ > 1) ? channels_ : 1;
        // Shared by all copies: zeros_ is silence for unused inputs and scratch_ is a sink for
        // surplus outputs, both sized for the largest render.
        zeros_.assign(maxFrames_, 0.0f);
        scratch_.assign(maxFrames_, 0.0f);
        // A plugin that may schedule work gets one worker for all its copies: its
        // work never runs twice at once.
        if (lilv_plugin_has_feature(plugin_, world_->workerSchedule) ||
            lilv_plugin_has_extension_data(plugin_, world_->workerInterface))
            worker_ = std::make_unique<Lv2Worker>(std::size_t(1) << 16, count);
        for (std::uint32_t k = 0; k < count; ++k) {
            std::vector<const LV2_Feature*> features = features_;
            if (worker_) features.insert(features.end() - 1, worker_->feature(k));
            LilvInstance* inst = lilv_plugin_instantiate(plugin_, rate_, features.data());
            if (!inst) {
                logf("LV2 plug-in %s (%s) could not be instantiated from %s", component_.name.c_str(),
                     component_.identifier.c_str(), libraryPath(plugin_).c_str());
                return kNodeErrFailed;
            }
            instances_.push_back(inst);
            if (worker_)
                worker_->attach(lilv_instance_get_handle(inst),
                                static_cast<const LV2_Worker_Interface*>(
                                    lilv_instance_get_extension_data(inst, LV2_WORKER__interface)),
                                k);
            ports_.emplace_back();
            // ports_ grows alongside instances_, so index k means the same copy in both. Moving a
            // Ports when ports_ grows keeps each inner vector's heap buffer where it was, so the
            // pointers already given to earlier copies stay valid.
            if (int s = connectPorts(inst, ports_.back()); s != 0) return s;
        }
        return 0;
    }

    // One size for every atom buffer, as the sequence size option tells it: the
    // largest room any atom port asks for, and never below the usual.
    std::uint32_t atomBufferBytes() const {
        std::uint32_t bytes = kAtomBufferBytes;
        LilvNode* minimumSize = lilv_new_uri(world_->world, LV2_RESIZE_PORT__minimumSize);
        const std::uint32_t n = lilv_plugin_get_num_ports(plugin_);
        for (std::uint32_t i = 0; i < n; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
            if (!lilv_port_is_a(plugin_, port, world_->atomPort)) continue;
            // Sizes from every atom port, input or output, can only raise the common size. For
            // example, requests of 4096 and 100001 give 100001, and the rounding below makes that
            // 100008.
            if (LilvNodes* sizes = lilv_port_get_value(plugin_, port, minimumSize)) {
                LILV_FOREACH (nodes, it, sizes) {
                    const LilvNode* v = lilv_nodes_get(sizes, it);
                    // Bounded, so a typo in a plugin's data cannot ask for gigabytes.
                    if (lilv_node_is_int(v))
                        bytes = std::max(bytes, std::uint32_t(std::clamp(lilv_node_as_int(v), 0, 1 << 24)));
                }
                lilv_nodes_free(sizes);
            }
        }
        lilv_node_free(minimumSize);
        // Whole 8-byte words, as the buffers are made of them.
        return (bytes + 7u) & ~7u;
    }

    // Every port must be connected, or the plugin is refused: audio ports go to zeros_ or scratch_
    // until runSlice rebinds them, control ports to their slot in controls, atom and CV ports to
    // buffers owned here, and optional unknown ports to null.
    int connectPorts(LilvInstance* inst, Ports& pp) {
        const LilvPlugin* p = plugin_;
        const std::uint32_t n = lilv_plugin_get_num_ports(p);
        // controls is given its full size before any pointer into it is handed out, so those
        // pointers stay valid.
        pp.controls.assign(n, 0.0f);
        std::vector<float> mins(n), maxs(n), defs(n);
        lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
        auto& w = *world_;
        for (std::uint32_t i = 0; i < n; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            const bool in = lilv_port_is_a(p, port, w.inputPort);
            if (lilv_port_is_a(p, port, w.audioPort)) {
                (in ? pp.audioIn : pp.audioOut).push_back(i);
                lilv_instance_connect_port(inst, i, in ? zeros_.data() : scratch_.data());
            } else if (lilv_port_is_a(p, port, w.controlPort)) {
                float v = defs[i];
                // A control starts at its default, else at its minimum, else at 0. Output controls
                // get the same starting value and are then written by the plugin.
                if (std::isnan(v)) v = std::isnan(mins[i]) ? 0.0f : mins[i];
                pp.controls[i] = v;
                if (!in) pp.controlOut.push_back(i);
                lilv_instance_connect_port(inst, i, &pp.controls[i]);
            } else if (lilv_port_is_a(p, port, w.atomPort)) {
                auto& list = in ? pp.atomIn : pp.atomOut;
                list.emplace_back(i, std::vector<std::uint64_t>(atomBytes_ / sizeof(std::uint64_t), 0));
                lilv_instance_connect_port(inst, i, list.back().second.data());
                if (in) {
                    pp.lastFrame.push_back(0);
                    // Only the first MIDI-capable atom input receives addMidiEvent; any later ones
                    // receive only addAtomEvent.
                    if (pp.midiIn == std::size_t(-1) && lilv_port_supports_event(p, port, w.midiEvent))
                        pp.midiIn = pp.atomIn.size() - 1;
                    // An input sequence starts empty, so a run before any event still reads a
                    // valid sequence.
                    clearSequence(pp, pp.atomIn.size() - 1);
                }
            } else if (lilv_port_is_a(p, port, w.cvPort)) {
                pp.cv.emplace_back(maxFrames_, 0.0f);
                lilv_instance_connect_port(inst, i, pp.cv.back().data());
            } else if (lilv_port_has_property(p, port, w.connectionOptional)) {
                // A port of unknown type is accepted only when the plugin marks its connection
                // optional, and then it gets no buffer.
                lilv_instance_connect_port(inst, i, nullptr);
            } else {
                logf("Cannot connect port %u of %s", unsigned(i), component_.identifier.c_str());
                return kNodeErrMissingFeature;
            }
        }
        // Vectors above were filled before connecting; their buffers no longer move.
        return 0;
    }

    // Keeps the World, and with it plugin_, alive for as long as this instance lives.
    std::shared_ptr<Lv2NodeRegistry::World> world_;
    const LilvPlugin* plugin_;
    NodeComponent component_;
    std::uint32_t maxFrames_ = kMaximumFramesPerSlice;
    std::uint32_t blockFrames_ = 0;  // the engine's cycle, 0 when not told
    std::uint32_t atomBytes_ = kAtomBufferBytes;
    double rate_ = 44100;
    std::uint32_t channels_ = 2;
    bool active_ = false;
    std::vector<LilvInstance*> instances_;
    std::vector<Ports> ports_;
    std::vector<float> zeros_, scratch_;
    LV2_URID atomSequence_ = 0, atomChunk_ = 0, midiEvent_ = 0;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    float rateF_ = 44100;
    // Plugins read these through options_, so they must stay where they are. The class is neither
    // copyable nor movable, because it has a unique_ptr member and a user-declared destructor.
    std::int32_t minBlock_ = 0, maxBlock_ = 0, nominalBlock_ = 0, sequenceSize_ = 0;
    std::vector<LV2_Options_Option> options_;
    LV2_Feature mapFeature_{}, unmapFeature_{}, optionsFeature_{}, boundedFeature_{};
    std::vector<const LV2_Feature*> features_;
    std::unique_ptr<Lv2Worker> worker_;  // shared by the copies, for plugins that use one
};

}  // namespace

namespace {

// What one bundle offers, as read from its files or from the cache.
struct ScannedBundle {
    // The bundleStamp taken when the bundle was read; the next scan compares against it to decide
    // whether to reread.
    std::string stamp;
    std::vector<NodeComponent> components;
    std::vector<std::string> leftOut;  // the log line for each plugin left out
};
using BundleMap = std::map<std::string, ScannedBundle>;

constexpr int kCacheVersion = 1;

// Tells the host's own abilities apart: a cache written by a host that provides
// other features judged its plugins by them.
std::string hostKey() {
    // Gives the version followed by each feature URI in set order. A change to either makes every
    // existing cache be ignored.
    std::string key = std::to_string(kCacheVersion);
    for (const auto& f : providedFeatures()) key += " " + f;
    return key;
}

// A bundle written this recently may still be being copied in.
constexpr double kSettleSeconds = 2.0;

// Wall-clock time since the epoch, in nanoseconds, the unit of the mtimeNs values it is subtracted
// from.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The bundles on the path, in its order: each folder below a path entry that has a
// manifest. `unsettled` is set when a folder without one was made very recently.
std::vector<std::string> bundlesOn(const std::vector<std::filesystem::path>& folders, bool& unsettled) {
    std::vector<std::string> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::vector<std::string> here;
        // An error ends the walk of that folder without complaint, so a missing path entry
        // contributes nothing. Folders are sorted within each entry, so the order is path order
        // first, then name.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            if (!it->is_directory(fec)) continue;
            if (std::filesystem::is_regular_file(it->path() / "manifest.ttl", fec)) {
                here.push_back(it->path().string());
            } else if (const auto stamp = files::fileStamp(it->path());
                       stamp && double(nowNs() - stamp->mtimeNs) < kSettleSeconds * 1e9) {
                unsettled = true;
            }
        }
        std::sort(here.begin(), here.end());
        out.insert(out.end(), here.begin(), here.end());
    }
    return out;
}

// The names, sizes and modification times of the bundle and the files in it, hashed:
// another stamp means the bundle changed. Reads no file. `unsettled` is set when one
// of them changed very recently.
std::string bundleStamp(const std::string& bundle, bool& unsettled) {
    const std::int64_t now = nowNs();
    auto recent = [&](const std::optional<files::FileStamp>& stamp) {
        if (stamp && double(now - stamp->mtimeNs) < kSettleSeconds * 1e9) unsettled = true;
    };
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const std::string& text) {
        for (unsigned char c : text) {
            h ^= c;
            h *= 1099511628211ull;
        }
        // An extra byte is folded in after each string as a separator, so "ab" + "c" and "a" +
        // "bc" hash differently.
        h ^= 0xff;
        h *= 1099511628211ull;
    };
    std::vector<std::string> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
        const auto stamp = files::fileStamp(it->path());
        recent(stamp);
        // A file whose stamp cannot be read counts as "-", so such a file appearing or vanishing
        // still changes the hash.
        entries.push_back(it->path().filename().string() + "|" + (stamp ? std::to_string(stamp->size) + "|" +
                                                                              std::to_string(stamp->mtimeNs)
                                                                        : std::string("-")));
    }
    // Sorted so that the hash does not depend on the order in which the directory is listed.
    std::sort(entries.begin(), entries.end());
    const auto self = files::fileStamp(bundle);
    recent(self);
    mix(self ? std::to_string(self->mtimeNs) : std::string("-"));
    for (const auto& e : entries) mix(e);
    char text[17];
    // The 64-bit hash as 16 hex digits.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

nlohmann::json componentJson(const NodeComponent& c) {
    return {{"type", c.desc.componentType},
            {"subtype", c.desc.componentSubType},
            {"manufacturer", c.desc.componentManufacturer},
            {"identifier", c.identifier},
            {"name", c.name},
            {"manufacturerName", c.manufacturerName},
            {"group", c.group},
            {"classLabel", c.classLabel},
            {"class", int(c.nodeClass)},
            {"takesMidi", c.takesMidi},
            {"audioInputs", c.audioInputs},
            {"audioOutputs", c.audioOutputs}};
}

NodeComponent componentFromJson(const nlohmann::json& j) {
    // Every key is required. A missing or mistyped key throws a nlohmann::json exception, which
    // readCache catches and then discards the whole cache.
    NodeComponent c;
    c.desc.componentType = j.at("type").get<FourCC>();
    c.desc.componentSubType = j.at("subtype").get<FourCC>();
    c.desc.componentManufacturer = j.at("manufacturer").get<FourCC>();
    c.identifier = j.at("identifier").get<std::string>();
    c.name = j.at("name").get<std::string>();
    c.manufacturerName = j.at("manufacturerName").get<std::string>();
    c.group = j.at("group").get<std::string>();
    c.classLabel = j.at("classLabel").get<std::string>();
    // The class number is clamped between 0 and MusicEffect's value; for example, -1 becomes class
    // 0.
    c.nodeClass = NodeClass(std::clamp(j.at("class").get<int>(), 0, int(NodeClass::MusicEffect)));
    c.takesMidi = j.at("takesMidi").get<bool>();
    c.audioInputs = j.at("audioInputs").get<std::uint32_t>();
    c.audioOutputs = j.at("audioOutputs").get<std::uint32_t>();
    return c;
}

// Caps the cache read at 64 MiB.
constexpr std::uint64_t kMaxCacheBytes = 64ull << 20;

// The bundles of the cache file; none when it is missing, from another host or unreadable.
BundleMap readCache(const std::filesystem::path& file) {
    BundleMap out;
    if (file.empty() || !files::fileExists(file)) return out;
    auto text = files::readRegularFile(file, kMaxCacheBytes);
    if (!text) return out;
    auto parsed = Json::parse(*text);
    if (!parsed) return out;
    try {
        const nlohmann::json& j = *parsed;
        // A host key that does not match discards everything, so the first scan rereads every
        // bundle.
        if (j.at("host").get<std::string>() != hostKey()) return out;
        for (const auto& b : j.at("bundles")) {
            ScannedBundle bundle;
            bundle.stamp = b.at("stamp").get<std::string>();
            for (const auto& c : b.at("components")) bundle.components.push_back(componentFromJson(c));
            for (const auto& l : b.at("leftOut")) bundle.leftOut.push_back(l.get<std::string>());
            out[b.at("path").get<std::string>()] = std::move(bundle);
        }
    } catch (const nlohmann::json::exception&) {
        // Any malformed entry empties the result, so part of a cache is never used.
        out.clear();
    }
    return out;
}

void writeCache(const std::filesystem::path& file, const BundleMap& bundles) {
    if (file.empty()) return;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [path, b] : bundles) {
        nlohmann::json components = nlohmann::json::array();
        for (const auto& c : b.components) components.push_back(componentJson(c));
        list.push_back({{"path", path}, {"stamp", b.stamp}, {"components", components}, {"leftOut", b.leftOut}});
    }
    const std::string text = Json::dump(nlohmann::json{{"host", hostKey()}, {"bundles", list}});
    std::error_code ec;
    // Errors creating the folder are ignored here; a failed write is logged below instead.
    std::filesystem::create_directories(file.parent_path(), ec);
    // Written beside it and renamed, so a reader never sees half a file.
    const std::filesystem::path temp = file.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // When the write fails, the temporary file is left behind and the old cache stays as it
        // was.
        if (!out.flush()) {
            logf("Could not write the plug-in cache %s", temp.c_str());
            return;
        }
    }
    std::filesystem::rename(temp, file, ec);
    if (ec) logf("Could not write the plug-in cache %s: %s", file.c_str(), ec.message().c_str());
}

// Reads the bundles through a world of their own, in the path's order. A plugin
// already described by an earlier bundle of this read stays with that one.
// `paths` pairs each bundle with its stamp, taken before it is read.
void readBundles(const std::vector<std::pair<std::string, std::string>>& paths, BundleMap& into,
                 const std::atomic<bool>& closing) {
    if (paths.empty()) return;
    // A fresh world for each call, loading only the bundles read here, in path order. After each
    // load, lilv_world_get_all_plugins lists the plugins of this bundle and all earlier ones, and
    // `seen` keeps each plugin from being counted twice.
    Lv2NodeRegistry::World w;
    std::set<std::string> seen;
    for (const auto& [path, stamp] : paths) {
        // On close, the bundles not yet read are absent from `into`, and scan returns without
        // publishing anything.
        if (closing.load()) return;
        ScannedBundle& bundle = into[path];
        // The entry is reset even when it already existed, so a reread bundle drops its old
        // components.
        bundle = ScannedBundle{stamp, {}, {}};
        LilvNode* uri = lilv_new_file_uri(w.world, nullptr, (path + "/").c_str());
        lilv_world_load_bundle(w.world, uri);
        lilv_node_free(uri);
        const LilvPlugins* plugins = lilv_world_get_all_plugins(w.world);
        LILV_FOREACH (plugins, it, plugins) {
            const LilvPlugin* p = lilv_plugins_get(plugins, it);
            // A plugin URI first met in an earlier bundle of this read stays with that bundle,
            // even if a later bundle declares it too.
            if (!seen.insert(nodeString(lilv_plugin_get_uri(p))).second) continue;
            auto described = w.describe(p);
            if (described) bundle.components.push_back(std::move(*described));
            else bundle.leftOut.push_back(described.error().message);
        }
    }
}

}  // namespace

struct Lv2NodeRegistry::State {
    std::vector<std::filesystem::path> folders;  // the LV2 path when the registry was made
    std::filesystem::path cacheFile;
    // Set once, by the destructor; checked between bundles and before any rescan is scheduled.
    std::atomic<bool> closing{false};

    mutable std::mutex mutex;  // guards what follows
    mutable std::condition_variable idle;
    bool cacheRead = false;
    BundleMap bundles;                     // by path
    std::vector<NodeComponent> components;  // of every bundle, by identifier
    int pending = 0;                        // scans queued or running
    bool queued = false;                    // one is queued and not started
    bool laterQueued = false;               // one waits to be queued
    std::set<std::string> logged;           // left-out lines told already
    // Reset whenever a scan changes anything; instances made before that keep their own shared_ptr
    // to the older world.
    std::shared_ptr<World> full;            // every bundle, for instances; made on first use

    std::string lv2Path() const {
        std::string path;
        // Joins the folders with ':', in order, for the world that loads every bundle.
        for (const auto& f : folders) path += (path.empty() ? "" : ":") + f.string();
        return path;
    }

    // Queue thread: reads the bundles that are new or changed, keeps the rest. Answers
    // whether a bundle may still be being written (worth another look soon).
    bool scan() {
        if (closing.load()) return false;
        bool unsettled = false;
        const std::vector<std::string> onPath = bundlesOn(folders, unsettled);
        BundleMap known;
        {
            std::lock_guard lock(mutex);
            // queued is cleared at the start, so a refresh that arrives during this scan queues
            // another scan, which will see later changes.
            queued = false;
            known = bundles;
        }
        const bool firstScan = !cacheRead;
        // The cache is consulted only on the first scan; after that, the in-memory bundles are the
        // reference.
        if (firstScan) known = readCache(cacheFile);
        BundleMap next;
        std::vector<std::pair<std::string, std::string>> changed;
        for (const auto& path : onPath) {
            bool recent = false;
            std::string stamp = bundleStamp(path, recent);
            auto it = known.find(path);
            // A bundle whose stamp matches is kept without reading, and any new or changed bundle
            // is reread. Bundles no longer on the path are dropped, because next holds only the
            // bundles in onPath.
            if (it != known.end() && it->second.stamp == stamp) {
                next[path] = std::move(it->second);
            } else {
                changed.emplace_back(path, std::move(stamp));
                // Only a changed bundle's recent files count towards unsettled; an unchanged
                // bundle that was touched recently does not.
                unsettled = unsettled || recent;
            }
        }
        readBundles(changed, next, closing);
        if (closing.load()) return false;
        // For example, a removed bundle leaves changed empty but makes next smaller than known,
        // which still counts as different.
        const bool different = !changed.empty() || next.size() != known.size();

        // Every plugin once, from the first bundle on the path that has it.
        std::vector<NodeComponent> merged;
        std::set<std::string> ids;
        std::vector<std::string> leftOut;
        for (const auto& path : onPath) {
            const ScannedBundle& b = next[path];
            for (const auto& c : b.components)
                if (ids.insert(c.identifier).second) merged.push_back(c);
            leftOut.insert(leftOut.end(), b.leftOut.begin(), b.leftOut.end());
        }
        // Sorted by identifier, so the published order does not depend on the order of the path.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const NodeComponent& a, const NodeComponent& b) { return a.identifier < b.identifier; });
        // The cache is written when anything changed and always after the first scan, so a stale
        // or foreign cache gets replaced.
        if (different || firstScan) writeCache(cacheFile, next);
        {
            std::lock_guard lock(mutex);
            for (const auto& line : leftOut)
                if (logged.insert(line).second) logLine(line);
            cacheRead = true;
            bundles = std::move(next);
            components = std::move(merged);
            if (different) full.reset();  // instances made from now on see the new bundles
        }
        return unsettled;
    }

    void finish() {
        {
            std::lock_guard lock(mutex);
            --pending;
        }
        // Notified outside the lock, so woken waiters do not block on it straight away.
        idle.notify_all();
    }
};

Lv2NodeRegistry::Lv2NodeRegistry(std::filesystem::path cacheFile)
    : state_(std::make_shared<State>()), queue_(DispatchQueue::createSerial("lv2.scan")) {
    state_->cacheFile = std::move(cacheFile);
    // The LV2 path is read once, here, and the first scan is queued at once.
    state_->folders = watchedFolders();
    refresh();
}

Lv2NodeRegistry::~Lv2NodeRegistry() {
    // A scan under way stops at its next bundle; the queue's thread is joined here.
    state_->closing.store(true);
    queue_.reset();
}

std::filesystem::path Lv2NodeRegistry::defaultCacheFile() { return sandbox::cachesDir() / "lv2-scan.json"; }

std::vector<NodeComponent> Lv2NodeRegistry::components() {
    std::lock_guard lock(state_->mutex);
    // Returns a copy taken under the lock, so callers never see a scan's list half published.
    return state_->components;
}

bool Lv2NodeRegistry::scanning() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending > 0;
}

void Lv2NodeRegistry::waitUntilScanned() const {
    std::unique_lock lock(state_->mutex);
    // Waits until no scan is queued or running. A delayed look that has not yet been queued does
    // not count in pending, so this can return before that look runs.
    state_->idle.wait(lock, [this] { return state_->pending == 0; });
}

void Lv2NodeRegistry::refresh() { schedule(state_, queue_, 0); }

void Lv2NodeRegistry::schedule(const std::shared_ptr<State>& state, const std::shared_ptr<DispatchQueue>& queue,
                               double delaySeconds) {
    // The closures keep the State alive but hold only a weak reference to the queue, so pending
    // work never keeps the queue and its thread from being destroyed.
    std::weak_ptr<DispatchQueue> weakQueue = queue;
    if (delaySeconds > 0) {
        // A later look: once due it is queued like any other.
        {
            std::lock_guard lock(state->mutex);
            // At most one delayed look is outstanding; further requests fold into it.
            if (state->laterQueued) return;
            state->laterQueued = true;
        }
        queue->after(delaySeconds, [state, weakQueue] {
            {
                std::lock_guard lock(state->mutex);
                state->laterQueued = false;
            }
            if (state->closing.load()) return;
            if (auto q = weakQueue.lock()) schedule(state, q, 0);
        });
        return;
    }
    {
        std::lock_guard lock(state->mutex);
        if (state->queued) return;  // the queued scan will see this change too
        state->queued = true;
        // pending counts this scan from now until finish runs after it.
        ++state->pending;
    }
    queue->async([state, weakQueue] {
        // Runs on the serial queue's thread, so two scans never overlap.
        const bool unsettled = state->scan();
        // A bundle still being copied in gets another look once it has settled; the
        // folder watcher sees only the bundle's folder arrive, not its files.
        if (unsettled && !state->closing.load())
            if (auto q = weakQueue.lock()) schedule(state, q, kSettleSeconds);
        // Told before a waiter wakes, so one that then runs the main loop hears of it.
        RunLoop::main().post([] { NotificationCenter::defaultCenter().post(kComponentsChangedNotification); });
        state->finish();
    });
}

Result<std::unique_ptr<NodeInstance>> Lv2NodeRegistry::instantiate(const AudioComponentDescription& desc) {
    std::optional<NodeComponent> found;
    std::shared_ptr<World> world;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& c : state_->components) {
            if (!sameNode(c.desc, desc)) continue;
            // Two components with the same three codes, for example from a stableCode collision,
            // make the description ambiguous, so neither is chosen.
            if (found) return makeError("Two plugins share this description", kNodeErrDuplicateDescription);
            found = c;
        }
        if (!found) return makeError("No such plugin", kNodeErrUnsupportedType);
        // The world is taken under the registry lock and used outside it, kept alive by its
        // shared_ptr.
        world = state_->full;
    }
    if (!world) {
        // Loading every bundle's manifest takes a while: done outside the registry's lock.
        world = std::make_shared<World>(state_->lv2Path());
        std::lock_guard lock(state_->mutex);
        // When two callers race, the first stored world wins, and the other keeps its own world
        // only for the instance it makes.
        if (!state_->full) state_->full = world;
    }
    std::lock_guard lock(world->lock);
    LilvNode* uri = lilv_new_uri(world->world, found->identifier.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world->world), uri);
    lilv_node_free(uri);
    // The full world is built from the current path, so a plugin listed by an earlier scan may be
    // missing from it; this lookup fails in that case.
    if (!plugin) return makeError("No such plugin", kNodeErrUnsupportedType);
    // The requirements are checked again in this world's data before any instance is made.
    if (const std::string missing = missingFeatures(plugin); !missing.empty())
        return makeError("The plugin needs " + missing, kNodeErrMissingFeature);
    // The instance holds the world, so its plugin pointer stays valid even after a later scan
    // resets the shared full world.
    return std::unique_ptr<NodeInstance>(std::make_unique<Lv2NodeInstance>(world, plugin, *found));
}

std::vector<std::filesystem::path> Lv2NodeRegistry::watchedFolders() const {
    std::string path;
    if (const char* env = std::getenv("LV2_PATH"); env && *env) {
        path = env;
    } else {
        const char* home = std::getenv("HOME");
        path = (home ? std::string(home) + "/.lv2:" : std::string()) + "/usr/local/lib/lv2:/usr/lib/lv2";
    }
    std::vector<std::filesystem::path> out;
    std::size_t start = 0;
    // Empty entries are skipped; for example, "a::b:" gives a and b.
    while (start <= path.size()) {
        const auto end = std::min(path.find(':', start), path.size());
        if (end > start) out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace sb
