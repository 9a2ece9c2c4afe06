#pragma once
#include <filesystem>
#include <memory>

#include "platform/audio/NodeRegistry.h"

namespace sb {

class DispatchQueue;

// The installed LV2 plugins (through lilv) as hosted nodes. Plugins are found
// on LV2_PATH (read once, when the registry is made), else in the usual system
// and user folders. The bundles are read on a queue of their own, never on the
// caller's thread; what they hold is kept in a cache file keyed by each bundle's
// path and file times, so an unchanged bundle is not read again.
class Lv2NodeRegistry : public NodeRegistry {
public:
    // cacheFile: where the scan's results are kept between starts; empty for none.
    explicit Lv2NodeRegistry(std::filesystem::path cacheFile = defaultCacheFile());
    ~Lv2NodeRegistry() override;

    // "lv2-scan.json" in the sandbox's caches.
    static std::filesystem::path defaultCacheFile();

    std::vector<NodeComponent> components() override;
    bool scanning() const override;
    Result<std::unique_ptr<NodeInstance>> instantiate(const AudioComponentDescription& desc) override;
    void refresh() override;
    std::vector<std::filesystem::path> watchedFolders() const override;

    // Blocks until no scan runs or is queued (tests and tools).
    void waitUntilScanned() const;

    struct World;
    struct State;

private:
    // Queues a scan unless one is queued already.
    static void schedule(const std::shared_ptr<State>& state, const std::shared_ptr<DispatchQueue>& queue,
                         double delaySeconds);

    std::shared_ptr<State> state_;
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace sb
