#include "platform/desktop/HostOptions.h"

#include <system_error>

#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"

namespace sb::desktop {

namespace fs = std::filesystem;

std::string fileURL(const fs::path& absolutePath) {
    return "file://" + percentEscapePath(absolutePath.native());
}

std::string argumentToURL(const std::string& argument) {
    std::error_code ec;
    // symlink_status counts a dangling link as existing; a status error counts as not existing.
    bool exists = fs::symlink_status(argument, ec).type() != fs::file_type::not_found && !ec;
    if (!exists && !Application::schemeOf(argument).empty()) return argument;
    fs::path abs = fs::absolute(argument, ec);
    // When the path cannot be made absolute, it is used as given.
    if (ec) abs = fs::path(argument);
    // Removes "." and ".." parts without touching the disk, so "a/../b" becomes "b".
    return fileURL(abs.lexically_normal());
}

Result<HostOptions> HostOptions::parse(int argc, const char* const* argv) {
    HostOptions o;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the value and advances i past it; a missing or empty value is
        // an error.
        auto value = [&](const char* name) -> Result<std::string> {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty())
                return makeError(std::string(name) + " needs a value");
            return std::string(argv[++i]);
        };
        // Arguments after "--", a lone "-" and any argument not starting with '-' are positional;
        // empty ones are dropped.
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            if (!a.empty()) o.urls.push_back(argumentToURL(a));
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--phone") {
            o.phone = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--screenshot") {
            auto v = value("--screenshot");
            if (!v) return v.error();
            o.screenshot = *v;
        } else if (a == "--automation") {
            auto v = value("--automation");
            if (!v) return v.error();
            o.automationSocket = *v;
        } else {
            // The first unknown option fails the whole parse.
            return makeError("Unknown option " + a);
        }
    }
    return o;
}

std::string HostOptions::usage(const std::string& program) {
    return "Usage: " + program +
           " [--headless] [--phone] [--screenshot FILE] [--automation SOCKET] [--version] [URL or path ...]\n"
           "  --headless           run without a window\n"
           "  --phone              a compact-width (phone-sized) screen instead of a tablet in landscape\n"
           "  --screenshot FILE    start up, render the screen to a PNG at scale 2 and exit\n"
           "  --automation SOCKET  accept automation commands on a Unix socket\n"
           "  --version            print the version and exit\n";
}

}  // namespace sb::desktop
