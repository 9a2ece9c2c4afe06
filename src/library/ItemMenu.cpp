/*
 * Builds the long-press menu for one library item. forPath gathers the file's facts from its path,
 * and itemMenuEntries combines them with the item's folder and system flags into an ordered list
 * of titled actions. The delete entry, when present, comes last and is marked destructive.
 */
#include "library/ItemMenu.h"

#include "platform/foundation/TypeIdentifiers.h"
#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"

// Each fact is read from the path separately by its own helper.
ItemMenuContext ItemMenuContext::forPath(const std::string& path) {
    ItemMenuContext c;
    c.isAudio = Utils::fileIsAudio(path);
    c.type = Utils::typeForPath(path);
    c.insideLocalDocs = Utils::pathIsInsideLocalDocs(path);
    c.isZip = Utils::fileIsZip(path);
    c.isText = Utils::fileIsText(path);
    c.insideTrash = Utils::pathIsInsideTrashcan(path);
    return c;
}

std::vector<ItemMenuEntry> itemMenuEntries(const LibraryItem& item, const ItemMenuContext& c) {
    using A = ItemMenuAction;
    // Whether the item is a folder decides Unzip (files only), Show Size (folders only) and Note
    // (non-text files only).
    const bool folder = item.isDirectory();
    // The mixer plays sampled audio only: no MIDI, no SoundFonts, and it cannot reach
    // the folder shared with the computer.
    const bool mixerCanPlay = c.isAudio && c.type != sb::uti::kMidiAudio && c.type != sb::uti::kSoundFont &&
                              !c.insideLocalDocs;
    std::vector<ItemMenuEntry> entries;
    if (mixerCanPlay) entries.push_back({"Add as FilePlayer in Vyr", A::SendToVyr});
    if (!item.isSys) {
        entries.push_back({"Rename", A::Rename});
        entries.push_back({"Move", A::Move});
    }
    // Any non-zip item, folders included, can be zipped. Only a zip file can be unzipped, so a
    // folder flagged as zip gets neither entry.
    if (!c.isZip) entries.push_back({"Make Zip Archive", A::MakeZip});
    if (c.isZip && !folder) entries.push_back({"Unzip Archive", A::Unzip});
    entries.push_back({"Copy to Dropbox", A::CopyToDropbox});
    entries.push_back({"Export / Share", A::ExportShare});
    if (folder) entries.push_back({"Show Size", A::ShowSize});
    if (!folder && !c.isText) entries.push_back({"Note", A::Note});
    // The third field marks the entry destructive.
    if (!item.isSys) entries.push_back({c.insideTrash ? "Delete" : "Move to Trash", A::Delete, true});
    return entries;
}
