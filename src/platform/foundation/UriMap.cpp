#include "platform/foundation/UriMap.h"

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sb::urimap {

namespace {

struct Table {
    std::mutex mutex;
    std::deque<std::string> uris;  // index = id - 1; a deque never moves its strings
    std::unordered_map<std::string_view, std::uint32_t> ids;
};

// Never destroyed: plug-ins and scans on other threads may still map while the process exits.
Table& table() {
    static auto* t = new Table;
    return *t;
}

}  // namespace

std::uint32_t map(const char* uri) {
    if (!uri) return 0;
    Table& t = table();
    std::lock_guard lock(t.mutex);
    if (auto it = t.ids.find(uri); it != t.ids.end()) return it->second;
    t.uris.emplace_back(uri);
    const auto id = std::uint32_t(t.uris.size());
    t.ids.emplace(t.uris.back(), id);
    return id;
}

const char* unmap(std::uint32_t id) {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return id >= 1 && id <= t.uris.size() ? t.uris[id - 1].c_str() : nullptr;
}

}  // namespace sb::urimap
