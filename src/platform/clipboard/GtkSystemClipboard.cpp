#include "platform/clipboard/GtkSystemClipboard.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"

namespace sb {

namespace {

constexpr std::size_t kChunk = 1 << 20;
// Often enough that another application's request is answered without a noticeable wait.
constexpr double kStepInterval = 0.02;
constexpr const char* kGnomeCopiedFilesType = "x-special/gnome-copied-files";
// How long a list of types or a URI list may take: another application answers these at
// once or has hung. An item's bytes take as long as the transfer does; GTK gives up on
// one that makes no progress for 30 s.
constexpr guint kAnswerWaitMs = 2000;

enum Target : unsigned { kUris, kGnomeFiles, kFileBytes, kText };

// Hands a file's bytes to GTK through a read-only mapping, so the only copy on the heap
// is the one GTK makes for the transfer.
void setFileBytes(GtkSelectionData* selection, const std::string& path) {
    // A selection's length is an int: larger files are refused rather than cut short.
    auto opened = files::openRegularFile(path, static_cast<std::uint64_t>(G_MAXINT));
    if (!opened) return;  // the requester gets no data: a refused transfer
    const int fd = *opened;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= G_MAXINT) {
        const GdkAtom target = gtk_selection_data_get_target(selection);
        if (st.st_size == 0) {
            gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(""), 0);
        } else {
            void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                gtk_selection_data_set(selection, target, 8, static_cast<const guchar*>(map),
                                       static_cast<gint>(st.st_size));
                ::munmap(map, static_cast<std::size_t>(st.st_size));
            }
        }
    }
    ::close(fd);
}

void setBytes(GtkSelectionData* selection, const std::string& bytes) {
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

::GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

struct GtkSystemClipboard::Owned {
    std::vector<std::string> paths;
    std::string mimeType, uriList, text;
};

GtkSystemClipboard::GtkSystemClipboard() = default;

Result<std::unique_ptr<GtkSystemClipboard>> GtkSystemClipboard::open() {
    static bool initialised = false;
    if (!initialised) {
        // SDL's windows are X11 windows; GTK must talk to the same server, and must not
        // change the process's locale behind our back.
        gdk_set_allowed_backends("x11");
        gtk_disable_setlocale();
        if (!gtk_init_check(nullptr, nullptr)) return makeError("GTK could not open the X display.");
        initialised = true;
    }
    std::unique_ptr<GtkSystemClipboard> c(new GtkSystemClipboard());
    c->stepper_ = RunLoop::main().scheduleTimer(kStepInterval, true, [](Timer&) { step(); });
    return c;
}

GtkSystemClipboard::~GtkSystemClipboard() {
    if (stepper_) stepper_->invalidate();
    if (owned_) gtk_clipboard_clear(clipboard());
    step();
}

void GtkSystemClipboard::step() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

namespace {

// One request to the clipboard's owner. GTK calls back once, perhaps after the waiter has
// given up; `wanted` says whether anyone still waits.
template <class... Answer>
struct Request {
    bool done = false;
    bool wanted = true;
    std::function<void(Answer...)> receive;
};

template <class... Answer>
gpointer hold(std::shared_ptr<Request<Answer...>> request) {
    return new std::shared_ptr<Request<Answer...>>(std::move(request));
}

template <class... Answer>
void answer(gpointer held, Answer... values) {
    std::unique_ptr<std::shared_ptr<Request<Answer...>>> request(static_cast<std::shared_ptr<Request<Answer...>>*>(held));
    // Handled here, so GTK's buffer is the only copy of the bytes.
    if ((*request)->wanted) (*request)->receive(values...);
    (*request)->done = true;
}

// Steps GLib until the request is answered or, with a bound, the time is up.
template <class... Answer>
bool waitFor(Request<Answer...>& request, std::optional<guint> boundMs) {
    bool expired = false;
    guint timer = 0;
    if (boundMs)
        timer = g_timeout_add(
            *boundMs,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return gboolean(G_SOURCE_REMOVE);
            },
            &expired);
    while (!request.done && !expired) g_main_context_iteration(nullptr, TRUE);
    if (timer && !expired) g_source_remove(timer);
    request.wanted = false;
    return request.done;
}

}  // namespace

std::vector<std::string> GtkSystemClipboard::types() {
    std::vector<std::string> out;
    auto request = std::make_shared<Request<GdkAtom*, gint>>();
    request->receive = [&out](GdkAtom* targets, gint n) {
        for (gint i = 0; targets && i < n; ++i) {
            gchar* name = gdk_atom_name(targets[i]);
            out.emplace_back(name);
            g_free(name);
        }
    };
    // GTK answers at once from the types it keeps for the current owner, else asks it.
    gtk_clipboard_request_targets(
        clipboard(), [](::GtkClipboard*, GdkAtom* targets, gint n, gpointer held) { answer(held, targets, n); },
        hold(request));
    waitFor(*request, kAnswerWaitMs);
    return out;
}

Status GtkSystemClipboard::read(const std::string& type, const Sink& sink) {
    Status st = makeError("The clipboard holds no " + type + ".");
    auto request = std::make_shared<Request<GtkSelectionData*>>();
    request->receive = [&](GtkSelectionData* data) {
        const gint length = data ? gtk_selection_data_get_length(data) : -1;
        if (length < 0) return;
        const guchar* bytes = gtk_selection_data_get_data(data);
        st = {};
        for (gint done = 0; st && done < length;) {
            const std::size_t n = std::min<std::size_t>(kChunk, static_cast<std::size_t>(length - done));
            st = sink(reinterpret_cast<const char*>(bytes) + done, n);
            done += static_cast<gint>(n);
        }
    };
    gtk_clipboard_request_contents(
        clipboard(), gdk_atom_intern(type.c_str(), FALSE),
        [](::GtkClipboard*, GtkSelectionData* data, gpointer held) { answer(held, data); }, hold(request));
    const bool small = type == kUriListType || type == kTextType;
    if (!waitFor(*request, small ? std::optional<guint>(kAnswerWaitMs) : std::nullopt))
        return makeError("The clipboard's owner did not answer.");
    return st;
}

Status GtkSystemClipboard::clearContents() {
    // An empty text is what an emptied clipboard offers other applications.
    gtk_clipboard_set_text(clipboard(), "", 0);
    owned_.reset();
    step();
    return {};
}

Status GtkSystemClipboard::offer(const Offer& offer) {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kUriListType), 0, kUris);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kGnomeCopiedFilesType), 0, kGnomeFiles);
    if (!offer.mimeType.empty()) gtk_target_list_add(list, gdk_atom_intern(offer.mimeType.c_str(), FALSE), 0, kFileBytes);
    gtk_target_list_add_text_targets(list, kText);
    gint n = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(list, &n);
    gtk_target_list_unref(list);

    auto owned = std::make_shared<Owned>(Owned{offer.paths, offer.mimeType, offer.uriList, offer.text});
    const gboolean taken = gtk_clipboard_set_with_data(
        clipboard(), table, static_cast<guint>(n),
        [](::GtkClipboard* c, GtkSelectionData* s, guint info, gpointer self) { serve(c, s, info, self); },
        [](::GtkClipboard* c, gpointer self) { cleared(c, self); }, this);
    gtk_target_table_free(table, n);
    if (!taken) return makeError("The clipboard could not be taken.");
    owned_ = std::move(owned);
    step();
    return {};
}

void GtkSystemClipboard::serve(void*, void* selection, unsigned info, void* self) {
    auto* sel = static_cast<GtkSelectionData*>(selection);
    const auto owned = static_cast<GtkSystemClipboard*>(self)->owned_;
    if (!owned) return;
    switch (info) {
    case kUris: setBytes(sel, owned->uriList); break;
    case kGnomeFiles: {
        std::string list = "copy";
        for (std::size_t pos = 0; pos < owned->uriList.size();) {
            std::size_t end = owned->uriList.find("\r\n", pos);
            list += "\n" + owned->uriList.substr(pos, end - pos);
            pos = end == std::string::npos ? owned->uriList.size() : end + 2;
        }
        setBytes(sel, list);
        break;
    }
    case kFileBytes: setFileBytes(sel, owned->paths.front()); break;
    case kText: gtk_selection_data_set_text(sel, owned->text.c_str(), static_cast<gint>(owned->text.size())); break;
    default: break;
    }
}

void GtkSystemClipboard::cleared(void*, void* self) { static_cast<GtkSystemClipboard*>(self)->owned_.reset(); }

}  // namespace sb
