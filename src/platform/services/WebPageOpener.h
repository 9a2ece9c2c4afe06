#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

class AppRegistry;

// Opens web pages (help, store links) in the user's browser. Only https addresses
// are opened, plus the schemes the caller names; anything else is refused.
class WebPageOpener {
public:
    virtual ~WebPageOpener() = default;
    virtual Status openPage(const std::string& url, const std::vector<std::string>& extraSchemes = {}) = 0;
};

// Ok when the URL may be opened: its scheme is https (with a host) or one of
// extraSchemes, and it holds no spaces or control characters.
Status checkWebPageUrl(const std::string& url, const std::vector<std::string>& extraSchemes);

// Opens pages through an application registry (the desktop's, unless given another).
class RegistryWebPageOpener : public WebPageOpener {
public:
    explicit RegistryWebPageOpener(std::shared_ptr<AppRegistry> registry = nullptr);
    Status openPage(const std::string& url, const std::vector<std::string>& extraSchemes = {}) override;

private:
    std::shared_ptr<AppRegistry> registry_;
};

// Records the pages it is asked to open, for screen tests; refuses what the
// desktop one refuses, and fails every page while told there is no browser.
class ManualWebPageOpener : public WebPageOpener {
public:
    Status openPage(const std::string& url, const std::vector<std::string>& extraSchemes = {}) override;
    void setBrowserAvailable(bool available) { browser_ = available; }
    const std::vector<std::string>& openedPages() const { return pages_; }

private:
    bool browser_ = true;
    std::vector<std::string> pages_;
};

}  // namespace sb
