#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What kind of file a path holds, and how big sizes read.
namespace Utils {

std::optional<std::string> typeForPath(const std::string& path);
bool fileIsAudio(const std::string& path);
bool fileIsText(const std::string& path);
bool fileIsZip(const std::string& path);
bool fileIsMIDI(const std::string& path);  // by content: starts with "MThd"

// "1024 Bytes", "1.0 KiB", "1024.0 KiB", "1.0 MiB", "5.0 GiB".
std::string fileSizeToString(std::uint64_t bytes);

}  // namespace Utils
