#include "platform/services/NodeWindowHost.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>
// Xlib's macro would hide our Status.
#undef Status

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/UriMap.h"
#include "platform/services/GtkWindowFit.h"

namespace sb {

namespace {

// The kind of widget our windows hold: suil wraps X11 interfaces into it.
constexpr const char* kContainerType = LV2_UI__Gtk3UI;

// Outputs reach a window this often unless its interface asks for another rate.
constexpr float kUsualUpdateRate = 30;

std::unique_ptr<NodeWindowHost>& sharedHost() {
    static std::unique_ptr<NodeWindowHost> host;
    return host;
}

// X errors seen so far, on any connection of the process.
std::atomic<unsigned> gXErrors{0};

// A plug-in interface that gets an X request wrong must not end the program, as
// GTK's own handler does: the error is logged and the request's caller goes on.
int surviveXError(Display* display, XErrorEvent* error) {
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    logf("X error survived: %s (request %u.%u, resource 0x%lx)", text, unsigned(error->request_code),
         unsigned(error->minor_code), static_cast<unsigned long>(error->resourceid));
    gXErrors.fetch_add(1);
    return 0;
}

// After GTK set up its display, once for the process. GDK's error traps still
// work: each one puts GDK's handler in place for its span and this one back after.
void installXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(surviveXError); });
}

}  // namespace

struct NodeWindowHost::Shared {
    SuilHost* suil = nullptr;
    GdkWindow* parent = nullptr;  // the foreign parent, or null
    // URIDs for the interfaces: the process-wide table, so that they mean to the
    // plug-in what they mean to its interface.
    LV2_URID_Map map{nullptr, [](LV2_URID_Map_Handle, const char* uri) -> LV2_URID { return urimap::map(uri); }};
    LV2_URID_Unmap unmap{nullptr, [](LV2_URID_Unmap_Handle, LV2_URID id) { return urimap::unmap(id); }};
    LV2_URID eventTransfer = urimap::map(LV2_ATOM__eventTransfer);
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};

    ~Shared() {
        if (suil) suil_host_free(suil);
        if (parent) g_object_unref(parent);
    }
};

struct NodeWindowHost::Window::State {
    std::shared_ptr<NodeWindowHost::Shared> shared;
    Write write;
    // The options the interface is made with: the engine's sample rate and the rate it is sent outputs at.
    float sampleRate = 0;
    float updateRate = kUsualUpdateRate;
    LV2_Options_Option options[3] = {};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    WriteEvent writeEvent;
    SuilInstance* instance = nullptr;
    GtkWidget* window = nullptr;  // null once closed

    ~State() {
        if (window) {
            g_signal_handlers_disconnect_by_data(window, this);
            gtk_widget_destroy(window);
        }
        // The widget went with its window; the interface is let go after it.
        if (instance) suil_instance_free(instance);
    }
};

namespace {

// An interface that went wrong on the display is hidden, never freed: its toolkit
// wrapper may still have callbacks queued on the main context, and freeing it
// under them takes the program down.
Error failedOnTheDisplay(std::unique_ptr<NodeWindowHost::Window::State> state) {
    static auto* parked = new std::vector<std::unique_ptr<NodeWindowHost::Window::State>>;
    if (state->window) gtk_widget_hide(state->window);
    parked->push_back(std::move(state));
    return makeError("The plug-in's interface failed on the display.");
}

}  // namespace

NodeWindowHost::Window::Window(std::unique_ptr<State> state) : state_(std::move(state)) {}
NodeWindowHost::Window::~Window() = default;

bool NodeWindowHost::Window::isOpen() const { return state_->window != nullptr; }

void NodeWindowHost::Window::present() {
    if (state_->window) gtk_window_present(GTK_WINDOW(state_->window));
}

void NodeWindowHost::Window::portChanged(std::uint32_t port, float value) {
    if (state_->window) suil_instance_port_event(state_->instance, port, sizeof(float), 0, &value);
}

void NodeWindowHost::Window::portEvent(std::uint32_t port, const void* atom, std::uint32_t size) {
    if (state_->window && atom && size >= sizeof(LV2_Atom))
        suil_instance_port_event(state_->instance, port, size, state_->shared->eventTransfer, atom);
}

double NodeWindowHost::Window::updateRate() const { return state_->updateRate; }

unsigned long NodeWindowHost::Window::x11Window() const {
    GdkWindow* own = state_->window ? gtk_widget_get_window(state_->window) : nullptr;
    return own && GDK_IS_X11_WINDOW(own) ? static_cast<unsigned long>(gdk_x11_window_get_xid(own)) : 0;
}

NodeWindowHost::NodeWindowHost(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
NodeWindowHost::~NodeWindowHost() = default;

Result<std::unique_ptr<NodeWindowHost>> NodeWindowHost::open(unsigned long parentWindow) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return makeError("GTK has no display for plug-in windows.");
    auto shared = std::make_shared<Shared>();
    shared->suil = suil_host_new(
        [](SuilController controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
           const void* buffer) {
            // Plain control values (protocol 0) and atom events; any other protocol is ignored.
            auto* state = static_cast<Window::State*>(controller);
            if (protocol == 0) {
                if (size != sizeof(float) || !state->write) return;
                float value = 0;
                std::memcpy(&value, buffer, sizeof value);
                state->write(port, value);
            } else if (protocol == state->shared->eventTransfer) {
                if (!buffer || size < sizeof(LV2_Atom) || !state->writeEvent) return;
                LV2_Atom header;
                std::memcpy(&header, buffer, sizeof header);
                if (header.size > size - sizeof(LV2_Atom)) return;
                state->writeEvent(port, buffer, std::uint32_t(sizeof(LV2_Atom) + header.size));
            }
        },
        nullptr, nullptr, nullptr);
    if (!shared->suil) return makeError("The plug-in window host could not be made.");
    if (GDK_IS_X11_DISPLAY(display)) installXErrorHandler();
    if (parentWindow != 0 && GDK_IS_X11_DISPLAY(display))
        shared->parent = gdk_x11_window_foreign_new_for_display(display, static_cast<::Window>(parentWindow));
    return std::unique_ptr<NodeWindowHost>(new NodeWindowHost(std::move(shared)));
}

const NodeWindowHost::Interface* NodeWindowHost::showable(const std::vector<Interface>& interfaces) const {
    // suil ranks a kind: 1 shown as it is, more when wrapped, 0 not at all.
    const Interface* best = nullptr;
    unsigned bestQuality = 0;
    for (const Interface& ui : interfaces) {
        const unsigned q = suil_ui_supported(kContainerType, ui.typeUri.c_str());
        if (q != 0 && (!best || q < bestQuality)) {
            best = &ui;
            bestQuality = q;
        }
    }
    return best;
}

Result<std::unique_ptr<NodeWindowHost::Window>> NodeWindowHost::show(const std::string& pluginUri,
                                                                     const Interface& ui, const std::string& title,
                                                                     double sampleRate, const Values& values,
                                                                     Write write, WriteEvent writeEvent) {
    auto state = std::make_unique<Window::State>();
    state->shared = shared_;
    state->write = std::move(write);
    state->writeEvent = std::move(writeEvent);
    state->sampleRate = float(sampleRate);
    if (ui.updateRate > 0) state->updateRate = ui.updateRate;
    LV2_URID_Map& map = shared_->map;
    const LV2_URID atomFloat = map.map(map.handle, LV2_ATOM__Float);
    state->options[0] = {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_PARAMETERS__sampleRate), sizeof(float),
                         atomFloat, &state->sampleRate};
    state->options[1] = {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_UI__updateRate), sizeof(float), atomFloat,
                         &state->updateRate};
    // Errors of the interface's own requests arrive by the time ours are answered.
    GdkDisplay* display = gdk_display_get_default();
    const unsigned errorsBefore = gXErrors.load();
    auto failedOnDisplay = [&] {
        if (display) gdk_display_sync(display);
        return gXErrors.load() != errorsBefore;
    };
    const LV2_Feature* features[] = {&shared_->mapFeature, &shared_->unmapFeature, &state->optionsFeature, nullptr};
    state->instance = suil_instance_new(shared_->suil, state.get(), kContainerType, pluginUri.c_str(),
                                        ui.uri.c_str(), ui.typeUri.c_str(), ui.bundlePath.c_str(),
                                        ui.binaryPath.c_str(), features);
    if (!state->instance) return makeError("The plug-in's interface could not be loaded.");
    if (failedOnDisplay()) return failedOnTheDisplay(std::move(state));
    auto* widget = static_cast<GtkWidget*>(suil_instance_get_widget(state->instance));
    if (!widget) return makeError("The plug-in's interface has no window.");

    state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(state->window), title.c_str());
    gtk_container_add(GTK_CONTAINER(state->window), widget);
    // Closed by the user: the interface is let go with its Window.
    g_signal_connect(state->window, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Window::State*>(data)->window = nullptr; }),
                     state.get());
    gtk_widget_realize(state->window);
    // Our window is not a GTK one: this one is kept above it through X11 itself.
    if (shared_->parent)
        if (GdkWindow* own = gtk_widget_get_window(state->window))
            gdk_window_set_transient_for(own, shared_->parent);
    for (const auto& [port, value] : values)
        suil_instance_port_event(state->instance, port, sizeof(float), 0, &value);
    gtk_widget_show_all(state->window);
    keepInsideWorkarea(GTK_WINDOW(state->window));
    if (failedOnDisplay()) return failedOnTheDisplay(std::move(state));
    return std::make_unique<Window>(std::move(state));
}

NodeWindowHost* NodeWindowHost::shared() { return sharedHost().get(); }

void NodeWindowHost::setShared(std::unique_ptr<NodeWindowHost> host) { sharedHost() = std::move(host); }

}  // namespace sb
