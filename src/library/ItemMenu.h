#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shared/LibraryItem.h"

// What a long press on a library row offers, as a pure function of the item and
// what is known about its file, so the table of entries can be checked without a screen.

enum class ItemMenuAction { SendToVyr, Rename, Move, MakeZip, Unzip, CopyToDropbox, ExportShare, ShowSize, Note, Delete };

struct ItemMenuEntry {
    std::string title;
    ItemMenuAction action;
    bool destructive = false;
    friend bool operator==(const ItemMenuEntry&, const ItemMenuEntry&) = default;
};

// The file facts the entries depend on.
struct ItemMenuContext {
    bool isAudio = false;
    std::optional<std::string> type;  // type identifier, none when unreadable
    bool insideLocalDocs = false;     // reached through the link folder
    bool isZip = false;
    bool isText = false;
    bool insideTrash = false;

    // Reads the facts for a path from the file system.
    static ItemMenuContext forPath(const std::string& path);
};

// The entries in menu order, without the closing "Cancel". A system item gets no
// destructive entry; inside the trash the destructive entry is "Delete", else "Move to Trash".
std::vector<ItemMenuEntry> itemMenuEntries(const LibraryItem& item, const ItemMenuContext& context);
