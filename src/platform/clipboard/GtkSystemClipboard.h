#pragma once
#include <memory>
#include <string>

#include "platform/clipboard/SystemClipboard.h"

namespace sb {

class Timer;

// The desktop's CLIPBOARD selection through GTK 3 on X11 (the backend SDL's windows use
// too). GLib's main context is stepped by a timer on the main run loop, so requests from
// other applications are served while our loop runs; a read steps it until the owner answers.
class GtkSystemClipboard : public SystemClipboard {
public:
    // Opens the X display GTK is told to use; an error when none opens.
    static Result<std::unique_ptr<GtkSystemClipboard>> open();
    ~GtkSystemClipboard() override;
    GtkSystemClipboard(const GtkSystemClipboard&) = delete;
    GtkSystemClipboard& operator=(const GtkSystemClipboard&) = delete;

    std::vector<std::string> types() override;
    // A list of types or a URI list waits a short while for the owner; an item's bytes wait
    // while its transfer makes progress.
    Status read(const std::string& type, const Sink& sink) override;
    Status clearContents() override;
    // Whether what we copied is still the clipboard's content.
    bool ownsClipboard() const { return owned_ != nullptr; }
    // Runs the GLib events that are pending now.
    static void step();

protected:
    Status offer(const Offer& offer) override;

private:
    GtkSystemClipboard();
    struct Owned;
    static void serve(void* clipboard, void* selection, unsigned info, void* self);
    static void cleared(void* clipboard, void* self);

    std::shared_ptr<Owned> owned_;
    std::shared_ptr<Timer> stepper_;
};

}  // namespace sb
