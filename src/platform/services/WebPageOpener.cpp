/*
 * Checks page addresses, then either hands them to an application registry or records them for
 * tests. Both openers run checkWebPageUrl first, so they refuse exactly the same URLs.
 */
#include "platform/services/WebPageOpener.h"

#include <algorithm>
#include <cctype>

#include "platform/services/AppRegistry.h"
#include "platform/services/GioAppRegistry.h"

namespace sb {

Status checkWebPageUrl(const std::string& url, const std::vector<std::string>& extraSchemes) {
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        // Space, control bytes and DEL are refused; bytes above 0x7f pass.
        if (u <= 0x20 || u == 0x7f) return makeError("\"" + url + "\" is not a valid web address.");
    }
    std::string scheme = urlScheme(url);
    if (scheme.empty()) return makeError("\"" + url + "\" is not a valid web address.");
    if (scheme == "https") {
        // A host must follow: "https://" and at least one character up to the path.
        const std::string rest = url.substr(scheme.size() + 1);
        if (rest.rfind("//", 0) != 0 || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#')
            return makeError("\"" + url + "\" is not a valid web address.");
        return {};
    }
    bool allowed = std::any_of(extraSchemes.begin(), extraSchemes.end(), [&](const std::string& s) {
        // Each extra name gets ":" appended and goes through urlScheme, so it is compared in the
        // same form as the URL's scheme.
        return urlScheme(s + ":") == scheme;
    });
    if (!allowed) return makeError("Addresses starting with \"" + scheme + ":\" are not opened.");
    return {};
}

RegistryWebPageOpener::RegistryWebPageOpener(std::shared_ptr<AppRegistry> registry)
    : registry_(registry ? std::move(registry) : std::make_shared<GioAppRegistry>()) {}

Status RegistryWebPageOpener::openPage(const std::string& url, const std::vector<std::string>& extraSchemes) {
    if (auto st = checkWebPageUrl(url, extraSchemes); !st) return st;
    return registry_->openUrl(url);
}

Status ManualWebPageOpener::openPage(const std::string& url, const std::vector<std::string>& extraSchemes) {
    if (auto st = checkWebPageUrl(url, extraSchemes); !st) return st;
    if (!browser_) return makeError("No application opens \"" + urlScheme(url) + "\" addresses.");
    pages_.push_back(url);
    return {};
}

}  // namespace sb
