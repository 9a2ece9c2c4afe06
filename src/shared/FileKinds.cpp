/*
 * Classifies files by their type identifier (audio, text, zip) or, for MIDI, by their first four
 * bytes, and formats byte counts in binary units.
 */
#include "shared/FileKinds.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/TypeIdentifiers.h"

namespace Utils {

namespace {

bool conforms(const std::string& path, const char* type) {
    auto t = typeForPath(path);
    return t && sb::uti::conformsTo(*t, type);
}

}  // namespace

std::optional<std::string> typeForPath(const std::string& path) { return sb::uti::typeForPath(path); }
bool fileIsAudio(const std::string& path) { return conforms(path, sb::uti::kAudio); }
bool fileIsText(const std::string& path) { return conforms(path, sb::uti::kPlainText); }
bool fileIsZip(const std::string& path) { return conforms(path, sb::uti::kZipArchive); }

bool fileIsMIDI(const std::string& path) {
    auto fd = sb::files::openRegularFile(path, std::numeric_limits<std::uint64_t>::max());
    if (!fd) return false;
    char head[4];
    const ssize_t n = ::read(*fd, head, sizeof head);
    ::close(*fd);
    // A file shorter than four bytes or a failed read gives false, as does an unopenable one.
    return n == 4 && head[0] == 'M' && head[1] == 'T' && head[2] == 'h' && head[3] == 'd';
}

std::string fileSizeToString(std::uint64_t n) {
    char buf[64];
    // Each unit holds up to and including 1024 of itself: 1024 bytes reads "1024 Bytes", 1025
    // reads "1.0 KiB".
    if (n <= 1024) {
        std::snprintf(buf, sizeof buf, "%.0f Bytes", static_cast<double>(n));
        return buf;
    }
    // Example: 1,572,864 bytes gives k = 1536, which is above 1024, so m = 1.5 and the result is
    // "1.5 MiB".
    double k = static_cast<double>(n) / 1024.0;
    if (k <= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f KiB", k);
        return buf;
    }
    double m = k / 1024.0;
    if (m <= 1024) {
        std::snprintf(buf, sizeof buf, "%.1f MiB", m);
        return buf;
    }
    std::snprintf(buf, sizeof buf, "%.1f GiB", m / 1024.0);
    return buf;
}

}  // namespace Utils
