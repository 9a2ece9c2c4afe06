#pragma once
#include <map>
#include <string>

#include "platform/clipboard/SystemClipboard.h"

namespace sb {

// A clipboard that lives inside the process: headless runs and tests use it. Tests
// drive it as another application would, by offering items of their own.
class InProcessClipboard : public SystemClipboard {
public:
    std::vector<std::string> types() override;
    Status read(const std::string& type, const Sink& sink) override;

    // Another application's item: replaces what is on offer.
    void offerItems(std::map<std::string, std::string> bytesByType);
    void clear();
    int changeCount() const { return changeCount_; }

protected:
    Status offer(const Offer& offer) override;

private:
    std::map<std::string, std::string> bytes_;
    // Types served from a file when read.
    std::map<std::string, std::string> files_;
    int changeCount_ = 0;
};

}  // namespace sb
