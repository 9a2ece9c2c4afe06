#pragma once
#include <string>
#include <vector>

#include "platform/audio/RoutingPort.h"

// Display titles of routing-service ports, for naming the recording source.
using RoutingPortInfo = sb::RoutingSource;

// "(title)" for the routing service's own ports; "peer (title)" for one of
// several ports of a peer; else the peer's display name.
std::string prettyTitleVyr(const RoutingPortInfo& port);
// "(JACK)" for none, the ports' titles joined with "+", or, when that is
// 21 characters or more, "first + N more".
std::string recursiveTitle(const std::vector<RoutingPortInfo>& ports);
