// The parts of any text read as a URL, as the application's URL routing reads them.
#include <string>

#include "FuzzSupport.h"
#include "shared/URLParts.h"

namespace {

// Accepts exactly the characters the checks below allow after a scheme's first letter: ASCII
// letters, digits, '+', '-' and '.'.
bool schemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    auto parts = URLParts::parse(url);
    if (!parts) return 0;
    FUZZ_CHECK(!parts->scheme.empty());
    FUZZ_CHECK((parts->scheme[0] >= 'a' && parts->scheme[0] <= 'z') || (parts->scheme[0] >= 'A' && parts->scheme[0] <= 'Z'));
    for (char c : parts->scheme) FUZZ_CHECK(schemeChar(c));
    // The scheme must be the very start of the text, followed by ':'. For "Sb+x:/a", the first
    // five bytes must equal "Sb+x:".
    FUZZ_CHECK(url.compare(0, parts->scheme.size() + 1, parts->scheme + ":") == 0);
    FUZZ_CHECK(parts->host.find_first_of("/?#") == std::string::npos);
    FUZZ_CHECK(parts->path.find_first_of("?#") == std::string::npos);
    if (parts->query) FUZZ_CHECK(parts->query->find('#') == std::string::npos);

    auto decoded = parts->decodedPath();
    // Without a '%' there is nothing to decode, so decoding must succeed and give the path back
    // unchanged. In every case decoding never lengthens the path.
    if (parts->path.find('%') == std::string::npos) FUZZ_CHECK(decoded && *decoded == parts->path);
    if (decoded) FUZZ_CHECK(decoded->size() <= parts->path.size());
    return 0;
}
