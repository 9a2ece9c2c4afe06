/*
 * Small helpers for library tests: writers and probes for real files on disk, and builders of
 * in-memory LibraryItem values for files and folders that need no disk at all.
 */
#pragma once
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/foundation/Date.h"
#include "shared/LibraryItem.h"

namespace libtest {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is created or truncated, written, and closed within this
// one statement.
inline void writeFile(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

inline void appendFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// symlink_status does not follow links, so a link counts as present even when its target is gone.
inline bool existsNoFollow(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// Sets access and modification time, seconds since 1970.
inline void setMTime(const fs::path& p, double seconds) {
    // The cast drops fractions of a second.
    utimbuf t{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
    utime(p.c_str(), &t);
}

// Size and date default to 0.
inline LibraryItemPtr file(std::string path, std::int64_t size = 0, double date = 0) {
    return std::make_shared<LibraryItem>(
        LibraryItem{std::move(path), LibraryItem::Type::Regular, size, sb::dateFromSecondsSince1970(date), false});
}

// Folders always get a size of 4096, whatever they hold; isSys marks a system item.
inline LibraryItemPtr folder(std::string path, double date = 0, bool isSys = false) {
    return std::make_shared<LibraryItem>(
        LibraryItem{std::move(path), LibraryItem::Type::Directory, 4096, sb::dateFromSecondsSince1970(date), isSys});
}

}  // namespace libtest
