#include "library/LibraryOrder.h"

#include <algorithm>

#include "platform/foundation/Strings.h"

namespace {

int sign(auto a, auto b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The mode two records are compared by once system items and folders are placed.
int effectiveMode(const LibraryItem& a, const LibraryItem& b, int mode) {
    if (a.isSys && b.isSys) return SortByName;
    if (a.isDirectory() && b.isDirectory() && mode == SortBySize) return SortByName;
    return mode;
}

// Placement by group: -1/1 when a and b belong to different groups, else 0.
int groupOrder(const LibraryItem& a, const LibraryItem& b) {
    if (a.isSys != b.isSys) return a.isSys ? 1 : -1;
    if (a.isDirectory() != b.isDirectory()) return a.isDirectory() ? -1 : 1;
    return 0;
}

int byName(std::string_view a, std::string_view b) { return sb::naturalCompare(a, b, sb::TieBreak::exact); }

// Newest or largest first; ties by name.
int byKey(const LibraryItem& a, const LibraryItem& b, int mode, const auto& nameOrder) {
    switch (mode) {
        case SortByName: return nameOrder();
        case SortByDate: if (int c = sign(b.date, a.date)) return c; return nameOrder();
        case SortBySize: if (int c = sign(b.size, a.size)) return c; return nameOrder();
        default: return 0;
    }
}

}  // namespace

int compareLibraryItems(const LibraryItem& a, const LibraryItem& b, int mode) {
    if (int g = groupOrder(a, b)) return g;
    return byKey(a, b, effectiveMode(a, b, mode), [&] { return byName(a.name(), b.name()); });
}

void sortLibraryItems(FileList& list, int mode) {
    // Natural-order keys are made once per record; comparing them bytewise gives the
    // same order as naturalCompare without a collator call per comparison.
    struct Entry {
        LibraryItemPtr item;
        std::string name;
        std::string key;
    };
    std::vector<Entry> entries;
    entries.reserve(list.size());
    for (auto& item : list) {
        std::string name = item->name();
        std::string key = sb::naturalSortKey(name);
        entries.push_back({std::move(item), std::move(name), std::move(key)});
    }
    std::stable_sort(entries.begin(), entries.end(), [mode](const Entry& x, const Entry& y) {
        const LibraryItem& a = *x.item;
        const LibraryItem& b = *y.item;
        if (int g = groupOrder(a, b)) return g < 0;
        auto nameOrder = [&] {
            if (int c = x.key.compare(y.key)) return c;
            return byName(x.name, y.name);
        };
        return byKey(a, b, effectiveMode(a, b, mode), nameOrder) < 0;
    });
    for (size_t i = 0; i < entries.size(); ++i) list[i] = std::move(entries[i].item);
}

FileList filterLibraryItems(const FileList& list, std::string_view text) {
    FileList found;
    if (text.empty()) return found;
    sb::TextSearch search(text);
    for (const auto& item : list)
        if (search.foundIn(item->name())) found.push_back(item);
    return found;
}
