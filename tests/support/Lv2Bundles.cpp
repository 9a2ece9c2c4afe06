/*
 * Writes LV2 bundles for tests: a manifest naming one plugin and its library, with the plugin's
 * Turtle description either appended to the manifest or kept in a separate data file that the
 * manifest points to through rdfs:seeAlso. gainPluginData builds that description, writeGainBundle
 * decides where it goes, and fixturePluginBinary joins the build-time SB_TEST_LV2_PATH with the
 * fixture library's name.
 */
#include "support/Lv2Bundles.h"

#include <fstream>

namespace sbtest {

namespace {
// Every file written starts with these prefixes, so the manifest and the data file each parse on
// their own.
constexpr const char* kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
}  // namespace

std::string gainPluginData(const std::string& uri, const std::string& name) {
    return std::string(kPrefixes) + "<" + uri + "> a lv2:Plugin , lv2:AmplifierPlugin ; doap:name \"" + name +
        "\" ;\n"
        "    lv2:port [ a lv2:InputPort , lv2:ControlPort ; lv2:index 0 ; lv2:symbol \"gain\" ; lv2:name \"Gain\" ;\n"
        "               lv2:default 0.5 ; lv2:minimum 0.0 ; lv2:maximum 2.0 ] ,\n"
        "             [ a lv2:InputPort , lv2:AudioPort ; lv2:index 1 ; lv2:symbol \"in\" ; lv2:name \"In\" ] ,\n"
        "             [ a lv2:OutputPort , lv2:AudioPort ; lv2:index 2 ; lv2:symbol \"out\" ; lv2:name \"Out\" ] .\n";
}

void writeGainBundle(const std::filesystem::path& bundle, const std::string& uri, const std::string& name,
                     const std::filesystem::path& binary, const std::string& dataFile) {
    std::filesystem::create_directories(bundle);
    std::ofstream manifest(bundle / "manifest.ttl");
    // The statement is left without its closing period so that either branch below can finish it.
    manifest << kPrefixes << "<" << uri << "> a lv2:Plugin ; lv2:binary <file://" << binary.string() << ">";
    if (dataFile.empty()) {
        manifest << " .\n" << gainPluginData(uri, name);
        return;
    }
    manifest << " ; rdfs:seeAlso <" << dataFile << "> .\n";
    // Writing here would replace the caller's own content.
    if (std::filesystem::exists(bundle / dataFile)) return;  // a FIFO made by the caller, or kept as it is
    std::ofstream(bundle / dataFile) << gainPluginData(uri, name);
}

std::filesystem::path fixturePluginBinary() {
    return std::filesystem::path(SB_TEST_LV2_PATH) / "sbtest.lv2" / "sbtest_plugins.so";
}

}  // namespace sbtest
