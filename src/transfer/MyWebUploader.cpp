#include "transfer/MyWebUploader.h"

#include <sys/stat.h>

#include "platform/graphics/Resources.h"
#include "shared/LibraryPaths.h"
#include "sonabinder/BuildConfig.h"

MyWebUploader::MyWebUploader(const std::filesystem::path& uploadDirectory)
    : sb::WebFileManager(uploadDirectory, sb::resourcesDir() / "web", {Utils::localDocumentsURL()}),
      linkFolder_(std::filesystem::absolute(Utils::localDocumentsLinkURL()).lexically_normal()) {}

// The hooks are this class's own: no serving thread may outlive them.
MyWebUploader::~MyWebUploader() { stopAndWait(); }

bool MyWebUploader::shouldDeleteItemAtPath(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

bool MyWebUploader::shouldMoveItemFromPathToPath(const std::filesystem::path& from, const std::filesystem::path&) {
    // "a/b/" and "a/./b" name the same item as "a/b".
    std::string source = from.lexically_normal().string();
    while (source.size() > 1 && source.back() == '/') source.pop_back();
    return source != linkFolder_.string();
}
