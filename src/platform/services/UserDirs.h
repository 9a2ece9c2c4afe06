#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace sb {

// The user's folder of a kind ("MUSIC", "DOWNLOAD") as `xdg-user-dir NAME` answers it,
// started from PATH without a shell; nullopt when it cannot run, answers nothing, or
// answers the home folder itself (its answer for a kind the user has no folder for).
std::optional<std::filesystem::path> xdgUserDir(const std::string& name);

// The music folder: xdgUserDir("MUSIC"), else "Music" in $HOME.
std::filesystem::path musicFolder();

}  // namespace sb
