#pragma once
#include <filesystem>

namespace sb {

// The application's resources folder: $SONABINDER_RESOURCES when set, else a
// "resources" folder next to the executable or one or two levels above it, else
// the source tree's resources folder the build was made from.
std::filesystem::path resourcesDir();

}  // namespace sb
