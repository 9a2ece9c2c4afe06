/*
 * Keeps the clipboard's content in memory as an ordered list of items, each a map from type to
 * bytes, plus a map of types whose bytes are streamed from a file on disk when read. offer,
 * offerItems and offerItemList each replace both collections and bump changeCount_. Reads look in
 * the file map first, and only for index 0. Otherwise they use the index-th item that carries the
 * type.
 */
#include "platform/clipboard/InProcessClipboard.h"

#include <algorithm>

namespace sb {

std::vector<std::string> InProcessClipboard::types() {
    std::vector<std::string> out;
    auto add = [&](const std::string& type) {
        // Drops repeats and keeps first-seen order, so file-backed types come first, then item
        // types in item order.
        if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(type);
    };
    for (const auto& [type, path] : files_) add(type);
    for (const auto& item : items_)
        for (const auto& [type, bytes] : item) add(type);
    return out;
}

const InProcessClipboard::Item* InProcessClipboard::nthItemWith(const std::string& type, std::size_t index) const {
    // index counts only items that carry the type: with items {A}, {B}, {A}, asking for A at index
    // 1 skips the first A item and returns the third item. The && keeps index from being
    // decremented for items without the type.
    for (const auto& item : items_)
        if (item.count(type) && index-- == 0) return &item;
    return nullptr;
}

Status InProcessClipboard::read(const std::string& type, const Sink& sink) {
    if (auto it = files_.find(type); it != files_.end()) return streamFile(it->second, sink);
    return readItem(type, 0, sink);
}

std::size_t InProcessClipboard::itemCount(const std::string& type) {
    // A file-backed type counts as exactly one item, whatever the items hold.
    if (files_.count(type)) return 1;
    return static_cast<std::size_t>(
        std::count_if(items_.begin(), items_.end(), [&](const Item& item) { return item.count(type) > 0; }));
}

Status InProcessClipboard::readItem(const std::string& type, std::size_t index, const Sink& sink) {
    // The file takes precedence only at index 0; higher indexes go straight to the items.
    if (index == 0)
        if (auto it = files_.find(type); it != files_.end()) return streamFile(it->second, sink);
    const Item* item = nthItemWith(type, index);
    if (!item) return makeError("The clipboard holds no " + type + ".");
    const std::string& bytes = item->at(type);
    // Item bytes are handed to the sink in a single call, not in chunks.
    return sink(bytes.data(), bytes.size());
}

SystemClipboard::ItemFacts InProcessClipboard::describeItem(const std::string& type, std::size_t index,
                                                            std::size_t headBytes) {
    if (index == 0)
        if (auto it = files_.find(type); it != files_.end()) return describeFile(it->second, headBytes);
    const Item* item = nthItemWith(type, index);
    if (!item) return {};
    const std::string& bytes = item->at(type);
    // The head is cut to headBytes; substr leaves shorter contents whole.
    return {bytes.size(), bytes.substr(0, headBytes)};
}

void InProcessClipboard::offerItems(Item bytesByType) {
    std::vector<Item> items;
    // An empty map adds no item, so offering {} leaves the clipboard empty.
    if (!bytesByType.empty()) items.push_back(std::move(bytesByType));
    offerItemList(std::move(items));
}

void InProcessClipboard::offerItemList(std::vector<Item> items) {
    files_.clear();
    items_ = std::move(items);
    ++changeCount_;
}

void InProcessClipboard::clear() { offerItemList({}); }

Status InProcessClipboard::offer(const Offer& offer) {
    files_.clear();
    // One item holds the URI list and the plain-text paths; the file's bytes are never copied into
    // memory.
    items_ = {{{kUriListType, offer.uriList}, {kTextType, offer.text}}};
    // Relies on paths being non-empty whenever mimeType is set, which copyFiles ensures by setting
    // it only for a single path.
    if (!offer.mimeType.empty()) files_[offer.mimeType] = offer.paths.front();
    ++changeCount_;
    return {};
}

}  // namespace sb
