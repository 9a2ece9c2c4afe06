/*
 * Keeps a process-wide registry of live PendingNewFile objects so the free functions can reach the
 * newest one. Construction registers an instance and destruction unregisters it.
 */
#include "shared/PendingNewFile.h"

#include <algorithm>
#include <vector>

namespace {

// Registered instances, newest last.
std::vector<PendingNewFile*>& registered() {
    // The list is a function-local static, so it exists before the first instance registers,
    // whatever the static initialisation order.
    static std::vector<PendingNewFile*> list;
    return list;
}

}  // namespace

PendingNewFile::PendingNewFile() { registered().push_back(this); }

PendingNewFile::~PendingNewFile() { std::erase(registered(), this); }

PendingNewFile* PendingNewFile::current() { return registered().empty() ? nullptr : registered().back(); }

namespace Utils {

void rememberNewFile(std::optional<std::string> path) {
    if (auto* pending = PendingNewFile::current()) pending->remember(std::move(path));
}

std::optional<std::string> lastNewFile() {
    auto* pending = PendingNewFile::current();
    return pending ? pending->path() : std::nullopt;
}

}  // namespace Utils
