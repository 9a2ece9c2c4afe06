#pragma once
#include <memory>

#include "platform/audio/NodeRegistry.h"

namespace sb {

// The installed LV2 plugins (through lilv) as hosted nodes. Plugins are found
// on LV2_PATH, else in the usual system and user folders.
class Lv2NodeRegistry : public NodeRegistry {
public:
    Lv2NodeRegistry();
    ~Lv2NodeRegistry() override;

    std::vector<NodeComponent> components() override;
    Result<std::unique_ptr<NodeInstance>> instantiate(const AudioComponentDescription& desc) override;
    void refresh() override;
    std::vector<std::filesystem::path> watchedFolders() const override;

    struct World;

private:
    std::shared_ptr<World> world_;
};

}  // namespace sb
