#pragma once
#include <optional>
#include <string>
#include <vector>

namespace sbtest {

// A top-level window as the window manager shows it on DISPLAY: its title and its whole
// frame (title bar and borders included) in screen pixels.
struct ManagedWindow {
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    bool framed = false;  // the manager has published the frame (_NET_FRAME_EXTENTS)
    bool insideOf(int screenWidth, int screenHeight) const {
        return x >= 0 && y >= 0 && x + width <= screenWidth && y + height <= screenHeight;
    }
};

// The windows the manager lists (_NET_CLIENT_LIST), in its order; empty without a manager
// or a display.
std::vector<ManagedWindow> managedWindows();
// The first listed window of that title.
std::optional<ManagedWindow> managedWindow(const std::string& title);
// Whether a window manager that follows the desktop conventions runs on DISPLAY.
bool windowManagerRuns();

}  // namespace sbtest
