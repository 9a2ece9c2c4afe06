/*
 * Implements the Dropbox destination picker: each instance lists the folders of folder_ in a
 * grouped table. Choosing a row pushes a new instance for that subfolder, which inherits the
 * sources, the done block and the account text. update lists the folder through
 * cloud::listWholeFolder and tags each listing with a generation number, so only the newest result
 * is shown. The export button reports folder_ through doneBlock_, while cancel and unlink report
 * nullopt. The add button asks for a name, creates the folder on the service, then relists and
 * enters it.
 */
#include "transfer/DBFolderViewController.h"

#include <algorithm>
#include <cstdio>

#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "library/EditNameViewController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "transfer/CloudAccountHeader.h"

using namespace sb;

namespace {
// The reuse identifier for the folder rows; every row uses the same cell style.
constexpr const char* kCellIdentifier = "Cell2";
constexpr double kHeaderHeight = 56;
}  // namespace

// Data source and delegate in one object, reading the owner's filelist_ directly. The owner keeps
// it alive through tableSource_, and it holds the owner by reference.
class DBFolderViewController::Table : public TableViewDataSource, public TableViewDelegate {
public:
    explicit Table(DBFolderViewController& owner) : owner_(owner) {}

    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(owner_.filelist_.size()); }
    bool canEditRow(TableView&, IndexPath) override { return false; }
    std::string titleForHeaderInSection(TableView&, int) override { return owner_.headerText(); }
    double heightForHeaderInSection(TableView&, int) override { return kHeaderHeight; }
    // The title and the custom header view both show headerText, and the 56-point height leaves
    // room for its two lines.
    std::shared_ptr<View> viewForHeaderInSection(TableView& table, int) override {
        auto header = std::make_shared<View>(Rect(0, 0, table.bounds().width(), kHeaderHeight));
        auto label = std::make_shared<Label>(Rect(15, 10, table.bounds().width() - 30, kHeaderHeight - 16));
        label->setAutoresizingMask(AutoresizingFlexibleWidth);
        label->setFont(Font::system(13));
        label->setTextColor(Color::whiteLevel(0.6));
        label->setNumberOfLines(2);
        label->setText(owner_.headerText());
        header->addSubview(label);
        return header;
    }
    std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath ip) override {
        // Styling is applied only when a new cell is made; a reused cell only gets its text
        // replaced.
        auto cell = table.dequeueReusableCell(kCellIdentifier);
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, kCellIdentifier);
            cell->textLabel().setFont(Font::named("Play", 15));
            cell->textLabel().setTextColor(Color::white());
            cell->textLabel().setHighlightedTextColor(Color::white());
            cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
            cell->imageView().setImage(Image::named("folder"));
            cell->setBackgroundColor(Color::whiteLevel(0.25));
            auto selected = std::make_shared<View>();
            selected->setBackgroundColor(Color::rgba(0, 0.5, 1.0, 0.4));
            cell->setSelectedBackgroundView(selected);
        }
        // A row outside filelist_ gets the cell back without new text.
        if (ip.row >= 0 && ip.row < static_cast<int>(owner_.filelist_.size()))
            cell->textLabel().setText(lastPathComponent(owner_.filelist_[ip.row]));
        return cell;
    }
    void didSelectRow(TableView&, IndexPath ip) override {
        // Selecting a row pushes a picker for that folder's display path, animated.
        if (ip.row >= 0 && ip.row < static_cast<int>(owner_.filelist_.size())) owner_.enterPath(owner_.filelist_[ip.row], true);
    }

private:
    DBFolderViewController& owner_;
};

DBFolderViewController::DBFolderViewController() {
    setPreferredContentSize({420, 600});
    // Cancel reports no destination through doneBlock_.
    navigationItem().setRightBarButtonItem(
        std::make_shared<BarButtonItem>(BarButtonItem::SystemItem::Cancel, [this](BarButtonItem&) { cancelPress(); }));
}

DBFolderViewController::~DBFolderViewController() = default;

std::shared_ptr<DBFolderViewController> DBFolderViewController::self() {
    return std::static_pointer_cast<DBFolderViewController>(shared_from_this());
}

std::string DBFolderViewController::headerText() const {
    // With 3 sources the header reads "Exporting 3 items to Dropbox". The 96-byte buffer leaves
    // room for any count an unsigned long can hold.
    if (sources_.size() == 1) return "Exporting 1 item to Dropbox\nChoose destination folder";
    char line[96];
    std::snprintf(line, sizeof line, "Exporting %lu items to Dropbox\nChoose destination folder",
                  static_cast<unsigned long>(sources_.size()));
    return line;
}

std::string DBFolderViewController::moveButtonTitle() const {
    // No files is "items" too.
    return sources_.size() == 1 ? "Export item here" : "Export items here";
}

std::string DBFolderViewController::pathForNewFolder(const std::string& name) const {
    // At the root folder_ is empty, so a new folder named "Songs" becomes "/Songs".
    return appendingPathComponent(folder_.empty() ? "/" : folder_, name);
}

void DBFolderViewController::viewDidLoad() {
    View& v = *view();
    v.setBackgroundColor(Color::whiteLevel(0.2));
    const Rect b = v.bounds();

    tableSource_ = std::make_shared<Table>(*this);
    // The table stops 60 points short of the bottom, where addBottomToolbar places its bar.
    table_ = std::make_shared<TableView>(Rect(0, 0, b.width(), b.height() - 60), TableViewStyle::Grouped);
    table_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    table_->setBackgroundColor(Color::whiteLevel(0.2));
    table_->setIndicatorStyle(ScrollView::IndicatorStyle::White);
    table_->setSeparatorColor(Color::whiteLevel(0.225));
    table_->setRowHeight(44);
    table_->setDataSource(tableSource_);
    table_->setDelegate(tableSource_);
    v.addSubview(table_);

    // The callbacks hold weak references, so a listing result or header tap that arrives after the
    // picker is gone does nothing. self() needs the controller to be owned by a shared_ptr
    // already.
    std::weak_ptr<DBFolderViewController> weak = self();
    headerView_ = cloud::makeAccountHeader(table_->bounds().width(), [weak] {
        if (auto s = weak.lock()) s->accountPress();
    });
    table_->setTableHeaderView(headerView_);
    // Shows any account text set before the view loaded, for example by
    // viewControllerForSubFolder, or else "(connecting...)".
    setAccountInfo(accountInfoString_);

    activityView_ = cloud::addCentredSpinner(v);
    addBusyLabel(v);
    toolbar_ = cloud::addBottomToolbar(v);

    moveButton_ = std::make_shared<ToggleButton>(Rect(0, 0, 210, 42));
    moveButton_->setTitle(moveButtonTitle());
    moveButton_->setImage(Image::named("move"));
    moveButton_->setImageEdgeInsets({0, -20, 0, 0});
    moveButton_->setOffColor(Color::rgba(0.3, 0.5, 0.3, 1));
    moveButton_->addAction(ControlEventTouchUpInside, [this](Control&) { donePress(); });

    addButton_ = std::make_shared<ToggleButton>(Rect(0, 0, 46, 42));
    addButton_->setOffColor(Color::whiteLevel(0.3));
    addButton_->setImage(Image::named("add_folder"));
    addButton_->addAction(ControlEventTouchUpInside, [this](Control&) { addFolderPress(); });
    Utils::addHelpBubble("Add folder", *addButton_);

    toolbar_->setItems({std::make_shared<BarButtonItem>(moveButton_), BarButtonItem::flexibleSpace(),
                        std::make_shared<BarButtonItem>(addButton_)},
                       false);
    // The first listing starts once the spinner, busy label and table exist for it to update.
    update();
}

void DBFolderViewController::viewWillAppear(bool) {
    // On coming back, clears the highlight left on the row that was tapped before a subfolder was
    // pushed.
    if (table_)
        if (auto sel = table_->indexPathForSelectedRow()) table_->deselectRow(*sel, true);
}

void DBFolderViewController::updateAccountInfo() {
    std::weak_ptr<DBFolderViewController> weak = self();
    // The account text arrives asynchronously and reaches the header through setAccountInfo only
    // if the picker still lives.
    cloud::fetchAccountInfo(
        [weak](std::string info) {
            if (auto s = weak.lock()) s->setAccountInfo(std::move(info));
        },
        requests());
}

void DBFolderViewController::setAccountInfo(std::optional<std::string> info) {
    accountInfoString_ = std::move(info);
    // The text is stored even before the header exists, so viewDidLoad can show it later.
    if (headerView_) cloud::showAccountTitle(*headerView_, accountInfoString_);
}

void DBFolderViewController::accountPress() {
    std::weak_ptr<DBFolderViewController> weak = self();
    cloud::askToUnlink([weak] {
        auto s = weak.lock();
        // After unlinking, the picker finishes as if cancelled and reports no destination.
        if (s && s->doneBlock_) s->doneBlock_(std::nullopt);
    });
}

void DBFolderViewController::update() {
    if (activityView_) activityView_->startAnimating();
    // Each call bumps listing_. An earlier listing whose generation no longer matches stops at its
    // next page through keepGoing, and its result is ignored in handleListResult.
    const unsigned generation = ++listing_;
    std::weak_ptr<DBFolderViewController> weak = self();
    cloud::listWholeFolder(
        folder_,
        [weak, generation](CloudResult<std::vector<CloudEntry>> r) {
            if (auto s = weak.lock()) s->handleListResult(generation, std::move(r));
        },
        [weak, generation] {
            auto s = weak.lock();
            return s && s->listing_ == generation;
        },
        requests(), showWaits());
}

void DBFolderViewController::handleListResult(unsigned generation, CloudResult<std::vector<CloudEntry>> result) {
    // A result from a superseded listing is dropped without touching the spinner, which the newer
    // listing now controls.
    if (generation != listing_) return;
    if (!result.ok()) {
        logf("Dropbox error: %s", result.error().message.c_str());
        if (activityView_) activityView_->stopAnimating();
        // On failure filelist_ keeps its previous contents, and the spinner stops.
        Utils::showAlert("Dropbox error", result.error().message, *this);
        return;
    }
    std::vector<std::string> folders;
    for (const auto& entry : result.value())
        if (entry.kind == CloudEntry::Kind::Folder) folders.push_back(entry.pathDisplay);
    finishListing(std::move(folders));
}

void DBFolderViewController::finishListing(std::vector<std::string> paths) {
    // Case-insensitive locale order; stable_sort keeps the listing order of paths that compare
    // equal.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return localizedCaseInsensitiveCompare(a, b) < 0; });
    filelist_ = std::move(paths);
    if (activityView_) activityView_->stopAnimating();
    if (table_) table_->reloadData();
}

std::shared_ptr<DBFolderViewController> DBFolderViewController::viewControllerForSubFolder(const std::string& path) const {
    // The new level starts with the parent's account text, so its header needs no fetch of its own
    // to show it.
    auto next = std::make_shared<DBFolderViewController>();
    next->setFolder(path);
    next->setTitle(lastPathComponent(path));
    next->setSources(sources_);
    next->setDoneBlock(doneBlock_);
    next->setAccountInfo(accountInfoString_);
    return next;
}

std::shared_ptr<DBFolderViewController> DBFolderViewController::enterPath(const std::string& path, bool animated) {
    auto next = viewControllerForSubFolder(path);
    // Without a navigation controller the new picker is made and returned but never shown.
    if (auto* nav = navigationController()) nav->pushViewController(next, animated);
    return next;
}

void DBFolderViewController::donePress() {
    // Reports folder_ as it is stored; pathForNewFolder treats an empty one as the root.
    if (doneBlock_) doneBlock_(folder_);
}

void DBFolderViewController::cancelPress() {
    if (doneBlock_) doneBlock_(std::nullopt);
}

void DBFolderViewController::addFolderPress() {
    auto dialog = std::make_shared<EditNameViewController>();
    dialog->setName("New Folder");
    dialog->setTitle("Create Folder");
    auto busy = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    // The spinner is placed at a fixed point in the dialog's view and is later found again by its
    // type rather than stored.
    busy->setCenter({160, 150});
    dialog->view()->addSubview(busy);
    std::weak_ptr<DBFolderViewController> weak = self();
    std::weak_ptr<EditNameViewController> weakDialog = dialog;
    dialog->setCompletionBlock([weak, weakDialog](std::optional<std::string> name) {
        auto s = weak.lock();
        auto d = weakDialog.lock();
        // A cancelled dialog gives no name, and nothing is created.
        if (!s || !d || !name) return;
        s->createFolder(d, *name);
    });
    EditNameViewController::presentFrom(*this, dialog);
}

void DBFolderViewController::createFolder(const std::shared_ptr<EditNameViewController>& dialog, const std::string& name) {
    // "." and ".." name folders that exist already; "/" would reach another level.
    auto clean = files::cleanName(name);
    // A name that cleanName rejects is refused before any request is made.
    if (!clean) {
        Utils::showAlert("Create Folder", "This name can't be used for a folder, please choose another one.");
        return;
    }
    const std::string path = pathForNewFolder(*clean);
    // The service compares names without regard to case.
    const std::string key = toLower(path);
    // The duplicate check covers only the folders already listed and compares whole lower-cased
    // paths, so "/Songs" matches a listed "/songs".
    if (std::any_of(filelist_.begin(), filelist_.end(), [&key](const std::string& p) { return toLower(p) == key; })) {
        Utils::showAlert("Create Folder", "An item with that name already exists.");
        return;
    }
    auto client = DropboxClient::authorizedClient();
    // Without an authorised client nothing happens and no alert is shown.
    if (!client) return;
    ActivityIndicatorView* busy = nullptr;
    // Finds the spinner added by addFolderPress; when there are several, the last
    // ActivityIndicatorView subview is used.
    for (auto& sub : dialog->view()->subviews())
        if (auto* a = dynamic_cast<ActivityIndicatorView*>(sub.get())) busy = a;
    if (busy) busy->startAnimating();
    std::weak_ptr<DBFolderViewController> weak = self();
    std::weak_ptr<EditNameViewController> weakDialog = dialog;
    requests()->add(client->createFolder(path, [weak, weakDialog, path](CloudResult<std::string> made) {
        auto s = weak.lock();
        auto d = weakDialog.lock();
        // The picker was closed meanwhile.
        if (!s || s->requests()->cancelled()) return;
        // On failure the dialog stays open, its spinner stops, and the service's message is shown
        // over it.
        if (!made.ok()) {
            if (d) {
                for (auto& sub : d->view()->subviews())
                    if (auto* a = dynamic_cast<ActivityIndicatorView*>(sub.get())) a->stopAnimating();
                Utils::showAlert("Create Folder", made.error().message, *d);
            }
            return;
        }
        // On success this level calls dismiss, relists so the new folder will appear, and pushes a
        // picker for the new folder, preferring the path the service returned over the requested
        // one.
        s->dismiss(true);
        s->update();
        s->enterPath(made.value().empty() ? path : made.value(), true);
    }));
}
