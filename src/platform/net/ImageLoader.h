#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sb {

// Fetches small remote images into a disk cache (Library/Caches/images of the
// sandbox). A cached copy is handed over at once and fetched again; the fresh
// copy is handed over when it arrives. Only https addresses are fetched (plain
// http only with the test switch); bodies are capped. Main thread; the
// callback runs on the main loop with the cached file.
class ImageLoader {
public:
    static constexpr std::size_t kMaxBytes = 1u << 20;
    static constexpr double kTimeoutSeconds = 30;

    using Callback = std::function<void(const std::filesystem::path& file)>;

    static ImageLoader& shared();

    // Calls back zero, one or two times, while the answered handle is held.
    std::shared_ptr<void> load(const std::string& url, Callback callback);
    // Where the copy of that address is kept.
    std::filesystem::path cacheFile(const std::string& url) const;

    void setAllowsPlainHttpForTesting(bool allow) { allowPlainHttp_ = allow; }

private:
    bool allowPlainHttp_ = false;
};

}  // namespace sb
