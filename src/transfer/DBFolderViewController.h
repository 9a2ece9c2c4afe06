#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/DropboxClient.h"
#include "transfer/CloudLevel.h"

namespace sb {
class ActivityIndicatorView;
class Button;
class TableView;
class Toolbar;
}  // namespace sb
class EditNameViewController;
class ToggleButton;

// One level of the cloud folder picker: lists the sub-folders of a cloud folder, goes
// deeper on a tap, makes new cloud folders and hands the chosen folder ("" for the
// root) to the done block, or none for Cancel and unlink. It never dismisses itself.
class DBFolderViewController : public CloudLevel {
public:
    using DoneBlock = std::function<void(std::optional<std::string>)>;

    DBFolderViewController();
    ~DBFolderViewController() override;
    std::string className() const override { return "DBFolderViewController"; }

    // Set before the view loads. The folder is a display path ("" for the root).
    const std::string& folder() const { return folder_; }
    void setFolder(const std::string& folder) { folder_ = folder; }
    const std::set<std::string>& sources() const { return sources_; }
    void setSources(std::set<std::string> sources) { sources_ = std::move(sources); }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }

    void updateAccountInfo();
    void setAccountInfo(std::optional<std::string> info);
    const std::optional<std::string>& accountInfoString() const { return accountInfoString_; }

    void update();
    // Display paths of the sub-folders, sorted.
    const std::vector<std::string>& filelist() const { return filelist_; }

    std::shared_ptr<DBFolderViewController> viewControllerForSubFolder(const std::string& path) const;
    std::shared_ptr<DBFolderViewController> enterPath(const std::string& path, bool animated);

    void donePress();
    void cancelPress();
    void addFolderPress();
    void accountPress();

    // "Exporting 1 item to Dropbox\nChoose destination folder" / "Exporting 3 items ...".
    std::string headerText() const;
    // "Export item here" for one source, else "Export items here".
    std::string moveButtonTitle() const;
    // The path a new folder of this name gets here.
    std::string pathForNewFolder(const std::string& name) const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    sb::TableView* tableView() const { return table_.get(); }
    sb::Button* headerView() const { return headerView_.get(); }
    ToggleButton* moveButton() const { return moveButton_.get(); }
    sb::ActivityIndicatorView* activityView() const { return activityView_.get(); }

private:
    class Table;
    friend class Table;
    std::shared_ptr<DBFolderViewController> self();
    void handleListResult(unsigned generation, sb::CloudResult<std::vector<sb::CloudEntry>> result);
    void finishListing(std::vector<std::string> paths);
    void createFolder(const std::shared_ptr<EditNameViewController>& dialog, const std::string& name);

    std::string folder_;
    std::set<std::string> sources_;
    DoneBlock doneBlock_;
    std::optional<std::string> accountInfoString_;
    std::vector<std::string> filelist_;
    // A new listing drops the pages of the one before.
    unsigned listing_ = 0;

    std::shared_ptr<Table> tableSource_;
    std::shared_ptr<sb::TableView> table_;
    std::shared_ptr<sb::Button> headerView_;
    std::shared_ptr<sb::ActivityIndicatorView> activityView_;
    std::shared_ptr<sb::Toolbar> toolbar_;
    std::shared_ptr<ToggleButton> moveButton_, addButton_;
};
