#include "platform/clipboard/InProcessClipboard.h"

namespace sb {

std::vector<std::string> InProcessClipboard::types() {
    std::vector<std::string> out;
    for (const auto& [type, path] : files_) out.push_back(type);
    for (const auto& [type, bytes] : bytes_) out.push_back(type);
    return out;
}

Status InProcessClipboard::read(const std::string& type, const Sink& sink) {
    if (auto it = files_.find(type); it != files_.end()) return streamFile(it->second, sink);
    auto it = bytes_.find(type);
    if (it == bytes_.end()) return makeError("The clipboard holds no " + type + ".");
    return sink(it->second.data(), it->second.size());
}

void InProcessClipboard::offerItems(std::map<std::string, std::string> bytesByType) {
    files_.clear();
    bytes_ = std::move(bytesByType);
    ++changeCount_;
}

void InProcessClipboard::clear() { offerItems({}); }

Status InProcessClipboard::offer(const Offer& offer) {
    files_.clear();
    bytes_ = {{kUriListType, offer.uriList}, {kTextType, offer.text}};
    if (!offer.mimeType.empty()) files_[offer.mimeType] = offer.paths.front();
    ++changeCount_;
    return {};
}

}  // namespace sb
