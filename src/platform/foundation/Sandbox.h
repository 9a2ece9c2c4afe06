#pragma once
#include <filesystem>
#include <string>

namespace sb::sandbox {

// The application's data folder: $SONABINDER_HOME, else $XDG_DATA_HOME/sonabinder,
// else ~/.local/share/sonabinder. Read anew on every call, so tests can switch sandboxes.
std::filesystem::path homeDir();
// AppGroup/group.<app id>
std::filesystem::path appGroupContainer();
// <container>/File Provider Storage: the library root.
std::filesystem::path libraryRoot();
// Documents: the folder shared with the computer.
std::filesystem::path documentsDir();
// Library, Library/Preferences, Library/Caches
std::filesystem::path libraryDir();
std::filesystem::path preferencesDir();
std::filesystem::path cachesDir();
// tmp: the system temporary folder of the application.
std::filesystem::path tmpDir();
// Creates every folder above when missing; answers false (and logs) on failure.
bool ensureLayout();

}  // namespace sb::sandbox
