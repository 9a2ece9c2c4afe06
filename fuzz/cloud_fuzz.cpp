// Cloud folder listings on any answer: a page that says more follow has a cursor to
// follow, every entry's path goes into a request header without control bytes, and
// its name cleans into one usable name.
#include <string>

#include "FuzzSupport.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/net/DropboxClient.h"

namespace {

bool headerSafe(const std::string& value) {
    for (unsigned char c : value)
        if (c < 0x20 || c >= 0x7f) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sb::HttpResponse answer;
    answer.status = 200;
    answer.body.assign(reinterpret_cast<const char*>(data), size);
    auto page = sb::DropboxClient::listPageFrom(answer);
    if (page) {
        if (page->hasMore) FUZZ_CHECK(!page->cursor.empty());
        for (const auto& entry : page->entries) {
            FUZZ_CHECK(headerSafe(sb::DropboxClient::apiArgHeader(sb::Json::dump(nlohmann::json{{"path", entry.pathDisplay}}))));
            if (auto name = sb::files::cleanName(entry.name)) FUZZ_CHECK(fuzz::usableName(*name));
        }
    }
    // The same bytes as a refusal: its sentence is never empty.
    answer.status = 409;
    FUZZ_CHECK(!sb::cloudErrorFromResponse(answer).message.empty());
    (void)sb::DropboxClient::parseServiceDate(answer.body);
    return 0;
}
