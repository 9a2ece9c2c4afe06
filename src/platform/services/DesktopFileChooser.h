#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "platform/services/FileChooser.h"

namespace sb {

// The desktop's own chooser through GTK 3's native file chooser: the desktop portal's
// dialog where one is in use, GTK's own dialog otherwise, kept above our window. GTK
// must already run on the X display (the desktop clipboard sets it up and steps GLib's
// main context from our run loop, which is what shows the dialog and brings its answer).
class DesktopFileChooser : public FileChooser {
public:
    // parentWindow: the X11 window the dialog belongs to, 0 for none. An error when
    // GTK has no display.
    static Result<std::unique_ptr<DesktopFileChooser>> open(unsigned long parentWindow);
    ~DesktopFileChooser() override;
    DesktopFileChooser(const DesktopFileChooser&) = delete;
    DesktopFileChooser& operator=(const DesktopFileChooser&) = delete;

    bool isAvailable() override { return true; }
    Status choose(Mode mode, const std::string& title, Completion completion) override;

    // Dialogs shown and not answered yet.
    size_t openDialogs() const { return sessions_.size(); }
    // Answers the oldest open dialog as its own buttons do (GTK's dialog only, not the
    // portal's): selects the paths (GTK's dialog takes one this way) and opens them, or
    // cancels with nullopt. False when there is none.
    bool respondToOldest(const std::optional<Paths>& paths);

    struct Session;

private:
    explicit DesktopFileChooser(void* parent);
    void finish(Session* session, std::optional<Paths> answer);
    static void responded(void* dialog, int response, void* session);

    void* parent_ = nullptr;  // GdkWindow of the foreign parent, or null
    std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace sb
