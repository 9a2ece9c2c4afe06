/*
 * Checks the maker's downloadable-node list and decides when to fetch it again. validatedList
 * walks a parsed document and passes each entry to validatedItem, which copies only the known
 * string keys, checks the name, component codes and store URL, and drops a bad icon path. The
 * codes come from FourCharCodeFromString through ComponentDescriptionFromDictionary. Addresses are
 * plain concatenations on the host, and fetchDue compares the last fetch date with a fixed
 * interval.
 */
#include "audio/NodeList.h"

#include <chrono>
#include <cstdlib>

#include "platform/audio/NodeRegistry.h"
#include "sonabinder/BuildConfig.h"

namespace {

// Counts code points by skipping UTF-8 continuation bytes (those of the form 10xxxxxx).
std::size_t utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::uint32_t codeFor(const NodeListItem& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->second.isString()) return 0;
    return FourCharCodeFromString(*it->second.stringPtr());
}

bool isHostedNodeType(std::uint32_t type) {
    return type == sb::kNodeTypeGenerator || type == sb::kNodeTypeInstrument || type == sb::kNodeTypeMusicEffect ||
           type == sb::kNodeTypeEffect;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isHttpsURL(std::string_view url) {
    // Something must follow the 8-byte scheme, and any space or control byte refuses the URL.
    if (url.size() <= 8 || !startsWith(url, "https://")) return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == ':' || c == '?' || c == '#' || c == '%') return false;
    }
    std::size_t start = 0;
    // Using <= lets the last component be checked too. An empty component from "//" or a trailing
    // "/" refuses the path, as do "." and "..": "img/a.png" passes, while "img//a.png" and "img/"
    // do not.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::uint32_t FourCharCodeFromString(std::string_view s) {
    // Needs four code points and at least four bytes; "abcd" gives 0x61626364.
    if (utf8Length(s) != 4 || s.size() < 4) return 0;
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(s[i]);
    return code;
}

sb::AudioComponentDescription ComponentDescriptionFromDictionary(const NodeListItem& item) {
    sb::AudioComponentDescription d;
    d.componentManufacturer = codeFor(item, "manufacturer");
    d.componentType = codeFor(item, "type");
    d.componentSubType = codeFor(item, "subtype");
    return d;
}

namespace NodeList {

std::string makerHost() {
    // A set variable, even an empty one, overrides the build setting.
    if (const char* host = std::getenv("SONABINDER_MAKER_HOST")) return host;
    return sb::config::kMakerHost;
}

std::string listURL(const std::string& host) { return host + "/apps_www/iaa_nodes.json"; }

std::string iconURL(const std::string& host, const std::string& icon) { return host + "/apps_www/" + icon; }

std::optional<NodeListItem> validatedItem(const sb::Value& entry) {
    const NodeListItem* dict = entry.dictionaryPtr();
    if (!dict) return std::nullopt;
    NodeListItem kept;
    // Only these keys are copied. One that is not text, or is too long, refuses the whole entry,
    // while unknown keys are simply left out.
    for (const char* key : {"name", "type", "subtype", "manufacturer", "url", "icon"}) {
        auto it = dict->find(key);
        if (it == dict->end()) continue;
        if (!it->second.isString() || it->second.stringPtr()->size() > kMaxTextLength) return std::nullopt;
        kept[key] = it->second;
    }
    auto text = [&](const char* key) -> std::string {
        auto it = kept.find(key);
        return it == kept.end() ? std::string() : *it->second.stringPtr();
    };
    if (text("name").empty()) return std::nullopt;
    const auto desc = ComponentDescriptionFromDictionary(kept);
    // Nonzero subtype and manufacturer codes mean both are present as four-character texts.
    if (!isHostedNodeType(desc.componentType) || desc.componentSubType == 0 || desc.componentManufacturer == 0) {
        return std::nullopt;
    }
    if (!isHttpsURL(text("url"))) return std::nullopt;
    // A bad icon only loses the icon; the entry itself is kept.
    if (kept.contains("icon") && !isPlainRelativePath(text("icon"))) kept.erase("icon");
    return kept;
}

sb::Value::Array validatedList(const sb::Value& document) {
    sb::Value::Array kept;
    const sb::Value::Array* entries = document.arrayPtr();
    if (!entries) return kept;
    for (const auto& entry : *entries) {
        // Only kept entries count, so invalid ones do not use up the limit.
        if (kept.size() == kMaxEntries) break;
        if (auto item = validatedItem(entry)) kept.emplace_back(std::move(*item));
    }
    return kept;
}

bool fetchDue(bool haveCachedList, std::optional<sb::Date> lastFetch, sb::Date now) {
    if (!haveCachedList || !lastFetch) return true;
    // The comparison is strict: exactly 1800 seconds after the last fetch, a fetch is not yet due.
    return now > *lastFetch + std::chrono::duration_cast<sb::Date::duration>(std::chrono::duration<double>(kFetchInterval));
}

}  // namespace NodeList
