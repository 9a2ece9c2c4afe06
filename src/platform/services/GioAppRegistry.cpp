/*
 * Answers the registry's questions through GIO. A file is first checked as regular and its content
 * type queried; the applications for that type are then gathered, the default first and no id
 * twice. Launching goes through one helper that starts a GAppInfo with either a file list or a URI
 * list. Small owning wrappers release GObjects, GErrors and GLib strings on every return path.
 */
#include "platform/services/GioAppRegistry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>

namespace sb {

namespace {

// Deleters for unique_ptr; unique_ptr never passes them a null pointer, so GIO calls that may
// return null can be wrapped directly.
struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct CharFree {
    void operator()(gchar* s) const { g_free(s); }
};
using GCharPtr = std::unique_ptr<gchar, CharFree>;

std::string text(const char* s) { return s ? s : ""; }

// A null id or name becomes ""; a themed icon contributes its first name, and any other icon its
// serialized string form.
AppInfo describe(GAppInfo* app) {
    AppInfo info{text(g_app_info_get_id(app)), text(g_app_info_get_display_name(app)), ""};
    if (GIcon* icon = g_app_info_get_icon(app)) {
        if (G_IS_THEMED_ICON(icon)) {
            const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
            if (names && names[0]) info.iconName = names[0];
        } else {
            GCharPtr s(g_icon_to_string(icon));
            info.iconName = text(s.get());
        }
    }
    return info;
}

Result<std::string> contentTypeOf(const std::filesystem::path& file) {
    GPtr<GFile> f(g_file_new_for_path(file.c_str()));
    GError* raw = nullptr;
    GPtr<GFileInfo> info(g_file_query_info(f.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                           G_FILE_QUERY_INFO_NONE, nullptr, &raw));
    GErrorPtr err(raw);
    if (!info) return makeError("The type of \"" + file.filename().string() + "\" cannot be read: " +
                                text(err ? err->message : nullptr));
    const char* type = g_file_info_get_content_type(info.get());
    if (!type) return makeError("The type of \"" + file.filename().string() + "\" is unknown.");
    return std::string(type);
}

// A non-null file list wins; otherwise the URIs are passed. When GIO fails without setting a
// GError, the message says "unknown failure".
Status launch(GAppInfo* app, GList* files, GList* uris) {
    GError* raw = nullptr;
    gboolean ok = files ? g_app_info_launch(app, files, nullptr, &raw)
                        : g_app_info_launch_uris(app, uris, nullptr, &raw);
    GErrorPtr err(raw);
    if (ok) return {};
    return makeError("\"" + text(g_app_info_get_display_name(app)) + "\" cannot be started: " +
                     text(err ? err->message : "unknown failure") + ".");
}

}  // namespace

Result<std::vector<AppInfo>> GioAppRegistry::appsForFile(const std::filesystem::path& file) {
    if (auto st = checkRegularFile(file); !st) return st.error();
    auto type = contentTypeOf(file);
    if (!type) return type.error();

    std::vector<AppInfo> apps;
    // Skips applications without an id and any id already listed, so the default, added first,
    // keeps the front place when GIO lists it again among all.
    auto add = [&apps](GAppInfo* app) {
        AppInfo info = describe(app);
        if (info.id.empty()) return;
        for (const auto& a : apps)
            if (a.id == info.id) return;
        apps.push_back(std::move(info));
    };
    if (GPtr<GAppInfo> def{g_app_info_get_default_for_type(type->c_str(), FALSE)}) add(def.get());
    GList* all = g_app_info_get_all_for_type(type->c_str());
    for (GList* l = all; l; l = l->next) add(G_APP_INFO(l->data));
    // The list holds one reference per application, released here after add has copied the fields
    // it needs.
    g_list_free_full(all, g_object_unref);
    return apps;
}

Status GioAppRegistry::openFileWith(const std::string& appId, const std::filesystem::path& file) {
    if (auto st = checkRegularFile(file); !st) return st;
    GPtr<GDesktopAppInfo> app(appId.empty() ? nullptr : g_desktop_app_info_new(appId.c_str()));
    if (!app) return makeError("The application \"" + appId + "\" cannot be started: it is not installed.");
    GPtr<GFile> f(g_file_new_for_path(file.c_str()));
    // A single-node list on the stack; f stays alive until launch returns.
    GList files{f.get(), nullptr, nullptr};
    return launch(G_APP_INFO(app.get()), &files, nullptr);
}

bool GioAppRegistry::canOpenScheme(const std::string& scheme) {
    // Appending a colon reuses urlScheme's checks and lower-casing: "MAILTO" looks up "mailto",
    // while "mail to" or "" gives false without asking GIO.
    std::string s = urlScheme(scheme + ":");
    if (s.empty()) return false;
    GPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(s.c_str()));
    return app != nullptr;
}

Status GioAppRegistry::openUrl(const std::string& url) {
    std::string scheme = urlScheme(url);
    if (scheme.empty()) return makeError("\"" + url + "\" is not a web address.");
    // A local page has no handler of its own scheme: it opens in the web browser.
    const std::string handler = scheme == "file" ? "https" : scheme;
    GPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(handler.c_str()));
    if (!app) return makeError("No application opens \"" + scheme + "\" addresses.");
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    return launch(app.get(), nullptr, &uris);
}

}  // namespace sb
