#pragma once
#include <string>

#include <nlohmann/json.hpp>

// The audio clipboard other audio applications share (the clip store), with the rules
// its clients keep: only 16-bit 44,100 Hz linear PCM files with at least one frame go in.
namespace AudioCopy {

// Where its users are sent when a paste fails.
inline constexpr const char* kMakerWebAddress = "https://www.retronyms.com";

// What goes with a copied file: {"tempo": 0, "sender": the product, "copyname": the
// file's name without extension}.
nlohmann::json metadataForFile(const std::string& path);
// Whether the file is one the clipboard takes.
bool acceptsFile(const std::string& path);
// Copies the file to the clipboard under the name; false when it is refused or the copy fails.
bool copyAudioFile(const std::string& path, const std::string& name, const nlohmann::json& metadata);

}  // namespace AudioCopy
