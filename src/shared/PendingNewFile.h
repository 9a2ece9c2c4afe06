#pragma once
#include <optional>
#include <string>

// The pending new file: the file that should open when it shows up in a list. The
// application delegate owns the one instance; while an instance lives it is the one
// `Utils::rememberNewFile` and `Utils::lastNewFile` reach (the newest when several
// live, as in tests). Main thread.
class PendingNewFile {
public:
    PendingNewFile();
    ~PendingNewFile();
    PendingNewFile(const PendingNewFile&) = delete;
    PendingNewFile& operator=(const PendingNewFile&) = delete;

    void remember(std::optional<std::string> path) { path_ = std::move(path); }
    const std::optional<std::string>& path() const { return path_; }

    // The registered instance; null when none lives.
    static PendingNewFile* current();

private:
    std::optional<std::string> path_;
};

namespace Utils {
// Forwards to the registered instance; without one nothing is remembered.
void rememberNewFile(std::optional<std::string> path);
std::optional<std::string> lastNewFile();
}  // namespace Utils
