#pragma once
#include <filesystem>
#include <string>

namespace sbtest {

// Writes an LV2 bundle at `bundle` holding one mono gain plugin, described in
// `dataFile` (beside the manifest; "" keeps it in the manifest) and using the
// fixture's library at `binary`.
void writeGainBundle(const std::filesystem::path& bundle, const std::string& uri, const std::string& name,
                     const std::filesystem::path& binary, const std::string& dataFile = "");

// The Turtle text describing that plugin (what the data file holds).
std::string gainPluginData(const std::string& uri, const std::string& name);

// The fixture plugins' library built beside the tests.
std::filesystem::path fixturePluginBinary();

}  // namespace sbtest
