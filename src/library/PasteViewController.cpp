/*
 * Shows a two-row table of paste sources. Row 0 is the general pasteboard's current record and row
 * 1 is a fixed second source. The private Table class is both data source and delegate. It reads
 * the owner's pasteFromList_ and reports each tap to the weakly held delegate. viewDidLoad reads
 * the clipboard into pasteFromList_ before building the table. Deleting row 0 empties the system
 * clipboard, reads it again and reloads section 0. Cancel asks the presenting controller to
 * dismiss.
 */
#include "library/PasteViewController.h"

#include "controls/ImageTint.h"
#include "platform/clipboard/SystemClipboard.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Image.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

namespace {
constexpr const char* kCellIdentifier = "MyCell";
}  // namespace

// Draws and handles the rows for its owner; all the data it shows comes from the owner's
// pasteFromList_.
class PasteViewController::Table : public sb::TableViewDataSource, public sb::TableViewDelegate {
public:
    explicit Table(PasteViewController& owner) : owner_(owner) {}

    // Always two rows, however many records the list holds.
    int numberOfRowsInSection(sb::TableView&, int) override { return 2; }
    // Only the pasteboard row can be swiped to delete.
    bool canEditRow(sb::TableView&, sb::IndexPath ip) override { return ip.row == 0; }
    void commitEditingStyle(sb::TableView&, sb::TableViewCellEditingStyle style, sb::IndexPath ip) override {
        if (style == sb::TableViewCellEditingStyle::Delete && ip.row == 0) owner_.deletePasteboardRow();
    }
    void didSelectRow(sb::TableView&, sb::IndexPath ip) override {
        std::optional<PasteListRecord> item;
        // Row 1, or an empty list, sends std::nullopt, which the delegate reads as "no record".
        if (ip.row == 0 && !owner_.pasteFromList_.empty()) item = owner_.pasteFromList_.front();
        // With no live delegate, a tap is ignored.
        if (auto d = owner_.delegate_.lock()) d->pasteViewDidSelectItem(owner_, item);
    }

    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& table, sb::IndexPath ip) override {
        auto cell = table.dequeueReusableCell(kCellIdentifier);
        if (!cell) {
            cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, kCellIdentifier);
            cell->setBackgroundColor(sb::Color::clear());
            cell->textLabel().setFont(sb::Font::named("Play", 18));
            cell->textLabel().setTextColor(sb::Color::black());
            cell->textLabel().setHighlightedTextColor(sb::Color::rgba(0, 0, 1, 1));
            cell->textLabel().setAdjustsFontSizeToFitWidth(true);
            sb::Label* sub = cell->detailTextLabel();
            sub->setFont(sb::Font::named("Play", 13));
            sub->setTextColor(sb::Color::whiteLevel(0.3));
            sub->setBackgroundColor(sb::Color::clear());
        }
        if (ip.row == 0) {
            // An empty list shows a default-constructed record instead of failing.
            const PasteListRecord record = owner_.pasteFromList_.empty() ? PasteListRecord{} : owner_.pasteFromList_.front();
            cell->textLabel().setText(record.copyname);
            cell->detailTextLabel()->setText(AudioPasteboard::subtitle(record));
            // Reused cells may come from row 1, so the accessory and image are set on every call,
            // not only at creation.
            cell->setAccessoryType(sb::TableViewCellAccessoryType::None);
            cell->imageView().setImage(
                tintedImageUsingColor(sb::Image::named("paste"), sb::Color::whiteLevel(0.3), sb::Size(30, 30)));
        } else {
            cell->textLabel().setText("AudioCopy 3");
            cell->detailTextLabel()->setText("Retronyms pasteboard");
            cell->setAccessoryType(sb::TableViewCellAccessoryType::DisclosureIndicator);
            cell->imageView().setImage(sb::Image::named("app-icon-ac"));
        }
        return cell;
    }

private:
    // A reference to the controller that holds this Table in tableSource_.
    PasteViewController& owner_;
};

PasteViewController::PasteViewController() {
    // 120 tall fits the two rows at the 60 row height set in viewDidLoad.
    setPreferredContentSize({260, 120});
    setTitle("Paste audio");
    auto cancel = std::make_shared<sb::BarButtonItem>(sb::BarButtonItem::SystemItem::Cancel);
    // Cancel only asks the presenter to dismiss; no delegate call is made.
    cancel->setAction([this](sb::BarButtonItem&) { cancelPress(); });
    navigationItem().setLeftBarButtonItem(cancel);
}

PasteViewController::~PasteViewController() = default;

void PasteViewController::cancelPress() {
    if (auto* presenter = presentingViewController()) presenter->dismiss(true);
}

void PasteViewController::createPasteFromList() {
    // Replaces the list with exactly one record read from the clipboard now.
    pasteFromList_ = {AudioPasteboard::record(sb::SystemClipboard::shared())};
}

void PasteViewController::deletePasteboardRow() {
    // A failure is only logged; the list is still read again, so the row shows what the clipboard
    // really holds.
    if (sb::Status st = sb::SystemClipboard::shared().clearContents(); !st)
        sb::logLine("Could not empty the pasteboard: " + st.error().message);
    createPasteFromList();
    // Before viewDidLoad there is no table, so only the data is refreshed.
    if (table_) table_->reloadSections({0}, sb::TableViewRowAnimation::Automatic);
}

void PasteViewController::viewDidLoad() {
    sb::View& v = *view();
    v.setBackgroundColor(sb::Color::whiteLevel(0.9));
    // The list is filled before the table exists, so the first layout already shows the
    // clipboard's record.
    createPasteFromList();
    // The controller keeps this object in tableSource_ and passes the same pointer to the table as
    // both its data source and its delegate.
    tableSource_ = std::make_shared<Table>(*this);
    table_ = std::make_shared<sb::TableView>(v.bounds(), sb::TableViewStyle::Plain);
    table_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    table_->setBackgroundColor(sb::Color::whiteLevel(0.9));
    table_->setIndicatorStyle(sb::ScrollView::IndicatorStyle::White);
    table_->setSeparatorColor(sb::Color::whiteLevel(0.5));
    table_->setRowHeight(60);
    table_->setDataSource(tableSource_);
    table_->setDelegate(tableSource_);
    v.addSubview(table_);
}
