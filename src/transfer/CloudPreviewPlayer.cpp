/*
 * Holds the one process-wide player factory in a function-local static. make calls the factory
 * when one is set and returns null otherwise.
 */
#include "transfer/CloudPreviewPlayer.h"

namespace {
CloudPreviewPlayer::Factory& factorySlot() {
    static CloudPreviewPlayer::Factory factory;
    return factory;
}
}  // namespace

void CloudPreviewPlayer::setFactory(Factory factory) { factorySlot() = std::move(factory); }

std::shared_ptr<CloudPreviewPlayer> CloudPreviewPlayer::make(const std::string& url) {
    return factorySlot() ? factorySlot()(url) : nullptr;
}
