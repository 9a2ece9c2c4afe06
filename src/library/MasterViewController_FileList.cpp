// The table side of the library screen: rows, section header, footer, search and
// where a tap leads.
#include <algorithm>

#include "library/LibraryTexts.h"
#include "library/MasterViewController.h"
#include "library/MasterViewControllerScreen.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"

namespace {

// The table has a single section, so every row index maps to section 0.
sb::IndexPath rowPath(int row) { return sb::IndexPath::forRow(row, 0); }

// Keeps the order of the given rows, so a batch delete or insert gets its paths in the order the
// caller listed them.
std::vector<sb::IndexPath> rowPaths(const std::vector<int>& rows) {
    std::vector<sb::IndexPath> out;
    out.reserve(rows.size());
    for (int r : rows) out.push_back(rowPath(r));
    return out;
}

// Greying switches off touches and halves the content's alpha together; passing false restores
// both. Cells are reused, so every configure must call this with an explicit value.
void grey(sb::TableViewCell& cell, bool greyed) {
    cell.setUserInteractionEnabled(!greyed);
    cell.contentView().setAlpha(greyed ? 0.5 : 1.0);
}

}  // namespace

// Rebuilds the whole look of a reused cell from the model's item at this row; a row with no item
// leaves the cell untouched. Each branch sets the text colour, image, accessory and hint that the
// other branch sets, so nothing carries over from the row the cell showed before.
void MasterViewController::configureCell(sb::TableViewCell& cell, int row) {
    auto it = screen_->item(row);
    if (!it) return;
    cell.textLabel().setText(sb::lastPathComponent(it->path));
    if (auto* d = cell.detailTextLabel()) d->setText(rowSubtitle(*it, folder()));
    if (it->isDirectory()) {
        cell.textLabel().setTextColor(sb::Color::whiteLevel(0.8));
        // The link folder is tested first, then the trash, and any other directory gets the plain
        // folder image.
        const char* image = Utils::pathIsLocalDocumentsLink(it->path) ? "folder_desktop"
                            : Utils::pathIsTrashcan(it->path)         ? "folder_trash"
                                                                      : "folder";
        cell.imageView().setImage(sb::Image::named(image));
        cell.setAccessoryType(sb::TableViewCellAccessoryType::DisclosureIndicator);
        cell.setAccessibilityHint("Open this folder");
    } else {
        cell.imageView().setImage(sb::Image());
        cell.textLabel().setTextColor(sb::Color::white());
        cell.setAccessoryType(sb::TableViewCellAccessoryType::None);
        cell.setAccessibilityHint("Open this file");
    }
    // Cleared before the audio test, so only audio files keep a preview button after reuse.
    cell.setAccessoryView(nullptr);
    if (!it->isDirectory() && Utils::fileIsAudio(it->path)) {
        // The button is 40 points square, and a corner radius of half that, 20, makes it a circle.
        const double side = 44 - 4;
        auto button = std::make_shared<PreviewButton>(sb::Rect(0, 0, side, side));
        button->setCornerRadius(side / 2);
        button->setBorder(1, sb::Color::whiteLevel(0.45));
        button->setAccessibilityLabel("Preview play " + sb::lastPathComponent(it->path));
        button->item = it;
        // The action captures the raw pointer instead of the shared one; the button holds its own
        // action, so capturing the shared pointer would keep the button alive through itself.
        PreviewButton* raw = button.get();
        button->addAction(sb::ControlEventTouchUpInside, [this, raw](sb::Control&) {
            preview_->press(*raw, [this] {
                if (callbacks.onPreviewStarts) callbacks.onPreviewStarts();
            });
        });
        cell.setAccessoryView(button);
        // The button shows the playing state only when this row's record is the model's playing
        // item. The comparison is on the shared pointer, not on the path.
        preview_->setState(raw, it == model_->playingItem());
    }
    // The mark comes from the action list matched by path, so rows rebuilt with new records keep
    // their marks.
    setChecked(isSelected(it->path), &cell);
    // A reused cell takes the look of its new row: greyed only while that file arrives.
    grey(cell, model_->isArriving(it->path));
}

// Built once and cached until dropHeaderView clears it. Its content depends on whether the model
// is searching at the moment it is built, which is why the search handlers drop it. The width
// falls back to 320 before a table exists, and the flexible-width mask then stretches the header
// to the table.
std::shared_ptr<sb::View> MasterViewController::headerView() {
    if (headerView_) return headerView_;
    auto* t = tableView();
    const double width = t ? t->bounds().width() : 320;
    auto header = std::make_shared<sb::View>(sb::Rect(0, 0, width, 32));
    header->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    header->setBackgroundColor(sb::Color::whiteLevel(0.13));
    if (!model_->isSearching()) {
        sortButton_ = std::make_shared<sb::Button>(sb::Rect(0, 0, width, 32));
        sortButton_->setFont(sb::Font::named("Play", 13));
        sortButton_->setTitleColor(sb::Color::lightGray());
        // The model changes the sort mode first, so the new title reads the mode that is now in
        // force.
        sortButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) {
            model_->sortPress();
            updateSortButton();
        });
        header->addSubview(sortButton_);
        // Gives the new button its first title.
        updateSortButton();
    } else {
        // With no sort button, updateSortButton does nothing while search results are shown.
        sortButton_.reset();
        auto label = std::make_shared<sb::Label>(sb::Rect(0, 0, width, 32));
        label->setText("SEARCH RESULTS");
        label->setFont(sb::Font::named("Play", 13));
        label->setTextColor(sb::Color::whiteLevel(0.5));
        label->setTextAlignment(sb::TextAlignment::Center);
        header->addSubview(label);
    }
    headerView_ = header;
    return headerView_;
}

void MasterViewController::updateSortButton() {
    if (sortButton_) sortButton_->setTitle(sortTitle(FileListModel::sortMode()));
}

// Selection and opening.

void MasterViewController::selectPath(const std::string& path) {
    // Nothing happens in edit mode, because taps there mark rows. Nothing happens for an empty
    // path or a path the model has no row for (-1). Scroll position None only scrolls when the row
    // is off screen.
    auto* t = tableView();
    if (!t || isEditing()) return;
    const int row = path.empty() ? -1 : model_->rowForItemWithPath(path);
    if (row < 0) return;
    t->selectRow(rowPath(row), false, sb::TableViewScrollPosition::None);
    t->scrollToRow(rowPath(row), sb::TableViewScrollPosition::None, false);
}

void MasterViewController::selectCurrentPath() { screen_->select(); }

void MasterViewController::showFile(const std::string& path) {
    // An archive asks whether to extract it; one without a row here is left alone.
    if (!path.empty() && Utils::fileIsZip(path)) {
        if (auto item = screen_->item(model_->rowForItemWithPath(path))) fileOps_->unzip(item);
        return;
    }
    openFile(path);
}

// Order matters: the row is selected before the pane is shown, and setOpenPath runs last, so the
// selection ends up matching the document it reports.
void MasterViewController::openFile(const std::string& path) {
    selectPath(path);
    // In a compact window the pane is pushed on the library stack; in a regular one it
    // stands in the split view's second column already.
    auto* nav = navigationController();
    auto* split = splitViewController();
    // A missing split view counts as compact.
    const bool compact = !split || split->traitCollection().horizontalSizeClass == sb::UserInterfaceSizeClass::Compact;
    // The pane is pushed only while this screen is on top of the stack, so opening a second file
    // while the pane is already pushed does not push it again.
    if (callbacks.onPushDocument && compact && nav && nav->topViewController() == this) callbacks.onPushDocument(*nav);
    setOpenPath(path);
}

// With no documentPath callback this reads as "nothing open".
std::string MasterViewController::openedPath() const { return callbacks.documentPath ? callbacks.documentPath() : ""; }

// A move is reported only with moved set, a non-empty path and an onDocumentMoved callback. Every
// other case goes to onOpenDocument, where an empty path becomes nullopt. Either way the table
// selection is synced afterwards.
void MasterViewController::setOpenPath(const std::string& path, bool moved) {
    if (moved && !path.empty() && callbacks.onDocumentMoved)
        callbacks.onDocumentMoved(path);
    else if (callbacks.onOpenDocument)
        callbacks.onOpenDocument(path.empty() ? std::nullopt : std::optional<std::string>(path));
    screen_->select();
}

// Walks from the library root through each component of the path. Every directory is entered with
// enterFolder, and the walk continues on the screen that call returns; anything else is opened.
// The walk holds only a weak pointer, because it may run later, after a presented screen is
// dismissed.
void MasterViewController::showFileOrFolder(const std::string& path) {
    std::weak_ptr<sb::ViewController> weak = weak_from_this();
    auto walk = [weak, path] {
        auto self = std::dynamic_pointer_cast<MasterViewController>(weak.lock());
        if (!self) return;
        if (auto* nav = self->navigationController()) nav->popToViewController(self.get(), false);
        const std::string root = Utils::documentsURL().string();
        std::string rest = path;
        // The root is stripped only when it ends at a component boundary. For example, with root
        // "/r/Docs", the path "/r/Docs/Songs/a.txt" leaves "/Songs/a.txt", while "/r/Docs2/x"
        // keeps its prefix.
        if (rest.starts_with(root) && (rest.size() == root.size() || rest[root.size()] == '/')) rest.erase(0, root.size());
        if (rest.starts_with('/')) rest.erase(0, 1);
        std::vector<std::string> parts;
        // Splits on '/' and skips empty pieces. For example, "Songs//a.txt/" yields ["Songs",
        // "a.txt"]: the doubled slash and the trailing slash each give an end equal to at, so
        // nothing is pushed for them.
        for (std::size_t at = 0; at <= rest.size();) {
            const std::size_t end = std::min(rest.find('/', at), rest.size());
            if (end > at) parts.push_back(rest.substr(at, end - at));
            at = end + 1;
        }
        // The walk stays below the library root.
        for (const auto& part : parts)
            if (part == "." || part == "..") return;
        // Attributes are read without following links, so a symbolic link to a folder is not
        // entered but opened. A part that does not exist (no attributes) also goes to openFile.
        std::string current = root;
        std::shared_ptr<MasterViewController> screen = self;
        for (const auto& part : parts) {
            current = sb::appendingPathComponent(current, part);
            auto attrs = sb::files::itemAttributes(current, sb::files::Links::noFollow);
            if (attrs && attrs->type == sb::files::ItemType::directory)
                screen = screen->enterFolder(current, false);
            else
                screen->openFile(current);
        }
    };
    // When anything is presented over the root controller, it is dismissed first and the walk runs
    // in the dismissal's completion.
    auto* key = sb::Application::shared().keyWindow();
    auto* top = key ? key->rootViewController() : nullptr;
    if (top && top->presentedViewController())
        top->dismiss(true, walk);
    else
        walk();
}

// On a tablet the row of the open document stays selected; on a phone the tapped row's highlight
// is cleared with animation.
void MasterViewController::restoreSelection() {
    if (isTablet()) {
        selectCurrentPath();
        return;
    }
    if (auto* t = tableView())
        if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, true);
}

// Returns -1 when there is no table or no selected row.
int MasterViewController::selectedRow() const {
    auto* t = tableView();
    if (!t) return -1;
    auto sel = t->indexPathForSelectedRow();
    return sel ? sel->row : -1;
}

// In edit mode a tap toggles the row's mark and never opens anything; items outside the library
// cannot be marked. Outside edit mode a folder is entered and a file goes through showFile.
void MasterViewController::rowTapped(int row) {
    auto it = screen_->item(row);
    if (!it) return;
    if (isEditing()) {
        if (!Utils::pathIsInLibrary(it->path)) return;
        // The action list is created on the first mark.
        if (!actionList_) actionList_.emplace();
        // A rebuild makes new records: the selection is matched by path.
        const bool wasSelected = isSelected(it->path);
        if (wasSelected)
            unselect(it->path);
        else
            actionList_->insert(it);
        if (auto* t = tableView()) {
            // Only this cell is updated, instead of reloading the row, and the table's own
            // selection highlight is cleared because the mark replaces it.
            setChecked(!wasSelected, t->cellForRow(rowPath(row)).get());
            t->deselectRow(rowPath(row), false);
        }
        // Toolbar buttons depend on how many items are marked.
        updateToolbarAnimated(true);
        return;
    }
    if (it->isDirectory())
        enterFolder(it->path, true);
    else
        showFile(it->path);
}

// False when no list exists yet; null entries never match.
bool MasterViewController::isSelected(const std::string& path) const {
    return actionList_ && std::ranges::any_of(*actionList_, [&](const LibraryItemPtr& p) { return p && p->path == path; });
}

void MasterViewController::unselect(const std::string& path) {
    // Null entries are removed along with the matching path.
    if (actionList_) std::erase_if(*actionList_, [&](const LibraryItemPtr& p) { return !p || p->path == path; });
}

// Screen.

LibraryItemPtr MasterViewController::Screen::item(int row) const { return owner_.model_->itemAt(row); }

// Syncs the table's selection with the document the app reports as open. When nothing is open, or
// the open file has no row in this list, any selection is cleared instead.
void MasterViewController::Screen::select() {
    if (!table) return;
    const std::string shown = owner_.openedPath();
    if (shown.empty() || owner_.model_->rowForItemWithPath(shown) < 0) {
        if (auto sel = table->indexPathForSelectedRow()) table->deselectRow(*sel, false);
        return;
    }
    owner_.selectPath(shown);
}

// Called each time the table counts rows, so the footer's count label is refreshed here too. A
// missing list shows as nullopt in the footer and gives zero rows.
int MasterViewController::Screen::numberOfRowsInSection(sb::TableView&, int) {
    auto l = owner_.model_->filelist();
    if (owner_.dirInfoLabel_)
        owner_.dirInfoLabel_->setText(footerText(l ? std::optional<std::size_t>(l->size()) : std::nullopt));
    return l ? static_cast<int>(l->size()) : 0;
}

// Setup that never changes runs only when a fresh cell is made; configureCell runs for every row,
// including reused cells.
std::shared_ptr<sb::TableViewCell> MasterViewController::Screen::cellForRow(sb::TableView& t, sb::IndexPath ip) {
    auto cell = t.dequeueReusableCell("Cell");
    if (!cell) {
        cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, "Cell");
        // The row's look comes from its background view over the table's colour; an unmarked
        // row clears that view, so the cell itself must not paint.
        cell->setBackgroundColor(sb::Color::clear());
        cell->textLabel().setFont(sb::Font::named("Play", 15));
        cell->textLabel().setBackgroundColor(sb::Color::clear());
        cell->textLabel().setAdjustsFontSizeToFitWidth(true);
        if (auto* d = cell->detailTextLabel()) {
            d->setFont(sb::Font::named("Play", 12));
            d->setTextColor(sb::Color::whiteLevel(0.6));
            d->setBackgroundColor(sb::Color::clear());
        }
        auto selected = std::make_shared<sb::View>();
        selected->setBackgroundColor(sb::Color::rgba(0, 0.5, 1.0, 0.4));
        cell->setSelectedBackgroundView(selected);
        auto background = std::make_shared<sb::View>();
        background->setBackgroundColor(sb::Color::whiteLevel(0.25));
        cell->setBackgroundView(background);
        auto mark = std::make_shared<sb::View>(sb::Rect(0, 0, 18, 18));
        mark->setCornerRadius(9);
        mark->setBorder(1, sb::Color::whiteLevel(0.5));
        cell->setEditingAccessoryView(mark);
        // The recognizer holds the owner weakly, so a cell kept by the table does not keep the
        // library screen alive.
        std::weak_ptr<sb::ViewController> weakOwner = owner_.shared_from_this();
        cell->addGestureRecognizer(std::make_shared<sb::LongPressGestureRecognizer>([weakOwner](sb::GestureRecognizer& g) {
            // The cast holds because the pointer was taken from owner_, which is a
            // MasterViewController.
            if (auto o = weakOwner.lock()) static_cast<MasterViewController&>(*o).longPress(g);
        }));
    }
    owner_.configureCell(*cell, ip.row);
    return cell;
}

std::shared_ptr<sb::View> MasterViewController::Screen::viewForHeaderInSection(sb::TableView&, int) {
    return owner_.headerView();
}

sb::TableViewCellEditingStyle MasterViewController::Screen::editingStyleForRow(sb::TableView&, sb::IndexPath ip) {
    // In edit mode rows are marked instead; the link folder and the trash are never swiped away.
    auto it = item(ip.row);
    // Only rows in the library that are not system items, outside edit mode, offer the Delete
    // swipe.
    if (owner_.isEditing() || !it || it->isSys || !Utils::pathIsInLibrary(it->path))
        return sb::TableViewCellEditingStyle::None;
    return sb::TableViewCellEditingStyle::Delete;
}

void MasterViewController::Screen::commitEditingStyle(sb::TableView&, sb::TableViewCellEditingStyle style,
                                                      sb::IndexPath ip) {
    // Only Delete is forwarded; other styles are ignored.
    if (style == sb::TableViewCellEditingStyle::Delete) owner_.commitEditingStyle(ip.row);
}

void MasterViewController::Screen::didSelectRow(sb::TableView&, sb::IndexPath ip) { owner_.rowTapped(ip.row); }

void MasterViewController::Screen::searchBarTextDidBeginEditing(sb::SearchBar& bar) {
    bar.setShowsCancelButton(true, true);
    // An empty field shows an empty result list at once.
    searchBarTextDidChange(bar, bar.text());
}

void MasterViewController::Screen::searchBarTextDidChange(sb::SearchBar&, const std::string& text) {
    // The header is rebuilt with the list: the sort button, or "SEARCH RESULTS".
    owner_.dropHeaderView();
    // Filtering runs on every keystroke; the search button below only hides the keyboard.
    owner_.model_->handleSearch(text);
    // The field and the first results stay in view, wherever the open document's row
    // lies and however far down the longer list was scrolled.
    if (table) table->setContentOffset({0, table->minimumContentOffset().y});
}

// Leaving a non-empty field keeps its results on screen; leaving an empty one returns to the full
// list.
void MasterViewController::Screen::searchBarTextDidEndEditing(sb::SearchBar& bar) {
    if (bar.text().empty()) cancelSearch();
}

void MasterViewController::Screen::searchBarSearchButtonClicked(sb::SearchBar& bar) { bar.resignFirstResponder(); }

void MasterViewController::Screen::searchBarCancelButtonClicked(sb::SearchBar&) { cancelSearch(); }

void MasterViewController::Screen::cancelSearch() {
    if (auto& bar = owner_.searchBar_) {
        bar->setText("");
        bar->setShowsCancelButton(false, true);
        bar->resignFirstResponder();
    }
    // The next header built shows the sort button again.
    owner_.dropHeaderView();
    owner_.model_->cancelSearch();
}

// A reload clears the table's selection, so it is restored from the open document.
void MasterViewController::Screen::reloadData() {
    if (table) table->reloadData();
    select();
}

void MasterViewController::Screen::applyRowUpdates(const std::vector<int>& deletions,
                                                   const std::vector<int>& insertions) {
    if (!table) return;
    // Deletions are old row numbers and insertions are new ones, applied in one batch. The
    // selection is reselected once the batch is done.
    table->beginUpdates();
    table->deleteRows(rowPaths(deletions), sb::TableViewRowAnimation::Fade);
    table->insertRows(rowPaths(insertions), sb::TableViewRowAnimation::Automatic);
    table->endUpdates();
    select();
}

void MasterViewController::Screen::reloadRows(const std::vector<int>& rows, bool animated) {
    if (table)
        table->reloadRows(rowPaths(rows), animated ? sb::TableViewRowAnimation::Fade : sb::TableViewRowAnimation::None);
}

// Only a visible cell is greyed here; off-screen rows pick up their state in configureCell when
// they are shown.
void MasterViewController::Screen::setRowGreyed(int row, bool greyed) {
    if (!table) return;
    if (auto cell = table->cellForRow(rowPath(row))) grey(*cell, greyed);
}

void MasterViewController::Screen::scrollToRow(int row, bool animated) {
    if (table) table->scrollToRow(rowPath(row), sb::TableViewScrollPosition::None, animated);
}

void MasterViewController::Screen::itemDidDisappear(const LibraryItem& item) {
    // The table is being updated: the selection follows when the batch is applied.
    if (owner_.callbacks.onItemGone) owner_.callbacks.onItemGone(item.path);
    if (owner_.isSelected(item.path)) {
        owner_.unselect(item.path);
        owner_.updateToolbarAnimated(true);
    }
}
