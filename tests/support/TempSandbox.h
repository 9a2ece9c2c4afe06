#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace sbtest {

// A fresh sandbox folder for one test: SONABINDER_HOME points at it while the
// object lives, and the standard defaults are the ones of its preferences file;
// XDG_DATA_HOME points at a folder inside it, so the shared clip store a test may
// reach is private too. The folder is removed afterwards.
class TempSandbox {
public:
    TempSandbox();
    ~TempSandbox();
    TempSandbox(const TempSandbox&) = delete;
    TempSandbox& operator=(const TempSandbox&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string oldHome_, oldData_;
    bool hadHome_ = false, hadData_ = false;
};

// Sets the process's umask while the object lives.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// The permission bits of a file (links followed); 0 when it cannot be read.
mode_t permissionsOf(const std::filesystem::path& path);

// A fresh temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file as bytes; empty when it cannot be read.
std::string readBytes(const std::filesystem::path& path);

std::filesystem::path fixturesDir();
// Folder under the build tree where tests write the pictures they probe.
std::filesystem::path testPicturesDir();

}  // namespace sbtest
