#include "platform/services/DesktopFileChooser.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib's macro would hide our Status.
#undef Status

#include <algorithm>
#include <chrono>

#include "platform/foundation/RunLoop.h"
#include "platform/services/GtkWindowFit.h"

namespace sb {

namespace {

void stepGlib() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

std::vector<GtkWindow*> toplevels() {
    std::vector<GtkWindow*> out;
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l; l = l->next) out.push_back(GTK_WINDOW(l->data));
    g_list_free(list);
    return out;
}

FileChooser::Paths chosenPaths(::GtkFileChooser* chooser) {
    FileChooser::Paths out;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* l = names; l; l = l->next) {
        out.emplace_back(static_cast<const char*>(l->data));
        g_free(l->data);
    }
    g_slist_free(names);
    return out;
}

}  // namespace

struct DesktopFileChooser::Session {
    DesktopFileChooser* owner = nullptr;
    GtkFileChooserNative* native = nullptr;
    // GTK's own dialog behind the native one; null while the portal shows its dialog.
    GtkWidget* fallback = nullptr;
    Completion completion;
    ~Session() {
        if (!native) return;
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
        g_object_unref(native);
    }
};

DesktopFileChooser::DesktopFileChooser(void* parent) : parent_(parent) {}

Result<std::unique_ptr<DesktopFileChooser>> DesktopFileChooser::open(unsigned long parentWindow) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return makeError("GTK has no display for the file chooser.");
    void* parent = nullptr;
    if (parentWindow != 0 && GDK_IS_X11_DISPLAY(display))
        parent = gdk_x11_window_foreign_new_for_display(display, static_cast<::Window>(parentWindow));
    return std::unique_ptr<DesktopFileChooser>(new DesktopFileChooser(parent));
}

DesktopFileChooser::~DesktopFileChooser() {
    sessions_.clear();
    if (parent_) g_object_unref(parent_);
    stepGlib();
}

Status DesktopFileChooser::choose(Mode mode, const std::string& title, Completion completion) {
    const bool files = mode == Mode::Files;
    auto session = std::make_unique<Session>();
    session->owner = this;
    session->completion = std::move(completion);
    // GTK's own dialog, when it is the one used, is made with the native one.
    const std::vector<GtkWindow*> before = toplevels();
    session->native = gtk_file_chooser_native_new(
        title.c_str(), nullptr, files ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        files ? "_Open" : "_Select", "_Cancel");
    if (!session->native) return makeError("The file chooser could not be made.");
    ::GtkFileChooser* fc = GTK_FILE_CHOOSER(session->native);
    gtk_file_chooser_set_select_multiple(fc, files);
    // Only files this computer reaches by path can be copied.
    gtk_file_chooser_set_local_only(fc, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(session->native), TRUE);
    g_signal_connect(session->native, "response", G_CALLBACK(responded), session.get());

    gtk_native_dialog_show(GTK_NATIVE_DIALOG(session->native));
    for (GtkWindow* w : toplevels()) {
        if (std::find(before.begin(), before.end(), w) != before.end() || !GTK_IS_FILE_CHOOSER_DIALOG(w)) continue;
        session->fallback = GTK_WIDGET(w);
        // GTK sizes its dialog from the font and the last size used, whatever the display.
        keepInsideWorkarea(GTK_WINDOW(w));
        // Our window is not a GTK one: the dialog is kept above it through X11 itself.
        if (parent_) {
            gtk_widget_realize(session->fallback);
            if (GdkWindow* own = gtk_widget_get_window(session->fallback))
                gdk_window_set_transient_for(own, static_cast<GdkWindow*>(parent_));
        }
    }
    sessions_.push_back(std::move(session));
    return {};
}

void DesktopFileChooser::responded(void* dialog, int response, void* data) {
    auto* session = static_cast<Session*>(data);
    std::optional<Paths> answer;
    if (response == GTK_RESPONSE_ACCEPT) answer = chosenPaths(GTK_FILE_CHOOSER(dialog));
    session->owner->finish(session, std::move(answer));
}

void DesktopFileChooser::finish(Session* session, std::optional<Paths> answer) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (it == sessions_.end()) return;
    std::shared_ptr<Session> done(std::move(*it));
    sessions_.erase(it);
    // GTK is still inside the dialog's signal: the dialog goes, and the answer is given,
    // on the next pass of our loop.
    RunLoop::main().post([done, answer = std::move(answer)]() mutable {
        Completion completion = std::move(done->completion);
        if (completion) completion(std::move(answer));
    });
}

bool DesktopFileChooser::respondToOldest(const std::optional<Paths>& paths) {
    if (sessions_.empty() || !sessions_.front()->fallback) return false;
    GtkWidget* dialog = sessions_.front()->fallback;
    if (paths) {
        ::GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_unselect_all(fc);
        for (const auto& p : *paths) gtk_file_chooser_select_filename(fc, p.c_str());
        // The dialog selects in a folder only once it has read it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (chosenPaths(fc).size() < paths->size() && std::chrono::steady_clock::now() < until) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(10000);
        }
    }
    gtk_dialog_response(GTK_DIALOG(dialog), paths ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return true;
}

}  // namespace sb
