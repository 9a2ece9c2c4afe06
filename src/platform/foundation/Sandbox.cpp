/*
 * Builds the application's folder paths from the environment on every call and creates them on
 * disk: homeDir() picks the data root, every other path is a fixed subpath of it, and
 * ensureLayout() creates the leaf folders, logging each failure.
 */
#include "platform/foundation/Sandbox.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "sonabinder/BuildConfig.h"

namespace sb::sandbox {

namespace fs = std::filesystem;

namespace {

// An unset and an empty variable are treated alike, so HOME="" falls through to the next choice.
const char* nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

fs::path userHome() {
    if (const char* h = nonEmptyEnv("HOME")) return h;
    // Falls back to the password database entry for the real user id, and to /tmp when that gives
    // nothing.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

}  // namespace

fs::path homeDir() {
    // SONABINDER_HOME wins over any XDG setting.
    if (const char* h = nonEmptyEnv("SONABINDER_HOME")) return h;
    // XDG asks to ignore a relative XDG_DATA_HOME.
    if (const char* x = nonEmptyEnv("XDG_DATA_HOME"); x && x[0] == '/') return fs::path(x) / "sonabinder";
    return userHome() / ".local" / "share" / "sonabinder";
}

fs::path appGroupContainer() { return homeDir() / "AppGroup" / (std::string("group.") + config::kAppId); }
fs::path libraryRoot() { return appGroupContainer() / "File Provider Storage"; }
fs::path documentsDir() { return homeDir() / "Documents"; }
fs::path libraryDir() { return homeDir() / "Library"; }
fs::path preferencesDir() { return libraryDir() / "Preferences"; }
fs::path cachesDir() { return libraryDir() / "Caches"; }
fs::path tmpDir() { return homeDir() / "tmp"; }

bool ensureLayout() {
    bool ok = true;
    // Every folder is attempted even after a failure; the result is false if any creation failed.
    for (const auto& dir : {libraryRoot(), documentsDir(), preferencesDir(), cachesDir(), tmpDir()}) {
        if (Status s = files::createDirectory(dir, true); !s) {
            logf("%s", s.error().message.c_str());
            ok = false;
        }
    }
    return ok;
}

}  // namespace sb::sandbox
