#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/LibraryItem.h"

namespace sb {
class View;
}  // namespace sb
class MasterViewController;

// What a library screen does to items with the user: rename, move, zip and unzip,
// folder size, notes, new folders and notes, trashing, sharing and the hand-over to the
// maker's mixer. Each acts on the item its caller captured when the menu or question
// opened; the disk work is LibraryFileOps', and the rows follow through the directory
// watcher. Owned by its screen, which presents the dialogs.
class FileOperations {
public:
    explicit FileOperations(MasterViewController& screen) : screen_(screen) {}

    void renameAction(const LibraryItemPtr& item);

    // The move acts on the selection in edit mode, else on the item, and lets the user
    // pick the destination in the move picker, which opens at the screen's folder.
    void moveAction(const LibraryItemPtr& item);
    // Moves each source into the folder, never replacing and never into itself; each
    // refusal or failure is one alert and the others still move.
    void moveItems(const std::set<std::string>& sources, const std::string& destination);

    // Zips on the next pass of the main loop, after the item menu has gone.
    void zipAction(const LibraryItemPtr& item);
    // Packs on a worker queue under the progress box; the result comes on the main loop.
    void zipItem(const LibraryItemPtr& item);
    // Asks whether to extract the archive: "No" opens it, "Yes" extracts it here.
    void unzip(const LibraryItemPtr& item);
    // Extracts the archive into the screen's folder, on a worker queue under the box.
    void unzip(const std::string& archivePath);

    void showFolderSize(const LibraryItemPtr& item);
    void showOrMakeNote(const LibraryItemPtr& item);
    void addFolder();
    void addNotes();

    // Trashes the item: a file at once, a folder after a question; a system item is refused.
    void deleteItem(const LibraryItemPtr& item);
    // Trashes the items into one dated folder, then leaves edit mode.
    void trashItems(const std::vector<LibraryItemPtr>& items);

    // The activity sheet for the selection in edit mode, else for the item at the
    // screen's editing row.
    void exportDocAction(sb::View* anchor);
    // The activity sheet for these "file://" URLs, anchored on a tablet.
    void share(std::vector<std::string> urls, sb::View* anchor);
    // Hands a file ("file://" URL) to the mixer application, or opens it when none is given.
    void sendToVyr(std::optional<std::string> fileURL);

private:
    // Zip and unzip failures: the alert "Could not (Un)Zip" with the message.
    static void errorMessage(const std::string& message);

    MasterViewController& screen_;
};
