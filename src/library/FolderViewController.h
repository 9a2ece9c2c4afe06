#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ui/ViewController.h"
#include "shared/LibraryItem.h"

namespace sb {
class TableView;
class Toolbar;
}  // namespace sb
class ToggleButton;

// One level of the move picker: lists a folder, lets the user enter its sub-folders
// (one picker per level on a navigation stack), create a folder on the way and pick
// this folder as the destination. Files and the items being moved show grey and take
// no touches. The done block gets the chosen folder, or none for Cancel; the picker
// never dismisses itself.
//
//   auto root = std::make_shared<FolderViewController>();
//   root->setFolder(libraryRoot);
//   root->setTitle("Library");
//   root->setSources({"/.../Kick.wav"});
//   root->setDoneBlock([](std::optional<std::string> folder) { ... });
class FolderViewController : public sb::ViewController {
public:
    using DoneBlock = std::function<void(std::optional<std::string>)>;

    FolderViewController();
    ~FolderViewController() override;
    std::string className() const override { return "FolderViewController"; }

    // Set before the view loads.
    bool showCancelButton() const { return showCancelButton_; }
    // Puts Cancel on the right of the navigation bar, or takes it away.
    void setShowCancelButton(bool show);
    int folderLevel() const { return folderLevel_; }
    void setFolderLevel(int level) { folderLevel_ = level; }
    const std::string& folder() const { return folder_; }
    void setFolder(const std::string& folder) { folder_ = folder; }
    const std::set<std::string>& sources() const { return sources_; }
    void setSources(std::set<std::string> sources) { sources_ = std::move(sources); }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }
    // The verb of the header and the button ("Move").
    const std::string& action() const { return action_; }
    void setAction(const std::string& action) { action_ = action; }

    // A new picker for a sub-folder, one level deeper, with the same sources, done
    // block, verb and Cancel setting.
    std::shared_ptr<FolderViewController> viewControllerForSubFolder(const std::string& path) const;
    // Pushes the sub-folder's picker onto this picker's navigation stack; none when the
    // path, links resolved, is not below the library root (or in the folder shared with
    // the computer).
    std::shared_ptr<FolderViewController> enterPath(const std::string& path, bool animated);

    // Lists the folder again and reloads the table.
    void update();
    // Reads the folder into filelist: links resolved for the kind, unreadable entries,
    // the reserved Inbox and links to folders outside the library (or to its root) left
    // out, in name order with system items last.
    void updateFileList();
    const FileList& filelist() const { return filelist_; }

    // Answers the folder, unless it lies outside the library.
    void donePress();
    void cancelPress();
    // Asks for a name, creates the folder here and enters it.
    void addFolderPress();

    // "Move 1 item\nChoose destination folder" / "Move 3 items\n...".
    std::string headerText() const;
    // "Move item here" / "Move items here".
    std::string moveButtonTitle() const;
    // Disabled where the sources already lie, and outside the library.
    bool moveButtonEnabled() const;

    sb::TableView* tableView() const { return table_.get(); }
    ToggleButton* moveButton() const { return moveButton_.get(); }
    ToggleButton* addFolderButton() const { return addButton_.get(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    class Table;
    friend class Table;
    std::shared_ptr<FolderViewController> self();

    bool showCancelButton_ = false;
    int folderLevel_ = 0;
    std::string folder_;
    std::set<std::string> sources_;
    DoneBlock doneBlock_;
    std::string action_ = "Move";
    FileList filelist_;

    std::shared_ptr<Table> tableSource_;
    std::shared_ptr<sb::TableView> table_;
    std::shared_ptr<sb::Toolbar> toolbar_;
    std::shared_ptr<ToggleButton> moveButton_, addButton_;
};
