#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "transfer/CloudItem.h"
#include "transfer/CloudLevel.h"

namespace sb {
class ActivityIndicatorView;
class TableView;
class TableViewCell;
class Timer;
class Toolbar;
}  // namespace sb
class CloudPreviewPlayer;
class CycleIndicatorView;
class ToggleButton;

// An audio row's preview button, holding the record it plays.
class CloudPreviewButton : public sb::Button {
public:
    using sb::Button::Button;
    CloudItemPtr item;
};

// One level of the cloud browser: lists a cloud folder, previews audio files through
// temporary links, selects files and folders and hands the selection with this
// level's folder to the done block (shared by every level). Deeper levels are pushed
// on the same navigation stack.
class DropboxViewController : public CloudLevel {
public:
    // (selection, folder): both none when the account was unlinked.
    using DoneBlock = std::function<void(std::optional<std::set<CloudItemPtr>>, std::optional<std::string>)>;

    DropboxViewController();
    ~DropboxViewController() override;
    std::string className() const override { return "DropboxViewController"; }

    // Set before the view loads.
    const std::string& folder() const { return folder_; }
    void setFolder(const std::string& folder) { folder_ = folder; }
    void setDoneBlock(DoneBlock block) { doneBlock_ = std::move(block); }

    void updateAccountInfo();
    void setAccountInfo(std::optional<std::string> info);
    const std::optional<std::string>& accountInfoString() const { return accountInfoString_; }

    // Lists the folder, page after page.
    void update();
    const CloudItems& filelist() const { return filelist_; }
    const std::optional<std::set<CloudItemPtr>>& actionList() const { return actionList_; }
    std::shared_ptr<DropboxViewController> enterFolder(const std::string& path, bool animated);

    void importAction();
    void selectAllAction();
    void selectAll(int choice);
    void toggleEditState();
    void setEditing(bool editing, bool animated) override;
    void accountPress();
    void previewPress(CloudPreviewButton& button);
    void stopPreview();
    CloudItemPtr playingItem() const { return playingItem_; }
    CloudPreviewPlayer* previewPlayer() const { return previewPlayer_.get(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    sb::TableView* tableView() const { return table_.get(); }
    sb::Button* headerView() const { return headerView_.get(); }
    sb::Toolbar* toolBar() const { return toolBar_.get(); }
    sb::ActivityIndicatorView* activityView() const { return activityView_.get(); }
    CycleIndicatorView* cycleView() const { return cycleView_.get(); }

private:
    class Table;
    friend class Table;
    std::shared_ptr<DropboxViewController> self();

    void handleListResult(sb::CloudResult<std::vector<sb::CloudEntry>> result);
    void finishListing(CloudItems items);
    void updateToolbarAnimated(bool animated);
    void updateEditButton();
    void setChecked(bool checked, sb::TableViewCell* cell);
    void configureCell(sb::TableViewCell& cell, int row);
    void rowTapped(int row);
    void setPreviewState(CloudPreviewButton* button, bool playing);
    void updatePlayPos();
    void dropPlayer();
    void linkArrived(unsigned generation, sb::CloudResult<std::string> link);
    CloudPreviewButton* buttonForItem(const CloudItemPtr& item) const;

    std::string folder_;
    CloudItems filelist_;
    std::optional<std::set<CloudItemPtr>> actionList_;
    DoneBlock doneBlock_;
    std::optional<std::string> accountInfoString_;

    std::shared_ptr<Table> tableSource_;
    std::shared_ptr<sb::TableView> table_;
    std::shared_ptr<sb::Button> headerView_;
    std::shared_ptr<sb::Toolbar> toolBar_;
    std::shared_ptr<sb::ActivityIndicatorView> activityView_;
    std::shared_ptr<CycleIndicatorView> cycleView_;
    std::shared_ptr<sb::Button> editButton_;
    std::shared_ptr<ToggleButton> importButton_, allButton_;
    sb::BarButtonItems actionButtonItems_, actionButtonItems2_, normalButtonItems_;
    std::shared_ptr<sb::Timer> playTimer_;

    std::shared_ptr<CloudPreviewPlayer> previewPlayer_;
    CloudItemPtr playingItem_;
    // Bumped whenever the preview stops or changes, so late answers are dropped.
    unsigned previewGeneration_ = 0;
};
