#pragma once
// Helpers shared by the fuzz targets: promise checks that stop the run with a
// message, and a private temporary folder per process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fuzz {

// A broken promise is a finding: libFuzzer saves the input that caused it.
#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "%s:%d: promise broken: %s\n", __FILE__, __LINE__, #cond);    \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// A folder of this process, made once; the sandbox the application would use lives in it too.
inline const std::filesystem::path& workDir() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sb-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        ::setenv("SONABINDER_HOME", (std::filesystem::path(tmpl) / "home").c_str(), 1);
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

// Names in a folder, links not followed.
inline std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename());
    return out;
}

// Empties a folder (made if missing), following no links.
inline void resetDir(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
}

// A name from outside as the library would take it: a single component that fits the
// file system, UTF-8, never a name of dots alone.
inline bool usableName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
    return name.find_first_not_of('.') != std::string::npos;
}

inline void writeFile(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace fuzz
