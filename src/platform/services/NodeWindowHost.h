#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

// The own interfaces of hosted plugins (LV2 UIs of the X11 and GTK 3 kinds, through
// suil), each in a GTK window of its own kept above ours. GTK must already run on the
// X display (the desktop clipboard sets it up and steps GLib's main context from our
// run loop, which is what draws the windows and brings their changes). Main thread.
class NodeWindowHost {
public:
    // An interface a plugin ships: its URI, its kind's URI and where it lies.
    struct Interface {
        std::string uri;
        std::string typeUri;
        std::string bundlePath;
        std::string binaryPath;
        float updateRate = 0;  // Hz; 0 for the usual rate
    };
    // A control change made in an interface: the port number and the value.
    using Write = std::function<void(std::uint32_t port, float value)>;
    // An event an interface sends to an atom input (an on-screen keyboard's notes):
    // the port number and the atom, header and body, `size` bytes in all. Its URIDs
    // are those of the process-wide table (platform/foundation/UriMap.h).
    using WriteEvent = std::function<void(std::uint32_t port, const void* atom, std::uint32_t size)>;
    using Values = std::vector<std::pair<std::uint32_t, float>>;

    // One shown interface. The window goes with it, or when the user closes it.
    class Window {
    public:
        ~Window();
        Window(const Window&) = delete;
        Window& operator=(const Window&) = delete;
        // False once the user closed the window.
        bool isOpen() const;
        void present();
        // Tells the interface a control's value.
        void portChanged(std::uint32_t port, float value);
        // Tells the interface an event of an atom output (header and body, `size`
        // bytes in all; URIDs of the process-wide table).
        void portEvent(std::uint32_t port, const void* atom, std::uint32_t size);
        // How often, in Hz, the interface wants the node's outputs.
        double updateRate() const;
        // The X11 window of the interface's window, 0 once closed.
        unsigned long x11Window() const;

        struct State;
        explicit Window(std::unique_ptr<State> state);

    private:
        std::unique_ptr<State> state_;
    };

    // parentWindow: the X11 window the interfaces are kept above, 0 for none. An error
    // when GTK has no display. The first host also makes X errors survivable for the
    // rest of the process: they are logged, never fatal.
    static Result<std::unique_ptr<NodeWindowHost>> open(unsigned long parentWindow);
    ~NodeWindowHost();
    NodeWindowHost(const NodeWindowHost&) = delete;
    NodeWindowHost& operator=(const NodeWindowHost&) = delete;

    // The interface this host shows best among them, or null when it can show none.
    const Interface* showable(const std::vector<Interface>& interfaces) const;
    // Shows the plugin's interface in a window titled `title`, made for the engine's
    // sample rate and told the controls' values first; its control changes go to
    // `write`, its events to `writeEvent`. An error when the interface fails to load
    // or causes an X error while it opens (its window is closed then).
    Result<std::unique_ptr<Window>> show(const std::string& pluginUri, const Interface& ui, const std::string& title,
                                         double sampleRate, const Values& values, Write write,
                                         WriteEvent writeEvent = nullptr);

    // The host the application uses; null without a desktop (the panel stands in).
    static NodeWindowHost* shared();
    static void setShared(std::unique_ptr<NodeWindowHost> host);

    struct Shared;

private:
    explicit NodeWindowHost(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace sb
