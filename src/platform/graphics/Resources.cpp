/*
 * Locates the resources folder: a non-empty SONABINDER_RESOURCES first, then a folder holding
 * images/images.json near the executable, then a build-time or working-folder fallback.
 */
#include "platform/graphics/Resources.h"

#include <cstdlib>
#include <system_error>

namespace sb {

namespace fs = std::filesystem;

fs::path resourcesDir() {
    if (const char* env = std::getenv("SONABINDER_RESOURCES"); env && *env) return fs::path(env);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path dir = exe.parent_path();
        // Three rounds: the executable's folder, its parent and its grandparent; a failed file
        // check just moves on.
        for (int up = 0; up < 3 && !dir.empty(); ++up) {
            for (const fs::path& candidate : {dir / "resources", dir / "share" / "sonabinder" / "resources"})
                if (fs::is_regular_file(candidate / "images" / "images.json", ec)) return candidate;
            dir = dir.parent_path();
        }
    }
#ifdef SB_SOURCE_DIR
    return fs::path(SB_SOURCE_DIR) / "resources";
#else
    return fs::current_path(ec) / "resources";
#endif
}

}  // namespace sb
