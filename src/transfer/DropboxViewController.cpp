/*
 * Shows one level of the cloud browser: a table of a folder's items, where a folder tap pushes a
 * new level of the same class carrying the done block and account text, and a file tap starts
 * marking. Marked items are kept in actionList_, which is dropped when editing ends; Import hands
 * it and the folder to the done block. Table is the data source and delegate and forwards to its
 * owner. Audio rows get a preview button; previewGeneration_ grows with each start or stop, and
 * link and player answers tagged with an older number are dropped.
 */
#include "transfer/DropboxViewController.h"

#include <cmath>

#include "controls/CycleIndicatorView.h"
#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "shared/FileKinds.h"
#include "transfer/CloudAccountHeader.h"
#include "transfer/CloudPreviewPlayer.h"

using namespace sb;

namespace {

constexpr const char* kCellIdentifier = "Cell";
constexpr double kRowHeight = 44;

// Folders show only the date; files add " • " and the size, so an undated file's line starts with
// that separator.
std::string subtitleFor(const CloudItem& item) {
    const std::string date = item.date ? formatDate(*item.date, "yyyy-MM-dd HH:mm:ss") : std::string();
    if (item.isDirectory()) return date;
    return date + " \u2022 " + Utils::fileSizeToString(item.size);
}

}  // namespace

// Rows are editable with style None and no indent, so edit mode adds no delete control; the round
// mark set as editing accessory shows the choice.
class DropboxViewController::Table : public TableViewDataSource, public TableViewDelegate {
public:
    explicit Table(DropboxViewController& owner) : owner_(owner) {}

    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(owner_.filelist_.size()); }
    bool canEditRow(TableView&, IndexPath) override { return true; }
    bool shouldIndentWhileEditingRow(TableView&, IndexPath) override { return false; }
    TableViewCellEditingStyle editingStyleForRow(TableView&, IndexPath) override {
        return TableViewCellEditingStyle::None;
    }
    // Styling is done once per new cell; configureCell runs for every row because a reused cell
    // still carries its last row's content.
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath ip) override {
        auto cell = table.dequeueReusableCell(kCellIdentifier);
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, kCellIdentifier);
            cell->textLabel().setFont(Font::named("Play", 15));
            cell->textLabel().setTextColor(Color::white());
            cell->textLabel().setBackgroundColor(Color::clear());
            cell->textLabel().setAdjustsFontSizeToFitWidth(true);
            if (auto* d = cell->detailTextLabel()) {
                d->setFont(Font::named("Play", 12));
                d->setTextColor(Color::whiteLevel(0.6));
                d->setHighlightedTextColor(Color::whiteLevel(0.8));
                d->setBackgroundColor(Color::clear());
            }
            auto selected = std::make_shared<View>();
            selected->setBackgroundColor(Color::rgba(0, 0.5, 1.0, 0.4));
            cell->setSelectedBackgroundView(selected);
            // 18 by 18 with radius 9 makes the mark a circle.
            auto mark = std::make_shared<View>(Rect(0, 0, 18, 18));
            mark->setCornerRadius(9);
            mark->setBorder(1, Color::whiteLevel(0.5));
            cell->setEditingAccessoryView(mark);
            cell->setBackgroundView(std::make_shared<View>());
            cell->setBackgroundColor(Color::whiteLevel(0.25));
        }
        owner_.configureCell(*cell, ip.row);
        return cell;
    }
    void didSelectRow(TableView&, IndexPath ip) override { owner_.rowTapped(ip.row); }

private:
    DropboxViewController& owner_;
};

DropboxViewController::DropboxViewController() { setPreferredContentSize({420, 600}); }

// The player's handlers are cleared before it goes, so none reaches this level while it is
// destroyed.
DropboxViewController::~DropboxViewController() {
    if (playTimer_) playTimer_->invalidate();
    dropPlayer();
}

// The level must be owned by a shared_ptr.
std::shared_ptr<DropboxViewController> DropboxViewController::self() {
    return std::static_pointer_cast<DropboxViewController>(shared_from_this());
}

// Builds the level's views once; the first listing starts at the end.
void DropboxViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::black());
    const Rect b = v.bounds();

    tableSource_ = std::make_shared<Table>(*this);
    // The table leaves 60 points free at the bottom.
    table_ = std::make_shared<TableView>(Rect(0, 0, b.width(), b.height() - 60), TableViewStyle::Plain);
    table_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    table_->setBackgroundColor(Color::whiteLevel(0.25));
    table_->setIndicatorStyle(ScrollView::IndicatorStyle::White);
    table_->setSeparatorColor(Color::whiteLevel(0.225));
    table_->setAllowsSelectionDuringEditing(true);
    table_->setRowHeight(kRowHeight);
    table_->setDataSource(tableSource_);
    table_->setDelegate(tableSource_);
    v.addSubview(table_);

    std::weak_ptr<DropboxViewController> weak = self();
    headerView_ = cloud::makeAccountHeader(table_->bounds().width(), [weak] {
        if (auto s = weak.lock()) s->accountPress();
    });
    table_->setTableHeaderView(headerView_);
    // Shows account text set before the view existed.
    setAccountInfo(accountInfoString_);

    activityView_ = cloud::addCentredSpinner(v);
    addBusyLabel(v);
    toolBar_ = cloud::addBottomToolbar(v);

    importButton_ = std::make_shared<ToggleButton>(Rect(0, 0, 100, 42));
    importButton_->setOffColor(Color::rgba(0.2, 0.3, 0.5, 1));
    importButton_->setImage(Image::named("dropbox"));
    importButton_->setTitle(" Import");
    importButton_->setTitleColor(Color::white());
    importButton_->addAction(ControlEventTouchUpInside, [this](Control&) { importAction(); });
    Utils::addHelpBubble("Import selected items", *importButton_);

    allButton_ = std::make_shared<ToggleButton>(Rect(0, 0, 50, 42));
    allButton_->setOffColor(Color::whiteLevel(0.3));
    allButton_->setTitle("ALL");
    allButton_->setTitleColor(Color::white());
    allButton_->addAction(ControlEventTouchUpInside, [this](Control&) { selectAllAction(); });
    Utils::addHelpBubble("Select all", *allButton_);

    auto hint = std::make_shared<Label>(Rect(0, 0, 150, 42));
    hint->setBackgroundColor(Color::clear());
    hint->setFont(Font::named("Play", 14));
    hint->setTextColor(Color::white());
    hint->setNumberOfLines(0);
    hint->setText("Select items to\nimport from Dropbox.");

    auto item = [](std::shared_ptr<View> view) { return std::make_shared<BarButtonItem>(std::move(view)); };
    auto importItem = item(importButton_), allItem = item(allButton_), hintItem = item(hint);
    // Three toolbar sets: Import and All while items are marked, the hint and All while editing
    // with none marked, the hint alone outside edit mode; updateToolbarAnimated picks one.
    actionButtonItems_ = {importItem, BarButtonItem::flexibleSpace(), allItem};
    actionButtonItems2_ = {hintItem, BarButtonItem::flexibleSpace(), allItem};
    normalButtonItems_ = {hintItem, BarButtonItem::flexibleSpace()};
    updateToolbarAnimated(false);

    // One indicator serves every row; setPreviewState moves it onto the playing button.
    cycleView_ = std::make_shared<CycleIndicatorView>(Rect(1, 1, 38, 38));
    cycleView_->setLineWidth(2);
    cycleView_->setColor(Color::whiteLevel(0.7));
    cycleView_->setDotMode(2);
    cycleView_->setHidden(true);

    updateEditButton();
    update();
}

// Clears any row still shown selected when the level appears again.
void DropboxViewController::viewWillAppear(bool) {
    if (table_)
        if (auto sel = table_->indexPathForSelectedRow()) table_->deselectRow(*sel, true);
}

void DropboxViewController::viewWillDisappear(bool animated) {
    stopPreview();
    CloudLevel::viewWillDisappear(animated);
}

// Account.

void DropboxViewController::updateAccountInfo() {
    std::weak_ptr<DropboxViewController> weak = self();
    cloud::fetchAccountInfo(
        [weak](std::string info) {
            // The answer reaches the level only if it still exists.
            if (auto s = weak.lock()) s->setAccountInfo(std::move(info));
        },
        requests());
}

void DropboxViewController::setAccountInfo(std::optional<std::string> info) {
    accountInfoString_ = std::move(info);
    // Stored even before the view loads; the header shows it once it exists.
    if (headerView_) cloud::showAccountTitle(*headerView_, accountInfoString_);
}

// After the user confirms unlinking, the done block gets none for both the selection and the
// folder.
void DropboxViewController::accountPress() {
    std::weak_ptr<DropboxViewController> weak = self();
    cloud::askToUnlink([weak] {
        auto s = weak.lock();
        if (s && s->doneBlock_) s->doneBlock_(std::nullopt, std::nullopt);
    });
}

// Listing.

void DropboxViewController::update() {
    // The spinner runs until the answer; the listing gets a check that turns false once the level
    // is gone.
    if (activityView_) activityView_->startAnimating();
    std::weak_ptr<DropboxViewController> weak = self();
    cloud::listWholeFolder(
        folder_,
        [weak](CloudResult<std::vector<CloudEntry>> r) {
            if (auto s = weak.lock()) s->handleListResult(std::move(r));
        },
        [weak] { return !weak.expired(); }, requests(), showWaits());
}

// A failed listing keeps the previous rows and shows the error over this level. Entries that
// itemForEntry turns into nothing are left out.
void DropboxViewController::handleListResult(CloudResult<std::vector<CloudEntry>> result) {
    if (!result.ok()) {
        logf("Dropbox error: %s", result.error().message.c_str());
        if (activityView_) activityView_->stopAnimating();
        Utils::showAlert("Dropbox error", result.error().message, *this);
        return;
    }
    CloudItems items;
    for (const auto& entry : result.value())
        if (auto item = cloud::itemForEntry(entry)) items.push_back(std::move(item));
    finishListing(std::move(items));
}

void DropboxViewController::finishListing(CloudItems items) {
    // Sorted before being stored, so row numbers follow the sorted order.
    cloud::sortItems(items);
    filelist_ = std::move(items);
    if (activityView_) activityView_->stopAnimating();
    if (table_) table_->reloadData();
}

// Rows.

void DropboxViewController::configureCell(TableViewCell& cell, int row) {
    if (row < 0 || row >= static_cast<int>(filelist_.size())) return;
    const CloudItemPtr& item = filelist_[row];
    cell.textLabel().setText(item->name);
    if (auto* d = cell.detailTextLabel()) d->setText(subtitleFor(*item));
    // Cleared first, so a reused cell from an audio row loses its button.
    cell.setAccessoryView(nullptr);
    if (item->isDirectory()) {
        cell.textLabel().setTextColor(Color::whiteLevel(0.8));
        cell.imageView().setImage(Image::named("folder"));
        cell.setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        cell.setAccessibilityHint("Open this folder");
    } else {
        cell.textLabel().setTextColor(Color::white());
        cell.imageView().setImage(Image());
        cell.setAccessoryType(TableViewCellAccessoryType::None);
        cell.setAccessibilityHint("");
        if (item->audio) {
            // 44 - 4 gives 40 points, and radius 20 makes the button round.
            const double side = kRowHeight - 4;
            auto button = std::make_shared<CloudPreviewButton>(Rect(0, 0, side, side));
            button->setCornerRadius(side / 2);
            button->setBorder(1, Color::whiteLevel(0.45));
            button->setAccessibilityLabel("Preview play " + item->name);
            button->item = item;
            CloudPreviewButton* raw = button.get();
            button->addAction(ControlEventTouchUpInside, [this, raw](Control&) { previewPress(*raw); });
            cell.setAccessoryView(button);
            // The button shows the playing state whenever its item is playingItem_, so a row
            // scrolled back into view stays right.
            setPreviewState(raw, item == playingItem_);
        }
    }
    setChecked(actionList_ && actionList_->contains(item), &cell);
}

// A marked row gets a filled blue mark with no border and a faint light background; unmarking
// clears both. A row off screen has no cell and is skipped.
void DropboxViewController::setChecked(bool checked, TableViewCell* cell) {
    if (!cell) return;
    if (auto& mark = cell->editingAccessoryView()) {
        mark->setBackgroundColor(checked ? Color::rgba(0, 0.4, 0.8, 1) : Color::clear());
        mark->setBorder(checked ? 0 : 1, Color::whiteLevel(0.5));
    }
    if (auto& bg = cell->backgroundView()) bg->setBackgroundColor(checked ? Color::whiteLevel(1, 0.1) : Color::clear());
}

// In edit mode a tap toggles the item's mark. Outside it, a folder opens a deeper level and
// returns at once; a file turns edit mode on and becomes the only marked item.
void DropboxViewController::rowTapped(int row) {
    if (row < 0 || row >= static_cast<int>(filelist_.size())) return;
    const CloudItemPtr item = filelist_[row];
    const IndexPath ip = IndexPath::forRow(row, 0);
    if (isEditing()) {
        if (!actionList_) actionList_.emplace();
        const bool marked = !actionList_->contains(item);
        if (marked)
            actionList_->insert(item);
        else
            actionList_->erase(item);
        setChecked(marked, table_->cellForRow(ip).get());
    } else if (item->isDirectory()) {
        enterFolder(item->path, true);
        return;
    } else {
        // setEditing comes first because it unmarks every visible cell, which would clear this
        // mark if it were set earlier.
        setEditing(true, true);
        actionList_ = std::set<CloudItemPtr>{item};
        setChecked(true, table_->cellForRow(ip).get());
    }
    // The mark's colour is applied again once the row's selection look has gone.
    std::weak_ptr<DropboxViewController> weak = self();
    // 0.1 seconds later the mark is read again from actionList_, since the cell may have been
    // reused meanwhile.
    RunLoop::main().after(0.1, [weak, item, ip] {
        auto s = weak.lock();
        if (!s || !s->table_ || !s->actionList_) return;
        s->setChecked(s->actionList_->contains(item), s->table_->cellForRow(ip).get());
    });
    table_->deselectRow(ip, false);
    updateToolbarAnimated(true);
}

// Returns the new level even when no navigation controller is there to show it.
std::shared_ptr<DropboxViewController> DropboxViewController::enterFolder(const std::string& path, bool animated) {
    auto next = std::make_shared<DropboxViewController>();
    next->setFolder(path);
    next->setDoneBlock(doneBlock_);
    next->setAccountInfo(accountInfoString_);
    next->setTitle(lastPathComponent(path));
    if (auto* nav = navigationController()) nav->pushViewController(next, animated);
    return next;
}

// Edit mode and toolbar.

void DropboxViewController::setEditing(bool editing, bool animated) {
    // Every visible cell is unmarked either way; leaving edit mode drops the set, entering makes
    // sure one exists.
    ViewController::setEditing(editing, animated);
    if (table_) {
        table_->setEditing(editing, animated);
        for (auto& cell : table_->visibleCells()) setChecked(false, cell.get());
    }
    if (!editing)
        actionList_.reset();
    else if (!actionList_)
        actionList_.emplace();
    updateToolbarAnimated(true);
    updateEditButton();
}

void DropboxViewController::toggleEditState() { setEditing(!isEditing(), true); }

void DropboxViewController::updateEditButton() {
    // Made on the first call and put in the navigation bar; afterwards only its colour follows the
    // edit state.
    if (!editButton_) {
        editButton_ = std::make_shared<Button>(Rect(0, 0, 32, 32));
        editButton_->setImage(Image::named("check_box"));
        editButton_->setCornerRadius(3);
        editButton_->setAccessibilityLabel("Edit");
        editButton_->addAction(ControlEventTouchUpInside, [this](Control&) { toggleEditState(); });
        navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(editButton_));
    }
    editButton_->setBackgroundColor(isEditing() ? Color::rgba(0.2, 0.3, 0.6, 1) : Color::clear());
}

void DropboxViewController::updateToolbarAnimated(bool animated) {
    if (!toolBar_) return;
    if (!isEditing())
        toolBar_->setItems(normalButtonItems_, animated);
    else if (actionList_ && !actionList_->empty())
        toolBar_->setItems(actionButtonItems_, animated);
    else
        toolBar_->setItems(actionButtonItems2_, animated);
}

// The four choices get indices 0 to 3 in the order added; Cancel has no action. The sheet appears
// from the All button's rect converted into toolbar coordinates.
void DropboxViewController::selectAllAction() {
    auto sheet = ActionSheet::create("Select All");
    int choice = 0;
    for (const char* title : {"Files", "Folders", "Both", "None"})
        sheet->addButtonWithTitle(title, [weak = std::weak_ptr<DropboxViewController>(self()), which = choice++] {
            if (auto s = weak.lock()) s->selectAll(which);
        });
    sheet->setCancelButtonIndex(sheet->addButtonWithTitle("Cancel"));
    sheet->setActionSheetStyle(ActionSheet::Style::BlackTranslucent);
    sheet->showFromRect(allButton_->convertRectTo(allButton_->bounds(), toolBar_.get()), toolBar_, true);
}

// Starts a new set, so earlier marks go. Choice 0 marks files, 1 folders, 2 everything, 3 nothing:
// with rows [folder, file] choice 0 marks only the file, and choice 3 leaves the set empty, so the
// toolbar shows the hint and All.
void DropboxViewController::selectAll(int choice) {
    actionList_.emplace();
    for (int row = 0; row < static_cast<int>(filelist_.size()); ++row) {
        const CloudItemPtr& item = filelist_[row];
        const bool join = choice == 0 ? !item->isDirectory() : choice == 1 ? item->isDirectory() : choice == 2;
        if (join) actionList_->insert(item);
        if (table_) setChecked(join, table_->cellForRow(IndexPath::forRow(row, 0)).get());
    }
    updateToolbarAnimated(true);
}

void DropboxViewController::importAction() {
    // The Import button is on the toolbar only while items are marked; the folder passed is this
    // level's.
    if (doneBlock_) doneBlock_(actionList_, folder_);
}

// Preview.

CloudPreviewButton* DropboxViewController::buttonForItem(const CloudItemPtr& item) const {
    // Finds the item's row by pointer; null when it is not listed, its row is off screen or the
    // accessory is not a preview button.
    if (!table_ || !item) return nullptr;
    for (std::size_t row = 0; row < filelist_.size(); ++row) {
        if (filelist_[row] != item) continue;
        auto cell = table_->cellForRow(IndexPath::forRow(static_cast<int>(row), 0));
        return cell ? dynamic_cast<CloudPreviewButton*>(cell->accessoryView().get()) : nullptr;
    }
    return nullptr;
}

// Handlers are cleared before release, so late callbacks from this player reach nothing.
void DropboxViewController::dropPlayer() {
    if (!previewPlayer_) return;
    previewPlayer_->pause();
    previewPlayer_->cancelPendingPrerolls();
    previewPlayer_->onStatusChange = nullptr;
    previewPlayer_->onDidFinish = nullptr;
    previewPlayer_->onDidFail = nullptr;
    previewPlayer_.reset();
}

// Tapping the playing item stops it and bumps the generation, so a link still on its way is
// dropped. Another item stops the current preview, starts a 0.1-second timer for the progress dot,
// shows the new button playing and asks for a temporary link tagged with the new generation.
void DropboxViewController::previewPress(CloudPreviewButton& button) {
    const CloudItemPtr item = button.item;
    if (!item) return;
    if (item == playingItem_) {
        ++previewGeneration_;
        dropPlayer();
        playingItem_.reset();
        setPreviewState(&button, false);
        return;
    }
    stopPreview();
    if (!playTimer_ || !playTimer_->isValid()) {
        std::weak_ptr<DropboxViewController> weak = self();
        playTimer_ = RunLoop::main().scheduleTimer(0.1, true, [weak](Timer&) {
            if (auto s = weak.lock()) s->updatePlayPos();
        });
    }
    playingItem_ = item;
    setPreviewState(&button, true);
    if (activityView_) activityView_->startAnimating();
    const unsigned generation = ++previewGeneration_;
    auto client = DropboxClient::authorizedClient();
    // Without a client, stopPreview undoes the playing state set just above.
    if (!client) {
        stopPreview();
        return;
    }
    std::weak_ptr<DropboxViewController> weak = self();
    requests()->add(client->getTemporaryLink(item->path, [weak, generation](CloudResult<std::string> link) {
        if (auto s = weak.lock()) s->linkArrived(generation, std::move(link));
    }));
}

void DropboxViewController::linkArrived(unsigned generation, CloudResult<std::string> link) {
    // The preview stopped or changed meanwhile.
    if (generation != previewGeneration_) return;
    if (!link.ok()) {
        logf("Dropbox error: %s\n%s", link.error().summary.c_str(), link.error().message.c_str());
        stopPreview();
        return;
    }
    // The link itself is a credential for the file: it is not logged.
    logLine("got streamable url");
    dropPlayer();
    previewPlayer_ = CloudPreviewPlayer::make(link.value());
    if (!previewPlayer_) {
        stopPreview();
        return;
    }
    std::weak_ptr<DropboxViewController> weak = self();
    // current() gives the level only while the generation is unchanged, so every handler of a
    // player that was stopped or replaced does nothing.
    auto current = [weak, generation]() -> std::shared_ptr<DropboxViewController> {
        auto s = weak.lock();
        return s && s->previewGeneration_ == generation ? s : nullptr;
    };
    previewPlayer_->onStatusChange = [current](CloudPreviewPlayer::Status status) {
        auto s = current();
        if (!s || !s->previewPlayer_) return;
        logf("status changed: %ld", static_cast<long>(status));
        // Any status other than ReadyToPlay ends the preview; when ready, a finished preroll
        // starts playback and an unfinished one ends it.
        if (status != CloudPreviewPlayer::Status::ReadyToPlay) {
            s->stopPreview();
            return;
        }
        s->previewPlayer_->preroll([current](bool finished) {
            auto s2 = current();
            if (!s2 || !s2->previewPlayer_) return;
            logf("preroll ready: %d", finished ? 1 : 0);
            if (s2->activityView_) s2->activityView_->stopAnimating();
            if (finished)
                s2->previewPlayer_->play();
            else
                s2->stopPreview();
        });
    };
    previewPlayer_->onDidFinish = [current] {
        logLine("done playing");
        if (auto s = current()) s->stopPreview();
    };
    previewPlayer_->onDidFail = [current] {
        logLine("failed playing");
        if (auto s = current()) s->stopPreview();
    };
    // The status may have been set before the handler existed, so a known one is passed on by
    // hand.
    if (previewPlayer_->status() != CloudPreviewPlayer::Status::Unknown)
        previewPlayer_->onStatusChange(previewPlayer_->status());
}

// Bumps the generation and stops the timer, spinner and indicator even with nothing playing. The
// button is looked up from the item taken out of playingItem_; an off-screen row has none to
// reset.
void DropboxViewController::stopPreview() {
    ++previewGeneration_;
    if (cycleView_) cycleView_->setHidden(true);
    if (playTimer_) playTimer_->invalidate();
    playTimer_.reset();
    if (activityView_) activityView_->stopAnimating();
    if (!playingItem_) return;
    dropPlayer();
    CloudItemPtr was = std::move(playingItem_);
    playingItem_.reset();
    setPreviewState(buttonForItem(was), false);
}

void DropboxViewController::setPreviewState(CloudPreviewButton* button, bool playing) {
    // Null buttons, as for rows off screen, are ignored.
    if (!button) return;
    if (playing) {
        if (cycleView_) {
            // The indicator moves onto this button, leaving whichever button held it.
            button->addSubview(cycleView_);
            updatePlayPos();
            cycleView_->setHidden(false);
        }
        button->setImage(Image::named("preview_stop"));
        return;
    }
    // Hidden only if it still sits on this button, since another button may hold it by now.
    if (cycleView_ && cycleView_->superview() == button) cycleView_->setHidden(true);
    View::transition(button->sharedFromThisView(), 0.25, AnimationOptionTransitionFlipFromRight,
                     [button] { button->setImage(Image::named("preview_play")); });
}

// The dot's position is the played fraction: 15 s of 60 gives 0.25. Without a player, or with an
// unknown time or duration, it is 0.
void DropboxViewController::updatePlayPos() {
    if (!cycleView_) return;
    double pos = 0;
    if (previewPlayer_) {
        const double t = previewPlayer_->currentTime(), d = previewPlayer_->duration();
        if (!std::isnan(t) && !std::isnan(d) && d > 0) pos = t / d;
    }
    cycleView_->setDotPos(pos);
}
