#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/FileListModel.h"
#include "library/ItemMenu.h"
#include "library/LibraryToolbar.h"
#include "library/ListPreview.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"

namespace sb {
class Button;
class GestureRecognizer;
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
class CycleIndicatorView;
class FilePlayer;
class ToggleButton;

// The library browser: one screen per folder level. Shows the folder's list (kept by
// a FileListModel), a search bar above it, a footer with the item count, a toolbar
// with three sets (normal, edit mode with a selection, edit mode without one) and a
// title button. Entering a folder pushes a new screen for it.
class MasterViewController : public sb::ViewController {
public:
    // What the screen announces and asks the application for. The application delegate
    // sets them on the root screen; a pushed screen takes its parent's. Unset ones do
    // nothing, and without `documentPath` the screen keeps the open path itself.
    struct Callbacks {
        // The path the document pane shows; "" for none.
        std::function<std::string()> documentPath;
        // Show this path in the document pane; nullopt for none.
        std::function<void(std::optional<std::string>)> onOpenDocument;
        // The open document itself was renamed or moved to this path.
        std::function<void(const std::string&)> onDocumentMoved;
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
    };
    Callbacks callbacks;

    MasterViewController();
    ~MasterViewController() override;
    std::string className() const override { return "MasterViewController"; }

    // Creation: the folder, then the title and, for a pushed screen, the level.
    void setFolder(const std::string& folder);
    const std::string& folder() const { return model_->folder(); }
    int folderLevel() const { return folderLevel_; }
    void setFolderLevel(int level) { folderLevel_ = level; }
    FileListModel& model() const { return *model_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // Toolbar and edit mode.
    void updateToolbarAnimated(bool animated);
    // The toolbar and its sets; none before the view loads.
    LibraryToolbar* toolbar() const { return toolbar_.get(); }
    void toggleEditState();
    void updateEditButton();
    void setEditing(bool editing, bool animated) override;
    // The edit-mode selection; none outside edit mode.
    const std::optional<std::set<LibraryItemPtr>>& actionList() const { return actionList_; }
    void setChecked(bool checked, sb::TableViewCell* cell);

    // Title.
    void updateTitleView();
    void titleLongPressBegan();

    // Rows.
    int rowForItemWithPath(const std::string& path) const { return model_->rowForItemWithPath(path); }
    std::string titleForItem(int row) const;
    // Whole days from the first date to the second, truncated toward zero.
    static long daysBetweenDate(std::optional<sb::Date> first, std::optional<sb::Date> second);
    // "Today", "Yesterday" or "%ld days ago" for a dated trash folder.
    static std::string ageText(long days);
    // "LOADING..." (no list yet), "NO ITEMS", "1 ITEM", "2 ITEMS".
    static std::string footerText(std::optional<std::size_t> count);
    // "SORTED BY " + "NAME" / "DATE" / "SIZE".
    static std::string sortTitle(int mode);
    // The subtitle a row shows.
    std::string subtitleForItem(const LibraryItem& item) const;
    std::string footerLabelText() const;
    void updateSortButton();
    sb::Button* sortButton() const { return sortButton_.get(); }

    // The list preview (player, ring, timer, auto-next) of this screen.
    ListPreview& preview() const { return *preview_; }
    // The audio engine the screen previews with and whose hosted nodes the record
    // button's dot shows; it outlives the screen. A pushed screen takes its parent's.
    void setAudioEngine(AudioEngine* engine);
    void stopPreview();

    // Selection and opening.
    void selectPath(const std::string& path);
    void selectCurrentPath();
    void showFile(const std::string& path);
    void openFile(const std::string& path);
    // Shows a library path from outside: closes what the window presents, comes back to
    // this screen and walks the path from the library root, one screen per folder, opening
    // the first item that is not a folder. Nothing opens for the root itself.
    void showFileOrFolder(const std::string& path);
    // Pushes a screen for the folder, titled by its name unless a title is given.
    std::shared_ptr<MasterViewController> enterFolder(const std::string& path, bool animated,
                                                      const std::string& title = {});
    // This screen's folder is gone: on the next pass of the main loop, back to the nearest
    // screen below it in the stack whose folder still exists.
    void leaveVanishedFolder();

    // The selected row; -1 when none.
    int selectedRow() const;
    // Name and subtitle of a row.
    std::pair<std::string, std::string> rowTexts(int row) const;
    sb::TableView* tableView() const;
    sb::SearchBar* searchBar() const { return searchBar_.get(); }

    // Item menu and item actions (MasterViewController_ItemMenu.cpp). The item an action
    // works on is captured when its menu, alert or sheet opens, so a rebuild of the list
    // before the choice cannot redirect it.
    enum class AddAction { AddFolder, NewNotes };
    int editingRow() const { return editingRow_; }
    void setEditingRow(int row) { editingRow_ = row; }
    // The row's long-press recogniser: on its began state, the menu of the pressed row.
    void longPress(sb::GestureRecognizer& gesture);
    void showMenuForCell(sb::TableViewCell& cell);
    // What a menu entry or an add-sheet choice does; empty while its operation is not built.
    std::function<void()> itemActionFor(ItemMenuAction action, const LibraryItemPtr& item, sb::View* anchor);
    std::function<void()> addActionFor(AddAction action);
    // Trashes the item at editingRow: a file at once, a folder after a question.
    void deleteEditingItem();
    void deleteItem(const LibraryItemPtr& item);
    // A swipe's delete: editingRow becomes the row, then deleteEditingItem.
    void commitEditingStyle(int row);
    // "Delete" where items go for good (the trash and what lies in it), else "Trash".
    std::string deleteWord() const;
    void deleteManyPress(sb::View& button);
    void selectAllAction(sb::View& button);
    void addFolderPress(sb::View& button);
    // The activity sheet for the selection in edit mode, else for the item at editingRow.
    void exportDocAction(sb::View* anchor);
    // Hands a file ("file://" URL) to the mixer application, or opens it when none is given.
    void sendToVyr(std::optional<std::string> fileURL);

    // Toolbar dots, the WiFi Drive, the keyboard.
    // The record button's dot shows hosted inter-app nodes; the world button's dot a
    // running WiFi Drive server.
    void updateIaaState();
    void updateWiFiDriveState();
    void worldPress();
    // The table's bottom insets make room for the keyboard while this screen is on screen.
    void keyboardWillShow(const sb::Notification& note);
    void keyboardWillHide(const sb::Notification& note);
    // The open document's path; "" for none.
    std::string openedPath() const { return openPath(); }

    // File operations: rename, zip, unzip, folder size, notes, new folder. Each acts on
    // the item its caller captured when the menu or question opened.
    void renameAction(const LibraryItemPtr& item);
    // Zips on the next pass of the main loop, after the item menu has gone.
    void zipAction(const LibraryItemPtr& item);
    void zipItem(const LibraryItemPtr& item);
    // Asks whether to extract the archive: "No" opens it, "Yes" extracts it here.
    void unzip(const LibraryItemPtr& item);
    // Extracts the archive into this screen's folder.
    void unzip(const std::string& archivePath);
    void showFolderSize(const LibraryItemPtr& item);
    void showOrMakeNote(const LibraryItemPtr& item);
    void addFolder();
    void addNotes();
    // Zip and unzip failures: the alert "Could not (Un)Zip" with the message.
    void errorMessage(const std::string& message);
    // Where the open document at `openPath` is after the item at `oldPath` moved to
    // `newPath`: the new place when it is that item or lies inside it; else none.
    static std::optional<std::string> followedPath(const std::string& oldPath, const std::string& newPath,
                                                   const std::string& openPath);
    // After a dialog closes: the open document's row on a tablet, no selection on a phone.
    void restoreSelection();

    // Moving items and the folder menu. The move acts on the selection in edit mode,
    // else on the item, and lets the user pick the destination in the move picker,
    // which opens at this screen's folder.
    void moveAction(const LibraryItemPtr& item);
    // Moves each source into the folder, never replacing and never into itself; each
    // refusal or failure is one alert and the others still move.
    void moveItems(const std::set<std::string>& sources, const std::string& destination);
    // The title's tap: the folder menu of this screen's navigation stack.
    void showFolderMenu();

    // The open document: every screen of the library shares the one document pane,
    // reached through the callbacks. The open document's path; "" for none.
    std::string openPath() const;
    // Makes a path ("" for none) the open document: the pane shows it. `moved` says the
    // open document itself was renamed or moved there, so an edited note follows it.
    void setOpenPath(const std::string& path, bool moved = false);

private:
    bool isTablet() const;
    std::shared_ptr<MasterViewController> self();

private:
    class Screen;
    friend class Screen;

    void makeToolbar();
    void rowTapped(int row);
    // Selection membership by path, as each rebuild of the list makes new records.
    bool isSelected(const std::string& path) const;
    void unselect(const std::string& path);
    void configureCell(sb::TableViewCell& cell, int row);
    std::shared_ptr<sb::View> headerView();
    void dropHeaderView() { headerView_.reset(); }

    std::shared_ptr<FileListModel> model_;
    std::shared_ptr<Screen> screen_;
    int folderLevel_ = 0;
    std::string shownPath_;  // the open document when no pane answers documentPath

    std::unique_ptr<LibraryToolbar> toolbar_;
    std::shared_ptr<sb::SearchBar> searchBar_;
    std::shared_ptr<sb::Label> dirInfoLabel_;
    std::shared_ptr<sb::View> headerView_;
    std::shared_ptr<sb::Button> sortButton_;
    std::shared_ptr<sb::Button> editButton_;
    std::optional<std::set<LibraryItemPtr>> actionList_;
    std::unique_ptr<ListPreview> preview_;

    // Item menu and item actions.
    void presentActivity(std::vector<std::string> urls, sb::View* anchor);
    void trashItems(const std::vector<LibraryItemPtr>& items);
    void selectAll(int choice);
    int editingRow_ = -1;

    // The keyboard.
    void observeKeyboard(bool observe);
};
