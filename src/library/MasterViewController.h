#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/FileListModel.h"
#include "library/FileOperations.h"
#include "library/ItemMenu.h"
#include "library/LibraryToolbar.h"
#include "library/ListPreview.h"
#include "library/MusicImport.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"

namespace sb {
class Button;
class GestureRecognizer;
class RoutingTrigger;
class Label;
class SearchBar;
class TableView;
class TableViewCell;
class Toolbar;
class Timer;
class View;
struct Notification;
}  // namespace sb
class AudioEngine;
class ClipBrowserViewController;
class CycleIndicatorView;
class PasteViewController;
class PickedCopy;
class RecorderViewController;
struct PasteListRecord;
class FilePlayer;
class MediaPickerViewController;
class MyNavigationController;
class ToggleButton;

// The library browser: one screen per folder level. Shows the folder's list (kept by
// a FileListModel), a search bar above it, a footer with the item count, a toolbar
// with three sets (normal, edit mode with a selection, edit mode without one) and a
// title button. Entering a folder pushes a new screen for it.
class MasterViewController : public sb::ViewController {
public:
    // What the screen announces and asks the application for. The application delegate
    // sets them on the root screen; a pushed screen takes its parent's. Unset ones do
    // nothing; without `documentPath` no document is open.
    struct Callbacks {
        // The path the document pane shows; "" for none.
        std::function<std::string()> documentPath;
        // Show this path in the document pane; nullopt for none.
        std::function<void(std::optional<std::string>)> onOpenDocument;
        // The open document itself was renamed or moved to this path.
        std::function<void(const std::string&)> onDocumentMoved;
        // An item was renamed or moved: whatever is kept by its path follows it.
        std::function<void(const std::string& from, const std::string& to)> onItemMoved;
        // An item left the folder: whoever shows it lets it go.
        std::function<void(const std::string&)> onItemGone;
        // In a compact window: put the document pane on top of this stack.
        std::function<void(sb::NavigationController&)> onPushDocument;
        // A list preview starts: the document's playback stops.
        std::function<void()> onPreviewStarts;
        // The world button: show the WiFi Drive from this screen.
        std::function<void(MasterViewController&)> onOpenWiFiDrive;
        // Whether the WiFi Drive's server runs (the world button's dot).
        std::function<bool()> wifiDriveRunning;
        // The cloud browser, to import into this screen's folder.
        std::function<void(MasterViewController&)> onImportDropbox;
        // The cloud folder picker, to export these files from this screen.
        std::function<void(MasterViewController&, std::vector<std::string>)> onExportDropbox;
    };
    Callbacks callbacks;

    MasterViewController();
    ~MasterViewController() override;
    std::string className() const override { return "MasterViewController"; }

    // Creation: the folder, then the title.
    void setFolder(const std::string& folder);
    const std::string& folder() const { return model_->folder(); }
    // 0 for the root screen, one more for each pushed screen.
    int folderLevel() const { return folderLevel_; }
    FileListModel& model() const { return *model_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void setEditing(bool editing, bool animated) override;

    // The screen's parts. The toolbar, table and search bar come with the view.
    LibraryToolbar* toolbar() const { return toolbar_.get(); }
    sb::TableView* tableView() const;
    sb::SearchBar* searchBar() const { return searchBar_.get(); }
    // The list preview (player, ring, timer, auto-next) of this screen.
    ListPreview& preview() const { return *preview_; }
    // The operations on items, with their dialogs.
    FileOperations& fileOps() const { return *fileOps_; }
    // The edit-mode selection; none outside edit mode.
    const std::optional<std::set<LibraryItemPtr>>& actionList() const { return actionList_; }

    // The audio engine the screen previews with and whose hosted nodes the record
    // button's dot shows; it outlives the screen. A pushed screen takes its parent's.
    void setAudioEngine(AudioEngine* engine);

    // Opens a file, asking first for an archive.
    void showFile(const std::string& path);
    // Selects the file's row and makes it the open document.
    void openFile(const std::string& path);
    // Shows a library path from outside: closes what the window presents, comes back to
    // this screen and walks the path from the library root, one screen per folder, opening
    // the first item that is not a folder. Nothing opens for the root itself.
    void showFileOrFolder(const std::string& path);
    // Pushes a screen for the folder, titled by its name unless a title is given; none
    // above the library root.
    std::shared_ptr<MasterViewController> enterFolder(const std::string& path, bool animated,
                                                      const std::string& title = {});

    // Cloud transfers: the browser that imports into this folder, and exports of the
    // long-pressed item or of the selection (every file below them).
    void importDropbox();
    void exportDropboxAction(const LibraryItemPtr& item);
    void dropboxManyPress();
    // The files at or below the items (links followed inside the library, each folder
    // once), as zipping collects them.
    static std::vector<std::string> scanFilesRecurse(const std::vector<LibraryItemPtr>& items);
    // After a dialog closes: the open document's row on a tablet, no selection on a phone.
    void restoreSelection();

    // Imports (MasterViewController_Import.cpp). Every import lands in this screen's folder.
    // The import button: the "Import from:" sheet.
    void importDocPress(sb::View& button);
    // The desktop's file chooser for several files or one folder; "Sorry" without one.
    void pickDocuments(bool folder);
    // The chooser's answers: the chosen files (the last one becomes the pending new file)
    // or the chosen folder are copied in on a worker, with the progress box and Cancel.
    void documentPickerDidPickDocuments(const std::vector<std::string>& paths, bool folder);
    // While chosen items are being copied in.
    bool isCopyingPicks() const { return pickedCopy_ != nullptr; }
    void documentPickerWasCancelled();
    // The music library picker over the user's music folder.
    void importSong();
    void mediaPickerDidPickMediaItems(const std::vector<MusicImport::Song>& songs);
    void mediaPickerDidCancel();
    // The progress box's Cancel during a music import.
    void cancelMusicImport();
    MediaPickerViewController* mediaPicker() const { return mediaPicker_.get(); }
    // The music import under way; null when none.
    const std::shared_ptr<MusicImport>& musicImport() const { return musicImport_; }

    // The open document's path, as the document pane answers it; "" for none.
    std::string openedPath() const;
    // The selected row; -1 when none.
    int selectedRow() const;
    int rowForItemWithPath(const std::string& path) const { return model_->rowForItemWithPath(path); }

    // Pasting and the clipboards (MasterViewController_Paste.cpp).
    // Pastes the general pasteboard's audio into this folder as a new file named after
    // `name` ("Pasted audio" when none); answers its path, or none after the alert saying why.
    std::optional<std::string> audioPaste(const std::optional<std::string>& name);
    // Opens the paste list.
    void pastePress();
    void pasteViewDidSelectItem(PasteViewController& list, const std::optional<PasteListRecord>& item);
    void dismissPastePopover(std::function<void()> completion = {});
    // The AudioCopy 3 browser copied a clip into the caches folder: it moves into this folder.
    void clipBrowserDidPasteClip(const std::string& path);
    // The edit toolbar's copy button: "Export / Share" or "AudioCopy3" for the selection.
    void bulkCopyPress(sb::View& button);
    void bulkAudioCopy();

    // Recording (MasterViewController_Record.cpp).
    // The routing service's record trigger, one for the process; its action reaches the
    // library screen that set it up last, while that screen lives. Null before the first.
    static const std::shared_ptr<sb::RoutingTrigger>& recTrigger();
    // Replaces the record trigger by one that serves this screen (each time it appears).
    void setupRecTrigger();
    // Opens the recorder when none is registered, then starts or stops a take.
    void openAndToggleRecorder();
    // The record button: the recorder over this screen, registered with the engine, its
    // takes stored in this screen's folder.
    void recPress();
    // Where a take goes: the suggested name ("Recorded Audio" when none or unusable) with
    // "/" as "_" and its own extension dropped, the take's extension, under a free name.
    static std::filesystem::path recordingTarget(const std::filesystem::path& folder, const std::string& name,
                                                 const std::string& extension);

private:
    class Screen;
    friend class Screen;
    friend class FileOperations;

    std::shared_ptr<MasterViewController> self();
    bool isTablet() const;
    void setFolderLevel(int level) { folderLevel_ = level; }
    // This screen's folder is gone: on the next pass of the main loop, back to the nearest
    // screen below it in the stack whose folder still exists.
    void leaveVanishedFolder();
    void stopPreview();

    // Toolbar, edit mode and title (MasterViewController_Toolbar.cpp).
    void makeToolbar();
    void updateToolbarAnimated(bool animated);
    void toggleEditState();
    void updateEditButton();
    void setChecked(bool checked, sb::TableViewCell* cell);
    void updateTitleView();
    // The title's long press: up one level, titled "..", never above the library root.
    void titleLongPressBegan();
    // The title's tap: the folder menu of this screen's navigation stack.
    void showFolderMenu();
    // The record button's dot shows hosted inter-app nodes; the world button's dot a
    // running WiFi Drive server.
    void updateIaaState();
    void updateWiFiDriveState();
    void worldPress();

    // Rows, selection and the open document (MasterViewController_FileList.cpp).
    void configureCell(sb::TableViewCell& cell, int row);
    std::shared_ptr<sb::View> headerView();
    void dropHeaderView() { headerView_.reset(); }
    void updateSortButton();
    void rowTapped(int row);
    void selectPath(const std::string& path);
    void selectCurrentPath();
    // Selection membership by path, as each rebuild of the list makes new records.
    bool isSelected(const std::string& path) const;
    void unselect(const std::string& path);
    // Makes a path ("" for none) the open document: the pane shows it. `moved` says the
    // open document itself was renamed or moved there, so an edited note follows it.
    void setOpenPath(const std::string& path, bool moved = false);

    // The item menu, the swipe's delete and the edit-mode sheets
    // (MasterViewController_ItemMenu.cpp). The item an action works on is captured when
    // its menu, alert or sheet opens, so a rebuild of the list before the choice cannot
    // redirect it.
    enum class AddAction { AddFolder, NewNotes };
    // The row's long-press recogniser: on its began state, the menu of the pressed row.
    void longPress(sb::GestureRecognizer& gesture);
    void showMenuForCell(sb::TableViewCell& cell);
    // What a menu entry or an add-sheet choice does; empty while its operation is not built.
    std::function<void()> itemActionFor(ItemMenuAction action, const LibraryItemPtr& item, sb::View* anchor);
    std::function<void()> addActionFor(AddAction action);
    // A swipe's delete: editingRow becomes the row, then its item is trashed.
    void commitEditingStyle(int row);
    // "Delete" where items go for good (the trash and what lies in it), else "Trash".
    std::string deleteWord() const;
    void deleteManyPress(sb::View& button);
    void selectAllAction(sb::View& button);
    void selectAll(int choice);
    void addFolderPress(sb::View& button);

    // The table's bottom insets make room for the keyboard while this screen is on screen.
    void observeKeyboard(bool observe);
    void keyboardWillShow(const sb::Notification& note);
    void keyboardWillHide(const sb::Notification& note);

    std::shared_ptr<FileListModel> model_;
    std::shared_ptr<Screen> screen_;
    int folderLevel_ = 0;

    std::unique_ptr<LibraryToolbar> toolbar_;
    std::shared_ptr<sb::SearchBar> searchBar_;
    std::shared_ptr<sb::Label> dirInfoLabel_;
    std::shared_ptr<sb::View> headerView_;
    std::shared_ptr<sb::Button> sortButton_;
    std::shared_ptr<sb::Button> editButton_;
    std::optional<std::set<LibraryItemPtr>> actionList_;
    std::unique_ptr<ListPreview> preview_;
    std::unique_ptr<FileOperations> fileOps_;
    // Forwards the paste list's and the clip browser's reports to this screen.
    class PasteReports;
    std::shared_ptr<PasteReports> pasteReports_;
    // The row whose menu or swipe is being answered.
    int editingRow_ = -1;
    // The music library picker, made on the first music import, in its navigation bar.
    std::shared_ptr<MediaPickerViewController> mediaPicker_;
    std::shared_ptr<MyNavigationController> mediaPickerNav_;
    std::shared_ptr<MusicImport> musicImport_;
    std::shared_ptr<PickedCopy> pickedCopy_;
};
