/*
 * Checks that itemMenuEntries chooses and orders the item menu from the item and the flags of its
 * ItemMenuContext, and that each entry carries the matching action. A table of cases pairs an item
 * (file, folder or system folder) with a context and the expected titles.
 */
#include <gtest/gtest.h>

#include "library/ItemMenu.h"
#include "library/LibraryTestSupport.h"

namespace {

std::vector<std::string> titles(const std::vector<ItemMenuEntry>& entries) {
    std::vector<std::string> out;
    // Each title gets the destructive flag appended, so one vector comparison checks both the
    // title and the flag; a destructive "Move to Trash" compares as "Move to Trash (destructive)".
    for (const auto& e : entries) out.push_back(e.title + (e.destructive ? " (destructive)" : ""));
    return out;
}

// The default type is waveform audio. In the cases below, only this type gets "Add as FilePlayer
// in Vyr"; the MIDI and SoundFont types lose it.
ItemMenuContext audio(const char* type = "com.microsoft.waveform-audio") {
    ItemMenuContext c;
    c.isAudio = true;
    c.type = type;
    return c;
}

TEST(ItemMenu, EntriesByKindOfItem) {
    ItemMenuContext zip;
    zip.isZip = true;
    zip.type = "com.pkware.zip-archive";
    ItemMenuContext text;
    text.isText = true;
    text.type = "public.plain-text";
    ItemMenuContext folder;
    folder.type = "public.folder";
    // Audio reached inside the local documents loses the Vyr entry but keeps everything else.
    ItemMenuContext linked = audio();
    linked.insideLocalDocs = true;
    // A file inside the trash keeps the Vyr entry and gets "Delete" in place of "Move to Trash".
    ItemMenuContext trashed = audio();
    trashed.insideTrash = true;
    // A folder that also has isZip set expects neither "Make Zip Archive" nor "Unzip Archive".
    ItemMenuContext zipFolder = folder;
    zipFolder.isZip = true;

    const auto aFile = *libtest::file("/lib/x");
    const auto aFolder = *libtest::folder("/lib/x");
    // The expected list for this row lacks Rename, Move and any destructive entry.
    const auto sysFolder = *libtest::folder("/lib/Trash", 0, true);
    const struct {
        const char* what;
        LibraryItem item;
        ItemMenuContext context;
        std::vector<std::string> titles;
    } cases[] = {
        {"audio file", aFile, audio(),
         {"Add as FilePlayer in Vyr", "Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note",
          "Move to Trash (destructive)"}},
        {"MIDI file", aFile, audio("public.midi-audio"),
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note", "Move to Trash (destructive)"}},
        {"SoundFont", aFile, audio("com.soundblaster.soundfont"),
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note", "Move to Trash (destructive)"}},
        {"audio through the link folder", aFile, linked,
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note", "Move to Trash (destructive)"}},
        {"zip file", aFile, zip,
         {"Rename", "Move", "Unzip Archive", "Copy to Dropbox", "Export / Share", "Note", "Move to Trash (destructive)"}},
        {"plain text", aFile, text,
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Move to Trash (destructive)"}},
        {"folder", aFolder, folder,
         {"Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Show Size",
          "Move to Trash (destructive)"}},
        {"folder named like an archive", aFolder, zipFolder,
         {"Rename", "Move", "Copy to Dropbox", "Export / Share", "Show Size", "Move to Trash (destructive)"}},
        {"the trash folder's row", sysFolder, folder,
         {"Make Zip Archive", "Copy to Dropbox", "Export / Share", "Show Size"}},
        {"file inside a dated trash folder", aFile, trashed,
         {"Add as FilePlayer in Vyr", "Rename", "Move", "Make Zip Archive", "Copy to Dropbox", "Export / Share", "Note",
          "Delete (destructive)"}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names the failing case, since every case shares one EXPECT_EQ.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(titles(itemMenuEntries(c.item, c.context)), c.titles);
    }
}

// The actions must follow the same order as the audio file's titles, one for one.
TEST(ItemMenu, EntriesCarryTheirActions) {
    auto entries = itemMenuEntries(*libtest::file("/lib/x"), audio());
    std::vector<ItemMenuAction> actions;
    for (const auto& e : entries) actions.push_back(e.action);
    using A = ItemMenuAction;
    EXPECT_EQ(actions, (std::vector<A>{A::SendToVyr, A::Rename, A::Move, A::MakeZip, A::CopyToDropbox, A::ExportShare,
                                       A::Note, A::Delete}));
}

}  // namespace
