/*
 * Turns service entries into shared CloudItem records, decides from the file extension whether a
 * file is previewable audio, and sorts the records for display.
 */
#include "transfer/CloudItem.h"

#include <algorithm>

#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/TypeIdentifiers.h"

namespace cloud {

bool isPreviewableAudio(const std::string& name) {
    const std::string type = sb::uti::typeForExtension(sb::pathExtension(name));
    return sb::uti::conformsTo(type, sb::uti::kAudio) && !sb::uti::conformsTo(type, sb::uti::kSoundFont) &&
           !sb::uti::conformsTo(type, sb::uti::kMidiAudio);
}

CloudItemPtr itemForEntry(const sb::CloudEntry& entry) {
    // Deleted-entry markers give null, so callers have to skip a null result.
    if (entry.kind == sb::CloudEntry::Kind::Deleted) return nullptr;
    auto item = std::make_shared<CloudItem>();
    item->path = entry.pathLower;
    item->name = entry.name;
    // Folders keep size 0, no date and audio false.
    if (entry.kind == sb::CloudEntry::Kind::Folder) {
        item->type = CloudItem::Type::Directory;
    } else {
        item->size = entry.size;
        item->date = entry.clientModified;
        item->audio = isPreviewableAudio(entry.pathLower);
    }
    return item;
}

void sortItems(CloudItems& items) {
    std::stable_sort(items.begin(), items.end(), [](const CloudItemPtr& a, const CloudItemPtr& b) {
        // Folders sort first. The names compared come from the last component of the lower-case
        // path, not from name, and stable_sort keeps equal keys in listing order.
        if (a->isDirectory() != b->isDirectory()) return a->isDirectory();
        return sb::naturalCompare(sb::toLower(sb::lastPathComponent(a->path)), sb::toLower(sb::lastPathComponent(b->path))) < 0;
    });
}

}  // namespace cloud
