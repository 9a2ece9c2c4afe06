#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb::desktop {

// What the command line asks of the desktop host.
struct HostOptions {
    bool headless = false;
    bool phone = false;
    bool version = false;
    bool help = false;
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::filesystem::path> automationSocket;
    // URLs as given, and file paths turned into absolute file:// URLs.
    std::vector<std::string> urls;

    // --headless, --phone, --version, --help, --screenshot FILE, --automation SOCKET,
    // then URLs and paths ("--" ends the options). Unknown options are errors.
    static Result<HostOptions> parse(int argc, const char* const* argv);
    static std::string usage(const std::string& program);
};

// An argument as a URL: an existing file or anything without a scheme is a path,
// made absolute against the working folder and percent-escaped; the rest is a URL.
std::string argumentToURL(const std::string& argument);
// "file://" + the absolute path, every byte but unreserved ones and "/" escaped.
std::string fileURL(const std::filesystem::path& absolutePath);

}  // namespace sb::desktop
