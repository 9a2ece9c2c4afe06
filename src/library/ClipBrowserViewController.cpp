/*
 * A table controller that lists the clip store's clips and copies the picked clip's file into its
 * folder. The nested Table is both data source and delegate and reads the controller's clips_,
 * which reload refreshes. A row tap goes to pickClip, which copies the file under a name not yet
 * used, dismisses the browser and then tells the delegate the new path.
 */
#include "library/ClipBrowserViewController.h"

#include <cerrno>
#include <cmath>

#include "controls/Dialogs.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

namespace {
constexpr const char* kCellIdentifier = "ClipCell";
// How many numbered names pickClip tries before giving up: base, then base(1) up to base(99).
constexpr int kCopyAttempts = 100;
}  // namespace

class ClipBrowserViewController::Table : public sb::TableViewDataSource, public sb::TableViewDelegate {
public:
    explicit Table(ClipBrowserViewController& owner) : owner_(owner) {}

    int numberOfRowsInSection(sb::TableView&, int) override { return static_cast<int>(owner_.clips_.size()); }
    std::string titleForFooterInSection(sb::TableView&, int) override {
        return owner_.clips_.empty() ? "No audio has been copied yet." : "";
    }
    void didSelectRow(sb::TableView&, sb::IndexPath ip) override { owner_.pickClip(static_cast<std::size_t>(ip.row)); }

    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& table, sb::IndexPath ip) override {
        auto cell = table.dequeueReusableCell(kCellIdentifier);
        if (!cell) {
            cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, kCellIdentifier);
            cell->setBackgroundColor(sb::Color::whiteLevel(0.25));
            cell->textLabel().setFont(sb::Font::named("Play", 16));
            cell->textLabel().setTextColor(sb::Color::white());
            cell->detailTextLabel()->setFont(sb::Font::named("Play", 12));
            cell->detailTextLabel()->setTextColor(sb::Color::whiteLevel(0.6));
            cell->detailTextLabel()->setBackgroundColor(sb::Color::clear());
        }
        // A row outside clips_ gets the cell as dequeued, with its text unchanged.
        if (ip.row < 0 || ip.row >= static_cast<int>(owner_.clips_.size())) return cell;
        const sb::Clip& clip = owner_.clips_[static_cast<std::size_t>(ip.row)];
        cell->textLabel().setText(clip.name.empty() ? "Untitled" : clip.name);
        cell->detailTextLabel()->setText(formatText(clip.format) + " \u2022 " + sb::formatDate(clip.date));
        return cell;
    }

private:
    ClipBrowserViewController& owner_;
};

ClipBrowserViewController::ClipBrowserViewController(std::string folder) : folder_(std::move(folder)) {
    setTitle("AudioCopy 3");
    setPreferredContentSize({420, 500});
    auto cancel = std::make_shared<sb::BarButtonItem>(sb::BarButtonItem::SystemItem::Cancel);
    cancel->setAction([this](sb::BarButtonItem&) { cancelPress(); });
    navigationItem().setLeftBarButtonItem(cancel);
}

ClipBrowserViewController::~ClipBrowserViewController() = default;

std::string ClipBrowserViewController::formatText(const sb::ClipFormat& format) {
    // Example: 24 bits at 44100.0 Hz with 2 channels gives "24-bit 44100 Hz, stereo"; 6 channels
    // gives "6 ch".
    const std::string channels = format.channels == 1   ? "mono"
                                 : format.channels == 2 ? "stereo"
                                                        : std::to_string(format.channels) + " ch";
    return std::to_string(format.bits) + "-bit " + std::to_string(std::lround(format.sampleRate)) + " Hz, " + channels;
}

void ClipBrowserViewController::reload() {
    auto clips = sb::ClipStore::shared().clips();
    if (!clips) sb::logLine("Could not read the clips: " + clips.error().message);
    // A failed read is logged and shows as an empty list rather than keeping the old clips.
    clips_ = clips ? std::move(*clips) : std::vector<sb::Clip>{};
    if (table_) table_->reloadData();
}

void ClipBrowserViewController::viewDidLoad() {
    sb::View& v = *view();
    v.setBackgroundColor(sb::Color::whiteLevel(0.2));
    // Kept in a member because the table is given it as both data source and delegate.
    tableSource_ = std::make_shared<Table>(*this);
    table_ = std::make_shared<sb::TableView>(v.bounds(), sb::TableViewStyle::Plain);
    table_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    table_->setBackgroundColor(sb::Color::whiteLevel(0.2));
    table_->setIndicatorStyle(sb::ScrollView::IndicatorStyle::White);
    table_->setSeparatorColor(sb::Color::whiteLevel(0.3));
    table_->setRowHeight(56);
    table_->setDataSource(tableSource_);
    table_->setDelegate(tableSource_);
    v.addSubview(table_);
    reload();
}

void ClipBrowserViewController::cancelPress() {
    if (auto* presenter = presentingViewController()) presenter->dismiss(true);
}

void ClipBrowserViewController::pickClip(std::size_t index) {
    if (index >= clips_.size()) return;
    // Copied by value, so the clip stays usable while the browser is dismissed and the delegate is
    // called.
    const sb::Clip clip = clips_[index];
    const std::string ext = sb::pathExtension(clip.path);
    const std::string base = sb::files::cleanName(clip.name).value_or("Untitled");
    // The copy never replaces what the folder holds.
    sb::Status copied = sb::files::createDirectory(folder_);
    std::string target;
    for (int n = 0; copied.ok() && n < kCopyAttempts; ++n) {
        // Example: clip "Take" with path "x.wav" tries "Take.wav", then "Take(1).wav", then
        // "Take(2).wav".
        const std::string name = (n ? base + "(" + std::to_string(n) + ")" : base) + (ext.empty() ? "" : "." + ext);
        target = sb::appendingPathComponent(folder_, name);
        sb::Status st = sb::files::copyItem(clip.path, target);
        // Stops on success or on any error other than an existing target; only EEXIST moves on to
        // the next name.
        if (st || st.error().code != EEXIST) {
            copied = st;
            break;
        }
        // After the last attempt the EEXIST error is kept, so the failure path reports it.
        if (n + 1 == kCopyAttempts) copied = st;
    }
    if (!copied) {
        sb::logLine("Could not copy the clip: " + copied.error().message);
        Utils::showAlert("Sorry", "Could not paste the clip.");
        return;
    }
    // keep holds this controller through the dismissal and the delegate call that uses *this. The
    // delegate is locked before dismissing.
    auto keep = shared_from_this();
    auto delegate = delegate_.lock();
    if (auto* presenter = presentingViewController()) presenter->dismiss(true);
    if (delegate) delegate->clipBrowserDidPasteClip(*this, target, clip.name, clip.metadata);
}
