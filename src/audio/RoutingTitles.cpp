/*
 * Builds recording-source names from routing-service ports. One port gives that port's pretty
 * title. Several ports are joined with "+", or become "first + N more" once the join reaches 21
 * characters.
 */
#include "audio/RoutingTitles.h"

#include "platform/audio/RoutingController.h"

namespace {

std::size_t characterCount(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so the limit counts characters, not
        // bytes.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace

std::string prettyTitleVyr(const RoutingPortInfo& port) {
    if (port.peerName == sb::RoutingController::kServiceName) return port.title.empty() ? "(Unknown)" : "(" + port.title + ")";
    // The port title is added only when the peer has more than one port of this kind and the title
    // is not empty.
    if (port.peerPortsOfSameKind > 1 && !port.title.empty()) return port.peerDisplayName + " (" + port.title + ")";
    return port.peerDisplayName;
}

std::string recursiveTitle(const std::vector<RoutingPortInfo>& ports) {
    if (ports.empty()) return std::string("(") + sb::RoutingController::kServiceName + ")";
    if (ports.size() == 1) return prettyTitleVyr(ports.front());
    std::string joined;
    for (const auto& port : ports) {
        if (!joined.empty()) joined += "+";
        joined += prettyTitleVyr(port);
    }
    if (characterCount(joined) >= 21) {
        // For three ports whose join is too long, this gives the first title plus "+ 2 more".
        return prettyTitleVyr(ports.front()) + " + " + std::to_string(ports.size() - 1) + " more";
    }
    return joined;
}
