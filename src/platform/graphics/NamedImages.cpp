/*
 * Keeps one process-wide table of named images behind a mutex. The first call to any table
 * function parses images.json into entries. image() turns an entry into an Image on first request,
 * rendering SVGs through librsvg as templates and loading PNGs, then caches the result. reload()
 * swaps in an empty table, so the next call parses the file again.
 */
#include "platform/graphics/NamedImages.h"

#include <librsvg/rsvg.h>

#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/foundation/Log.h"
#include "platform/graphics/Resources.h"

namespace sb {

namespace fs = std::filesystem;

namespace {

// size is in points and is used only when rendering an SVG.
struct Entry {
    fs::path file;
    Size size;
    bool svg = false;
};

// loaded is set before parsing, so a missing or invalid table is not read again until reload.
// cache holds only non-null images, so a name that fails is retried on every request.
struct Table {
    bool loaded = false;
    double scale = 2.0;
    std::map<std::string, Entry> entries;
    std::map<std::string, Image> cache;
};

// Guards the table. Every public function except renderSvg, which touches no table state, holds
// this lock.
std::mutex gMutex;

Table& table() {
    static Table t;
    return t;
}

void load(Table& t) {
    if (t.loaded) return;
    t.loaded = true;
    fs::path dir = resourcesDir() / "images";
    std::ifstream in(dir / "images.json");
    if (!in) {
        logLine("No image table at " + (dir / "images.json").string());
        return;
    }
    // Parsing with exceptions turned off yields a discarded value on bad JSON instead of throwing.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        logLine("The image table " + (dir / "images.json").string() + " is not valid JSON");
        return;
    }
    fs::path iconRoot = j.value("iconRoot", std::string("/usr/share/icons/Adwaita/scalable"));
    double defaultSize = j.value("defaultSize", 24.0);
    t.scale = j.value("scale", 2.0);
    auto images = j.find("images");
    if (images == j.end() || !images->is_object()) return;
    for (auto& [name, v] : images->items()) {
        // The svg flag set here is replaced below by the check on the file's extension.
        Entry e{{}, {defaultSize, defaultSize}, true};
        if (v.is_string()) {
            e.file = iconRoot / v.get<std::string>();
        } else if (v.is_object()) {
            // An object with "icon" uses the theme root even if it also has "file". A "file" path
            // is relative to the images folder.
            if (v.contains("icon")) e.file = iconRoot / v["icon"].get<std::string>();
            else if (v.contains("file")) e.file = dir / v["file"].get<std::string>();
            if (v.contains("size")) {
                const auto& s = v["size"];
                // A number gives a square, so "size": 30 is 30 × 30 points. A two-element array
                // such as [16, 20] gives width 16 and height 20.
                if (s.is_number()) e.size = {s.get<double>(), s.get<double>()};
                else if (s.is_array() && s.size() == 2) e.size = {s[0].get<double>(), s[1].get<double>()};
            }
        } else {
            // Entries that are neither strings nor objects are left out of the table.
            continue;
        }
        e.svg = e.file.extension() == ".svg";
        t.entries[name] = e;
    }
}

}  // namespace

Image NamedImages::renderSvg(const fs::path& file, Size points, double scale) {
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_file(file.c_str(), &err);
    if (!h) {
        logLine("Could not read the icon " + file.string() + ": " + (err ? err->message : "unknown error"));
        if (err) g_error_free(err);
        return {};
    }
    Image img = Image::blank(points, scale);
    cairo_t* cr = cairo_create(img.surface());
    // Scaling the context lets the viewport be given in points, so 24 points at scale 2 fill 48
    // pixels.
    cairo_scale(cr, scale, scale);
    RsvgRectangle viewport{0, 0, points.width, points.height};
    if (!rsvg_handle_render_document(h, cr, &viewport, &err)) {
        logLine("Could not draw the icon " + file.string() + ": " + (err ? err->message : "unknown error"));
        if (err) g_error_free(err);
        // A failed render leaves a null image, and the context and handle are still released
        // below.
        img = {};
    }
    cairo_destroy(cr);
    g_object_unref(h);
    if (img) cairo_surface_flush(img.surface());
    return img;
}

Image NamedImages::image(const std::string& name) {
    std::lock_guard lock(gMutex);
    Table& t = table();
    load(t);
    if (auto c = t.cache.find(name); c != t.cache.end()) return c->second;
    auto it = t.entries.find(name);
    if (it == t.entries.end()) return {};
    const Entry& e = it->second;
    Image img;
    if (e.svg) {
        img = renderSvg(e.file, e.size, t.scale).asTemplate();
    } else {
        // PNG entries load at scale 1, so their size in points equals their size in pixels.
        auto png = Image::loadPng(e.file, 1.0);
        if (png) img = *png;
        else logLine(png.error().message);
    }
    if (img) t.cache[name] = img;
    return img;
}

bool NamedImages::has(const std::string& name) {
    std::lock_guard lock(gMutex);
    load(table());
    return table().entries.count(name) > 0;
}

std::vector<std::string> NamedImages::names() {
    std::lock_guard lock(gMutex);
    load(table());
    std::vector<std::string> out;
    // The names come out sorted, because std::map keeps its keys in order.
    for (const auto& [n, e] : table().entries) out.push_back(n);
    return out;
}

std::optional<fs::path> NamedImages::sourceFile(const std::string& name) {
    std::lock_guard lock(gMutex);
    load(table());
    auto it = table().entries.find(name);
    if (it == table().entries.end()) return std::nullopt;
    // The path is returned whether or not the file exists.
    return it->second.file;
}

void NamedImages::reload() {
    std::lock_guard lock(gMutex);
    // Images already handed out keep their pixels, since each Image shares its surface.
    table() = Table{};
}

}  // namespace sb
