/*
 * Shows one folder as one level of the move picker and lets the user go deeper, make a folder or
 * pick this one. The nested Table class reads the picker's filelist_ and sources_ to fill the rows
 * and header. Choosing a row that can be entered calls enterPath, which pushes a new picker made
 * by viewControllerForSubFolder and carrying the same settings. leadsInsideLibrary resolves links
 * and is the one path check behind entering a folder, the Move button and donePress. viewDidLoad
 * has to build the table and toolbar before update() fills filelist_ and reloads.
 */
#include "library/FolderViewController.h"

#include <cstdio>
#include <filesystem>

#include "controls/ToggleButton.h"
#include "library/EditNameViewController.h"
#include "library/LibraryOrder.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"
#include "shared/LibraryPaths.h"

namespace files = sb::files;

namespace {

constexpr const char* kCellIdentifier = "Cell2";
// Used both for the header's height and for its label, which starts 10 points down and is 16
// points shorter (40 points), which leaves room for two lines of 13-point text.
constexpr double kHeaderHeight = 56;

// The same folder however it was spelled ("a/b/", "a/./b").
std::string normalFolder(const std::string& path) {
    // lexically_normal works on the text only: it folds "." and doubled separators, but it keeps a
    // trailing separator, so the loop strips it ("a/./b/" becomes "a/b/", then "a/b"). The size
    // check leaves a lone "/" as it is.
    std::string s = std::filesystem::path(path).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Whether the picker may lead to the folder: below the library root (the root itself
// only when `rootToo`), or in the folder shared with the computer, which its link
// folder leads to. Links are resolved, so neither ".." nor a link to the root or
// above gets past.
bool leadsInsideLibrary(const std::string& path, bool rootToo) {
    // A path that can't be resolved, for example one that no longer exists, never counts as
    // inside.
    auto resolved = files::canonicalPath(path);
    if (!resolved) return false;
    // With rootToo false the root itself is refused: enterPath uses false, so a link back to the
    // root can't be entered, while donePress and the Move button pass true.
    if (auto root = files::canonicalPath(Utils::documentsURL());
        root && files::pathIsInside(*resolved, *root) && (rootToo || *resolved != *root))
        return true;
    auto shared = files::canonicalPath(Utils::localDocumentsURL());
    return shared && files::pathIsInside(*resolved, *shared);
}

}  // namespace

// The table's data source and delegate (the table holds it weakly, the picker owns it).
class FolderViewController::Table : public sb::TableViewDataSource, public sb::TableViewDelegate {
public:
    explicit Table(FolderViewController& owner) : owner_(owner) {}

    // There is a single section, and its rows come straight from filelist_, so updateFileList must
    // run before any reloadData.
    int numberOfRowsInSection(sb::TableView&, int) override { return static_cast<int>(owner_.filelist_.size()); }
    std::string titleForHeaderInSection(sb::TableView&, int) override { return owner_.headerText(); }
    // The header has two lines, more than a plain section title shows.
    double heightForHeaderInSection(sb::TableView&, int) override { return kHeaderHeight; }
    std::shared_ptr<sb::View> viewForHeaderInSection(sb::TableView& table, int) override {
        auto header = std::make_shared<sb::View>(sb::Rect(0, 0, table.bounds().width(), kHeaderHeight));
        auto label = std::make_shared<sb::Label>(sb::Rect(15, 10, table.bounds().width() - 30, kHeaderHeight - 16));
        label->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
        label->setFont(sb::Font::system(13));
        label->setTextColor(sb::Color::whiteLevel(0.6));
        label->setNumberOfLines(2);
        label->setText(owner_.headerText());
        header->addSubview(label);
        return header;
    }

    // The look of a cell is set only when it is first made. Everything that depends on the row is
    // set again on every call below, because a reused cell still carries the text, image and state
    // of its last row.
    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& table, sb::IndexPath ip) override {
        auto cell = table.dequeueReusableCell(kCellIdentifier);
        if (!cell) {
            cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, kCellIdentifier);
            cell->textLabel().setFont(sb::Font::named("Play", 15));
            cell->textLabel().setHighlightedTextColor(sb::Color::white());
            sb::Label* sub = cell->detailTextLabel();
            sub->setFont(sb::Font::named("Play", 12));
            sub->setTextColor(sb::Color::whiteLevel(0.6));
            sub->setHighlightedTextColor(sb::Color::whiteLevel(0.8));
            sub->setBackgroundColor(sb::Color::clear());
            cell->setBackgroundColor(sb::Color::whiteLevel(0.25));
            auto selected = std::make_shared<sb::View>();
            selected->setBackgroundColor(sb::Color::rgba(0, 0.5, 1, 0.4));
            cell->setSelectedBackgroundView(selected);
        }
        const LibraryItemPtr item = itemAt(ip.row);
        // If the row is out of range, the cell is returned as dequeued and is not filled in.
        if (!item) return cell;
        cell->textLabel().setText(sb::lastPathComponent(item->path));
        // Cleared every time so that a reused cell doesn't keep the "Deleted items" subtitle of a
        // trash row.
        cell->detailTextLabel()->setText("");
        const bool enterable = isEnterable(*item);
        if (item->isDirectory()) {
            cell->setAccessoryType(sb::TableViewCellAccessoryType::DisclosureIndicator);
            // The link to the shared folder and the trash get their own icons, and only the trash
            // gets a subtitle. Files get no icon and no disclosure arrow.
            const char* image = "folder";
            if (Utils::pathIsLocalDocumentsLink(item->path)) {
                image = "folder_desktop";
            } else if (Utils::pathIsTrashcan(item->path)) {
                image = "folder_trash";
                cell->detailTextLabel()->setText("Deleted items");
            }
            cell->imageView().setImage(sb::Image::named(image));
        } else {
            cell->setAccessoryType(sb::TableViewCellAccessoryType::None);
            cell->imageView().setImage(sb::Image());
        }
        cell->textLabel().setTextColor(enterable ? sb::Color::white() : sb::Color::whiteLevel(0.5));
        cell->setSelectionStyle(enterable ? sb::TableViewCellSelectionStyle::Default
                                          : sb::TableViewCellSelectionStyle::None);
        // A grey row is blocked three times over: its cell takes no touches, shouldHighlightRow
        // says no, and willSelectRow answers none.
        cell->setUserInteractionEnabled(enterable);
        return cell;
    }

    bool shouldHighlightRow(sb::TableView&, sb::IndexPath ip) override { return enterableRow(ip.row); }
    std::optional<sb::IndexPath> willSelectRow(sb::TableView&, sb::IndexPath ip) override {
        if (!enterableRow(ip.row)) return std::nullopt;
        return ip;
    }
    void didSelectRow(sb::TableView&, sb::IndexPath ip) override {
        // enterPath may refuse the path and push nothing; the row then stays selected until
        // viewWillAppear clears it.
        if (auto item = itemAt(ip.row)) owner_.enterPath(item->path, true);
    }

private:
    LibraryItemPtr itemAt(int row) const {
        const auto& list = owner_.filelist_;
        return row >= 0 && row < static_cast<int>(list.size()) ? list[row] : nullptr;
    }
    // Folders can be entered, except those being moved.
    bool isEnterable(const LibraryItem& item) const {
        // Compares the path built from folder_ and the entry name with the strings in sources_,
        // exactly as they were stored.
        return item.isDirectory() && !owner_.sources_.contains(item.path);
    }
    bool enterableRow(int row) const {
        auto item = itemAt(row);
        return item && isEnterable(*item);
    }

    FolderViewController& owner_;
};

FolderViewController::FolderViewController() {
    setPreferredContentSize({420, 600});
    // The root picker shows Cancel, and each sub-picker copies that setting.
    setShowCancelButton(true);
}

FolderViewController::~FolderViewController() { sb::logLine("deallocating FolderViewController"); }

std::shared_ptr<FolderViewController> FolderViewController::self() {
    // Gives a shared_ptr of this picker's own type, so addFolderPress can hand weak references to
    // the dialog's callbacks.
    return std::static_pointer_cast<FolderViewController>(shared_from_this());
}

void FolderViewController::setShowCancelButton(bool show) {
    showCancelButton_ = show;
    if (!show) {
        // Turning the setting off also removes a Cancel item that was put there earlier.
        navigationItem().setRightBarButtonItem(nullptr);
        return;
    }
    // The item lives in this picker's navigation item, so it never outlives the picker.
    auto cancel = std::make_shared<sb::BarButtonItem>(sb::BarButtonItem::SystemItem::Cancel);
    cancel->setAction([this](sb::BarButtonItem&) { cancelPress(); });
    navigationItem().setRightBarButtonItem(cancel);
}

std::shared_ptr<FolderViewController> FolderViewController::viewControllerForSubFolder(const std::string& path) const {
    auto next = std::make_shared<FolderViewController>();
    // Only builds the picker and never pushes it. For example, "/lib/Drums" at level 0 gives a
    // picker titled "Drums" at level 1.
    next->setFolder(path);
    next->setTitle(sb::lastPathComponent(path));
    next->setSources(sources_);
    next->setDoneBlock(doneBlock_);
    next->setAction(action_);
    next->setShowCancelButton(showCancelButton_);
    next->setFolderLevel(folderLevel_ + 1);
    return next;
}

std::shared_ptr<FolderViewController> FolderViewController::enterPath(const std::string& path, bool animated) {
    if (!leadsInsideLibrary(path, false)) return nullptr;
    auto next = viewControllerForSubFolder(path);
    // Without a navigation controller the new picker is still returned, but nothing is shown.
    if (auto* nav = navigationController()) nav->pushViewController(next, animated);
    return next;
}

void FolderViewController::update() {
    updateFileList();
    if (table_) table_->reloadData();
}

void FolderViewController::updateFileList() {
    // The list is built in a local and moved in at the end. If listing the folder fails, the loop
    // runs over an empty vector and filelist_ ends up empty.
    FileList list;
    auto names = files::listDirectory(folder_);
    if (names) list.reserve(names->size());
    for (const std::string& name : names ? *names : std::vector<std::string>{}) {
        const std::string path = sb::appendingPathComponent(folder_, name);
        // Links are followed, so type describes what a link names, while isSymlink tells whether
        // the entry itself is a link.
        auto attrs = files::itemAttributes(path, files::Links::follow);
        // Unreadable, or a link that leads nowhere.
        if (!attrs || attrs->type == files::ItemType::symlink) continue;
        // Only a folder named Inbox, or a link, can be the reserved Inbox.
        if ((name == Utils::kInboxName || attrs->isSymlink) && Utils::pathIsInbox(path)) continue;
        // A link may lead to the root, above it or elsewhere: no way out is offered.
        if (attrs->isSymlink && attrs->type == files::ItemType::directory && !leadsInsideLibrary(path, false)) continue;
        auto item = std::make_shared<LibraryItem>();
        item->path = path;
        // Anything that is not a directory is treated as a regular file, and such links are kept
        // without any library check.
        item->type = attrs->type == files::ItemType::directory ? LibraryItem::Type::Directory : LibraryItem::Type::Regular;
        item->size = static_cast<std::int64_t>(attrs->size);
        item->date = attrs->modified;
        item->isSys = Utils::pathIsSystemItem(path);
        list.push_back(std::move(item));
    }
    sortLibraryItems(list, SortByName);
    filelist_ = std::move(list);
}

std::string FolderViewController::headerText() const {
    // Zero sources give " 0 items". Even the largest unsigned long fits easily in 48 bytes.
    char count[48];
    if (sources_.size() == 1)
        std::snprintf(count, sizeof count, " 1 item");
    else
        std::snprintf(count, sizeof count, " %lu items", static_cast<unsigned long>(sources_.size()));
    return action_ + count + "\nChoose destination folder";
}

std::string FolderViewController::moveButtonTitle() const {
    // With fewer than two sources, including none, the singular is used: "Move item here" for one,
    // "Move items here" for three.
    return action_ + (sources_.size() < 2 ? " item here" : " items here");
}

bool FolderViewController::moveButtonEnabled() const {
    if (!leadsInsideLibrary(folder_, true)) return false;
    // The comparison is on text only. Each source is normalized before its parent is taken, so
    // "/lib/A/x.wav/" yields "/lib/A", which matches a folder_ of "/lib/A/" and disables the
    // button. With no sources the button depends only on the library check.
    const std::string here = normalFolder(folder_);
    for (const auto& source : sources_)
        if (normalFolder(sb::deletingLastPathComponent(normalFolder(source))) == here) return false;
    return true;
}

void FolderViewController::viewDidLoad() {
    sb::View& v = *view();
    v.setBackgroundColor(sb::Color::whiteLevel(0.2));
    const sb::Rect b = v.bounds();

    tableSource_ = std::make_shared<Table>(*this);
    // The table stops 60 points above the bottom to leave room for the toolbar. The toolbar's
    // flexible top margin keeps it at the bottom when the view resizes.
    table_ = std::make_shared<sb::TableView>(sb::Rect(0, 0, b.width(), b.height() - 60), sb::TableViewStyle::Grouped);
    table_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    table_->setBackgroundColor(sb::Color::whiteLevel(0.2));
    table_->setIndicatorStyle(sb::ScrollView::IndicatorStyle::White);
    table_->setSeparatorColor(sb::Color::whiteLevel(0.225));
    table_->setRowHeight(44);
    table_->setDataSource(tableSource_);
    table_->setDelegate(tableSource_);
    v.addSubview(table_);

    toolbar_ = std::make_shared<sb::Toolbar>(sb::Rect(0, b.height() - 60, b.width(), 60));
    toolbar_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleTopMargin);
    toolbar_->setBarStyle(sb::BarStyle::Black);
    v.addSubview(toolbar_);

    moveButton_ = std::make_shared<ToggleButton>(sb::Rect(0, 0, 210, 42));
    // The title and the enabled state are set only here, from sources_ and folder_, so both must
    // be set before the view loads.
    moveButton_->setTitle(moveButtonTitle());
    moveButton_->setImage(sb::Image::named("move"));
    moveButton_->setImageEdgeInsets({0, -20, 0, 0});
    moveButton_->setOffColor(sb::Color::rgba(0.3, 0.5, 0.3, 1));
    moveButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { donePress(); });
    moveButton_->setEnabled(moveButtonEnabled());

    addButton_ = std::make_shared<ToggleButton>(sb::Rect(0, 0, 46, 42));
    addButton_->setImage(sb::Image::named("add_folder"));
    addButton_->setOffColor(sb::Color::rgba(0.3, 0.3, 0.3, 1));
    addButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { addFolderPress(); });

    // The flexible space pushes the Move button to the left edge and the add-folder button to the
    // right.
    toolbar_->setItems({std::make_shared<sb::BarButtonItem>(moveButton_), sb::BarButtonItem::flexibleSpace(),
                        std::make_shared<sb::BarButtonItem>(addButton_)});

    // Runs last, so that reloadData reaches the table made above.
    update();
}

void FolderViewController::viewWillAppear(bool) {
    if (table_)
        if (auto sel = table_->indexPathForSelectedRow()) table_->deselectRow(*sel, true);
}

void FolderViewController::donePress() {
    // Checks the folder again, with the root allowed. If it lies outside the library, the press
    // does nothing and the done block is not called.
    if (doneBlock_ && leadsInsideLibrary(folder_, true)) doneBlock_(folder_);
}

void FolderViewController::cancelPress() {
    if (doneBlock_) doneBlock_(std::nullopt);
}

void FolderViewController::addFolderPress() {
    // Weak references keep the dialog from holding the picker alive. Once the picker is gone, the
    // first callback answers none and the second does nothing.
    std::weak_ptr<FolderViewController> weak = self();
    auto dialog = EditNameViewController::newFolderDialog(
        [weak]() -> std::optional<std::string> {
            if (auto s = weak.lock()) return s->folder_;
            return std::nullopt;
        },
        // The new folder (or the existing one of that name) is entered at once.
        [weak](const std::string& path) {
            auto s = weak.lock();
            if (!s) return;
            // Order matters: dismiss, then read the folder again and reload section 0 so the new
            // folder is listed here, then push into it. If enterPath refuses, the user stays on
            // this level with the list refreshed.
            s->dismiss(true);
            s->updateFileList();
            if (s->table_) s->table_->reloadSections({0}, sb::TableViewRowAnimation::None);
            s->enterPath(path, true);
        });
    EditNameViewController::presentFrom(*this, dialog);
}
