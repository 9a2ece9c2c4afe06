#pragma once
#include <string>

class RemoteAU;

// Last-active times of hosted nodes, kept in the defaults per bundle or project:
// the components of one package count as one application, as the ports of one
// application do.
namespace NodeActivity {
inline constexpr const char* kDefaultsKey = "NodeLastActiveTimes";
// Seconds since 1970; 0 when never active (or no group).
double lastActiveTime(const std::string& group);
// The component's group's time; 0 for the file player entry.
double lastActiveTime(const RemoteAU& rau);
// Stamps the group with the present moment.
void markActive(const std::string& group);
}  // namespace NodeActivity
