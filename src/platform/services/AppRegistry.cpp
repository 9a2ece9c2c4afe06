/*
 * Two helpers shared by the registry implementations: one extracts a URL's scheme, and one checks
 * that a path names an existing regular file.
 */
#include "platform/services/AppRegistry.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace sb {

std::string urlScheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    std::string s = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return "";
    for (char& c : s) {
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return "";
        c = static_cast<char>(std::tolower(u));
    }
    return s;
}

Status checkRegularFile(const std::filesystem::path& file) {
    struct stat st {};
    if (file.empty()) return makeError("No file was given.", ENOENT);
    if (::stat(file.c_str(), &st) != 0) {
        int e = errno;
        return makeError("The file \"" + file.filename().string() + "\" cannot be opened: " +
                             std::strerror(e) + ".",
                         e);
    }
    if (!S_ISREG(st.st_mode))
        return makeError("\"" + file.filename().string() + "\" is not a file.", EISDIR);
    return {};
}

}  // namespace sb
