/*
 * Keeps the application's single registry in a function-local static.
 */
#include "platform/audio/NodeRegistry.h"

#include "platform/audio/Lv2NodeRegistry.h"

namespace sb {

namespace {
std::shared_ptr<NodeRegistry>& sharedSlot() {
    static std::shared_ptr<NodeRegistry> registry;
    return registry;
}
}  // namespace

std::shared_ptr<NodeRegistry> NodeRegistry::shared() {
    auto& r = sharedSlot();
    // An empty slot, including after setShared(nullptr), gets a fresh LV2 registry.
    if (!r) r = std::make_shared<Lv2NodeRegistry>();
    return r;
}

void NodeRegistry::setShared(std::shared_ptr<NodeRegistry> registry) { sharedSlot() = std::move(registry); }

}  // namespace sb
