#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/net/DropboxClient.h"

// One listed cloud entry, a file or a folder. Records are shared and never changed;
// a selection holds the very records of its listing.
struct CloudItem {
    enum class Type { Regular, Directory };
    // The service's lower-case path.
    std::string path;
    // The name as the service displays it.
    std::string name;
    Type type = Type::Regular;
    std::uint64_t size = 0;
    std::optional<sb::Date> date;
    // Audio by its extension, but neither a SoundFont nor MIDI.
    bool audio = false;

    bool isDirectory() const { return type == Type::Directory; }
};
using CloudItemPtr = std::shared_ptr<const CloudItem>;
using CloudItems = std::vector<CloudItemPtr>;

namespace cloud {

// The record of a listed entry; none for deleted-entry markers.
CloudItemPtr itemForEntry(const sb::CloudEntry& entry);
// Whether a name's extension makes it a previewable audio file.
bool isPreviewableAudio(const std::string& name);
// Folders first, then by the last component of the path, case-insensitive and
// numeric ("track 2" before "Track 10").
void sortItems(CloudItems& items);

}  // namespace cloud
