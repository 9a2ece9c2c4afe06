#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"

class AudioEngine;
class RemoteAU;

// A saved choice of components for the four node slots, as shown in the list.
struct SetupItem {
    std::string name;
    std::string subtitle;                          // installed components' names joined with " ► "
    std::vector<std::shared_ptr<RemoteAU>> raus;   // one per saved slot; null when empty or not installed
    sb::Image image;                               // the strip of the slots' icons
};

// Saved set-ups: one keyed archive per set-up, named as the user typed it, in a
// folder of their own under Library. The archive's root is an array of four
// entries: a slot's 20-byte component description, or null for an empty slot.
namespace IAASetups {

using FindRau = std::function<std::shared_ptr<RemoteAU>(const sb::AudioComponentDescription&)>;

std::filesystem::path folder();
// The installed component of the description, from the shared node registry.
std::shared_ptr<RemoteAU> findInstalledRau(const sb::AudioComponentDescription& desc);

// The four slots of the engine as they would be saved.
sb::Value currentSetup(const AudioEngine& engine);
// Fails for anything but four entries of 20 bytes or null, and (unless
// allowNoneInstalled) when none of the components is installed.
sb::Result<SetupItem> itemForSetup(const sb::Value& archived, const std::string& name, const FindRau& find,
                                   bool allowNoneInstalled = false);
// Every readable set-up in the folder's listing order; others are skipped with "Could not load %@: %@".
std::vector<SetupItem> loadAll(const FindRau& find);
// A name that is not one plain file name fails without writing.
sb::Status save(const std::string& name, const sb::Value& setup);
sb::Status remove(const std::string& name);
// Fills the slots from the item (an effect slot never gets a source) and
// rebuilds the chain; the status of updateIaaUnits.
int restore(const SetupItem& item, AudioEngine& engine);
// Empties every slot and rebuilds the chain.
void clear(AudioEngine& engine);

// 48 points per slot + 8 wide, 40 high: a line with an arrow head and a rounded box per slot.
sb::Image stripImage(const std::vector<std::shared_ptr<RemoteAU>>& raus);
// What a date reads as by default: "2026-12-15 06:30:10 +0000".
std::string dateDescription();

}  // namespace IAASetups
