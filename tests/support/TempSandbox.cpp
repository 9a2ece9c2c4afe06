/*
 * Isolates a test's files and settings. TempSandbox makes a temporary folder, points
 * SONABINDER_HOME and XDG_DATA_HOME at it, and resets the standard user defaults. Its destructor
 * resets them again before restoring or unsetting both variables and deleting the folder. TempDir,
 * ScopedUmask and the path helpers stand apart from it.
 */
#include "support/TempSandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/foundation/UserDefaults.h"

namespace sbtest {

namespace fs = std::filesystem;

// mkdtemp replaces the six X's in place and creates the folder. A failure throws, so no test runs
// in a shared folder.
static fs::path makeTempDir(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
}

TempSandbox::TempSandbox() : path_(makeTempDir("sb-sandbox-")) {
    // The previous value, or its absence, is remembered so the destructor can put it back.
    if (const char* h = std::getenv("SONABINDER_HOME")) {
        hadHome_ = true;
        oldHome_ = h;
    }
    setenv("SONABINDER_HOME", path_.c_str(), 1);
    if (const char* d = std::getenv("XDG_DATA_HOME")) {
        hadData_ = true;
        oldData_ = d;
    }
    setenv("XDG_DATA_HOME", (path_ / "xdg-data").c_str(), 1);
    // The reset comes after the variables change, so the standard defaults are opened under the
    // new home.
    sb::UserDefaults::resetStandard();
}

TempSandbox::~TempSandbox() {
    // Pending defaults land in this sandbox's file before it goes.
    sb::UserDefaults::resetStandard();
    if (hadHome_) setenv("SONABINDER_HOME", oldHome_.c_str(), 1);
    else unsetenv("SONABINDER_HOME");
    if (hadData_) setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    // Removal errors are ignored so that the destructor never throws.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// umask returns the mask it replaced, which the destructor restores.
ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}

ScopedUmask::~ScopedUmask() { ::umask(old_); }

mode_t permissionsOf(const fs::path& path) {
    struct stat st {};
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type: a
    // regular file with mode 0100644 gives 0644.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TempDir::TempDir() : path_(makeTempDir("sb-tmp-")) {}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path fixturesDir() { return fs::path(SB_FIXTURES_DIR); }

fs::path testPicturesDir() {
    const char* env = std::getenv("SB_TEST_PICTURES");
    // The folder is created so callers can write into it at once; errors are ignored.
    fs::path p = env ? fs::path(env) : fs::path(SB_BINARY_DIR) / "test-pictures";
    std::error_code ec;
    fs::create_directories(p, ec);
    return p;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace sbtest
