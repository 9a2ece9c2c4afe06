// The maker's node list on any document: what is kept is a bounded list of named
// hosted nodes with https store pages, and every icon stays below the maker's
// "/apps_www/" folder (no "..", no scheme, no query, no other host).
#include <string>

#include "FuzzSupport.h"
#include "audio/NodeList.h"
#include "platform/foundation/Json.h"
#include "shared/URLParts.h"

namespace {

bool controlFree(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = sb::Json::parseValue(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;
    const sb::Value::Array kept = NodeList::validatedList(*document);
    FUZZ_CHECK(kept.size() <= NodeList::kMaxEntries);
    const std::string host = "https://maker.example";
    for (const sb::Value& entry : kept) {
        const NodeListItem* item = entry.dictionaryPtr();
        FUZZ_CHECK(item);
        for (const auto& [key, value] : *item) {
            FUZZ_CHECK(value.isString() && value.stringPtr()->size() <= NodeList::kMaxTextLength);
        }
        FUZZ_CHECK(!entry["name"].stringValue().empty());
        FUZZ_CHECK(entry["url"].stringValue().rfind("https://", 0) == 0 && controlFree(entry["url"].stringValue()));
        const auto desc = ComponentDescriptionFromDictionary(*item);
        FUZZ_CHECK(desc.componentSubType != 0 && desc.componentManufacturer != 0);
        if (!item->contains("icon")) continue;
        const std::string icon = entry["icon"].stringValue();
        FUZZ_CHECK(controlFree(icon) && icon.find_first_of("\\:?#%") == std::string::npos);
        const std::string url = NodeList::iconURL(host, icon);
        auto parts = URLParts::parse(url);
        FUZZ_CHECK(parts && parts->host == "maker.example");
        auto path = parts->decodedPath();
        FUZZ_CHECK(path && path->rfind("/apps_www/", 0) == 0);
        FUZZ_CHECK(std::filesystem::path(*path).lexically_normal().string().rfind("/apps_www/", 0) == 0);
    }
    return 0;
}
