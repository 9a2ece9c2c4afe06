/*
 * Reads the window manager's view of the top-level windows on the X display named by DISPLAY, for
 * tests that check where windows sit. managedWindows opens its own connection and reads the root's
 * _NET_CLIENT_LIST. For each client it combines the attributes, the root-relative origin and the
 * _NET_FRAME_EXTENTS into the outer frame rectangle. The connection closes when the function
 * returns. managedWindow and windowManagerRuns build on the same property reader.
 */
#include "support/WindowFrames.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace sbtest {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// XOpenDisplay(nullptr) connects to DISPLAY. The deleter closes the connection, and a failed open
// gives an empty pointer that callers test.
DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

std::vector<unsigned long> property(Display* d, ::Window w, const char* name, Atom type) {
    std::vector<unsigned long> out;
    // Passing True interns only existing names, so an atom the server has never seen gives an
    // empty result and creates nothing.
    Atom atom = XInternAtom(d, name, True);
    if (atom == 0) return out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Reads up to 4096 32-bit units of the requested type. A missing property or a type mismatch
    // leaves data null, so nothing is read or freed. Xlib hands format-32 data back as longs, one
    // per element, which is why they are read as unsigned long.
    if (XGetWindowProperty(d, w, atom, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success && data) {
        if (format == 32) {
            const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
            out.assign(v, v + count);
        }
        XFree(data);
    }
    return out;
}

std::string titleOf(Display* d, ::Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(d, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

}  // namespace

std::vector<ManagedWindow> managedWindows() {
    std::vector<ManagedWindow> out;
    DisplayPtr d = openDisplay();
    if (!d) return out;
    const ::Window root = DefaultRootWindow(d.get());
    for (unsigned long client : property(d.get(), root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        XWindowAttributes attrs;
        // A client that went away between the listing and this query fails here and is skipped.
        if (!XGetWindowAttributes(d.get(), client, &attrs)) continue;
        int x = 0, y = 0;
        ::Window child = 0;
        // Translating the client's origin into root coordinates gives its screen position even
        // when the manager has reparented it into a frame window.
        XTranslateCoordinates(d.get(), client, root, 0, 0, &x, &y, &child);
        ManagedWindow m;
        m.title = titleOf(d.get(), client);
        const auto e = property(d.get(), client, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        // The extents are left, right, top and bottom. Anything other than exactly four values
        // counts as unframed, with zero borders. Example: a client at (10,30) sized 100x80 with
        // extents 1,1,20,1 gives the frame (9,10) sized 102x101.
        const long left = e.size() == 4 ? long(e[0]) : 0, right = e.size() == 4 ? long(e[1]) : 0;
        const long top = e.size() == 4 ? long(e[2]) : 0, bottom = e.size() == 4 ? long(e[3]) : 0;
        m.framed = e.size() == 4;
        m.x = int(x - left);
        m.y = int(y - top);
        m.width = int(attrs.width + left + right);
        m.height = int(attrs.height + top + bottom);
        out.push_back(m);
    }
    return out;
}

std::optional<ManagedWindow> managedWindow(const std::string& title) {
    for (auto& m : managedWindows())
        if (m.title == title) return m;
    return std::nullopt;
}

bool windowManagerRuns() {
    DisplayPtr d = openDisplay();
    // A non-empty _NET_SUPPORTING_WM_CHECK on the root window is taken to mean that a manager
    // runs.
    return d && !property(d.get(), DefaultRootWindow(d.get()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
}

}  // namespace sbtest
