/*
 * Keeps named pasteboards in a process-wide registry that owns them, and general() is the one
 * named "General". Every write goes through setItems or addItems, which raise changeCount. Reads
 * search the items in order.
 */
#include "platform/ui/Pasteboard.h"

#include <algorithm>

namespace sb {

namespace {
// The function-local static builds the map on first use.
std::map<std::string, std::unique_ptr<Pasteboard>>& registry() {
    static std::map<std::string, std::unique_ptr<Pasteboard>> r;
    return r;
}
}  // namespace

Pasteboard& Pasteboard::general() { return *named("General", true); }

Pasteboard* Pasteboard::named(const std::string& name, bool create) {
    auto& r = registry();
    auto it = r.find(name);
    if (it != r.end()) return it->second.get();
    if (!create) return nullptr;
    // The constructor is private, so the object is made here with new and handed to the map's
    // unique_ptr.
    auto* p = new Pasteboard(name);
    r[name].reset(p);
    return p;
}

void Pasteboard::setItems(std::vector<Item> items) {
    items_ = std::move(items);
    ++changeCount_;
}

void Pasteboard::addItems(const std::vector<Item>& items) {
    items_.insert(items_.end(), items.begin(), items.end());
    ++changeCount_;
}

std::optional<Pasteboard::Bytes> Pasteboard::data(const std::string& type) const {
    for (const auto& item : items_)
        if (auto it = item.find(type); it != item.end()) return it->second;
    return std::nullopt;
}

void Pasteboard::setData(const Bytes& bytes, const std::string& type) { setItems({Item{{type, bytes}}}); }

std::vector<std::string> Pasteboard::types() const {
    std::vector<std::string> out;
    for (const auto& item : items_)
        for (const auto& [t, b] : item)
            if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    return out;
}

bool Pasteboard::containsType(const std::string& type) const { return data(type).has_value(); }

std::optional<std::string> Pasteboard::string() const {
    auto d = data(kPlainTextType);
    if (!d) return std::nullopt;
    return std::string(d->begin(), d->end());
}

void Pasteboard::setString(const std::string& text) { setData(Bytes(text.begin(), text.end()), kPlainTextType); }

}  // namespace sb
