#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Uniform type identifiers ("public.audio", "com.microsoft.waveform-audio", ...): a fixed
// table of the kinds this application meets, each with its parents and an English
// description. Types come from file-name extensions (case-insensitive).
namespace sb::uti {

inline constexpr const char* kItem = "public.item";
inline constexpr const char* kData = "public.data";
inline constexpr const char* kFolder = "public.folder";
inline constexpr const char* kAudio = "public.audio";
inline constexpr const char* kMidiAudio = "public.midi-audio";
inline constexpr const char* kText = "public.text";
inline constexpr const char* kPlainText = "public.plain-text";
inline constexpr const char* kZipArchive = "com.pkware.zip-archive";
inline constexpr const char* kSoundFont = "com.soundblaster.soundfont";

// The type for a file-name extension without its dot ("wav", "MID"); public.data when
// the extension is empty or unknown.
std::string typeForExtension(std::string_view extension);
// The type of the item at a path, links followed: public.folder for a folder, the type
// of the extension for a file, public.item for other items; nullopt when the item
// cannot be read (missing, dangling link, no permission).
std::optional<std::string> typeForPath(const std::filesystem::path& path);
// True when `type` is `parent` or one of its ancestors is. Unknown types conform only
// to themselves.
bool conformsTo(std::string_view type, std::string_view parent);
// The direct parents of a known type; empty for public.item and unknown types.
std::vector<std::string> parentTypes(std::string_view type);
// English description ("Waveform audio", "MIDI audio", "Folder"); "" for unknown types.
std::string typeDescription(std::string_view type);
// The first extension of a type ("wav"); "" when it has none or is unknown.
std::string preferredExtension(std::string_view type);

}  // namespace sb::uti
