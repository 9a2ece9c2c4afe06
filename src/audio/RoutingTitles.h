#pragma once
#include <string>
#include <vector>

// Display titles of routing-service ports, for naming the recording source.
// A port as the titles need it: its own title (may be empty), its peer's name
// and display name, and how many ports of this port's kind the peer has
// (0 when the kind is none of receiver, filter or sender).
struct RoutingPortInfo {
    std::string title;
    std::string peerName;
    std::string peerDisplayName;
    int peerPortsOfSameKind = 0;
};

// "(title)" for the routing application's own ports; "peer (title)" for one
// of several ports of a peer; else the peer's display name.
std::string prettyTitleVyr(const RoutingPortInfo& port);
// "(Audiobus)" for none, the ports' titles joined with "+", or, when that is
// 21 characters or more, "first + N more".
std::string recursiveTitle(const std::vector<RoutingPortInfo>& ports);
