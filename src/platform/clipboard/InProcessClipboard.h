#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/clipboard/SystemClipboard.h"

namespace sb {

// A clipboard that lives inside the process: headless runs and tests use it. Tests
// drive it as another application would, by offering items of their own.
class InProcessClipboard : public SystemClipboard {
public:
    using Item = std::map<std::string, std::string>;

    std::vector<std::string> types() override;
    // The first item that carries the type.
    Status read(const std::string& type, const Sink& sink) override;
    Status clearContents() override {
        clear();
        return {};
    }
    std::size_t itemCount(const std::string& type) override;
    Status readItem(const std::string& type, std::size_t index, const Sink& sink) override;
    ItemFacts describeItem(const std::string& type, std::size_t index, std::size_t headBytes) override;

    // Another application's item: replaces what is on offer.
    void offerItems(Item bytesByType);
    // Another application's run of items, in order: replaces what is on offer.
    void offerItemList(std::vector<Item> items);
    void clear();
    int changeCount() const { return changeCount_; }

protected:
    Status offer(const Offer& offer) override;

private:
    const Item* nthItemWith(const std::string& type, std::size_t index) const;

    std::vector<Item> items_;
    // Types served from a file when read.
    std::map<std::string, std::string> files_;
    int changeCount_ = 0;
};

}  // namespace sb
