/*
 * Feeds a three-section chooser table: the none and file player rows, rows of installed units (a
 * group opens a sub-list), and downloadable items. setRemoteAUs drops empty rows and sorts by
 * sortMode_, and sortPress flips the mode, re-sorts and reloads. cellForRow reuses one cell kind
 * for every section, so it resets per-row state on each call. Download icons are fetched through
 * loadIcon, cached in icons_ and patched into visible cells when they arrive. didSelectRow reports
 * a choice to the delegate, pushes a sub-chooser for a group, or pops and opens a store address.
 */
#include "audio/RAUViewController.h"

#include <algorithm>
#include <regex>

#include "audio/NodeActivity.h"
#include "audio/ResizedImage.h"
#include "platform/foundation/Strings.h"
#include "platform/net/ImageLoader.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"

namespace {

// One reuse identifier serves all three sections, which is why cellForRow resets the cell before
// filling it.
constexpr const char* kCellIdentifier = "RAUCell";

// A group sorts as its first unit.
bool rowBefore(const RAUViewController::Row& a, const RAUViewController::Row& b, std::int32_t mode) {
    const RemoteAU& ua = *a.front();
    const RemoteAU& ub = *b.front();
    if (mode == 1) {
        const double ta = NodeActivity::lastActiveTime(ua), tb = NodeActivity::lastActiveTime(ub);
        if (ta != tb) return ta > tb;
    }
    return sb::naturalCompare(ua.name, ub.name) < 0;
}

// Reads a string entry of a download item. A missing key or a non-string value gives an empty
// string.
std::string text(const NodeListItem& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->second.isString() ? *it->second.stringPtr() : std::string();
}

}  // namespace

// iconHost_ starts at NodeList's maker host and setIconHost can replace it. An empty host turns
// icon loading off in cellForRow.
RAUViewController::RAUViewController(sb::TableViewStyle style)
    : sb::TableViewController(style), iconHost_(NodeList::makerHost()) {
    // The row chosen before stays selected when the chooser shows again.
    setClearsSelectionOnViewWillAppear(false);
}

RAUViewController::~RAUViewController() = default;

void RAUViewController::setRemoteAUs(std::vector<Row> rows) {
    // Empty rows are removed first, so every stored row has a front unit for sorting, titles and
    // selection.
    std::erase_if(rows, [](const Row& r) { return r.empty(); });
    remoteAUs_ = std::move(rows);
    sortRows();
}

void RAUViewController::sortRows() {
    const std::int32_t mode = sortMode_;
    // stable_sort keeps the caller's order among rows that compare equal, such as two units with
    // the same name in mode 0.
    std::stable_sort(remoteAUs_.begin(), remoteAUs_.end(),
                     [mode](const Row& a, const Row& b) { return rowBefore(a, b, mode); });
}

std::string RAUViewController::nameForType(std::uint32_t type) {
    switch (type) {
        case sb::kNodeTypeGenerator: return "Generator";
        case sb::kNodeTypeInstrument: return "Instrument";
        case sb::kNodeTypeMusicEffect: return "Music Effect";
        case sb::kNodeTypeEffect: return "Effect";
        // Any other type code gives an empty subtitle.
        default: return "";
    }
}

std::string RAUViewController::subtitleForUnit(const RemoteAU& rau) {
    if (rau.desc.componentType == sb::kNodeTypeInstrument) return "Instrument (silent without MIDI)";
    return nameForType(rau.desc.componentType);
}

std::vector<std::string> RAUViewController::wordComponentsOfString(const std::string& s) {
    // Compiled once. The first alternative is greedy and runs from the first '(' to the last ')',
    // so 'Synth (A) (B)' splits into 'Synth' and '(A) (B)'.
    static const std::regex words(R"(\(.+\)|[^\s]+)");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), words); it != std::sregex_iterator(); ++it) {
        out.push_back(it->str());
    }
    return out;
}

std::string RAUViewController::commonPrefixForRAUs(const Row& group) {
    if (group.empty()) return "";
    // Word-wise pass: common keeps the leading words that all names share. For example, 'Synth Pro
    // (L)' and 'Synth Pro (R)' stop at n = 2, and the title is 'Synth Pro'.
    std::vector<std::string> common = wordComponentsOfString(group.front()->name);
    for (std::size_t i = 1; i < group.size(); ++i) {
        const auto words = wordComponentsOfString(group[i]->name);
        // A shorter name that agrees with all its words cuts the common words to its own.
        std::size_t n = 0;
        while (n < common.size() && n < words.size() && common[n] == words[n]) ++n;
        common.resize(n);
    }
    if (!common.empty()) {
        std::string title = common.front();
        for (std::size_t i = 1; i < common.size(); ++i) title += " " + common[i];
        return title;
    }
    // No first word is shared, so the longest common character prefix is used instead, e.g.
    // 'SynthA' and 'SynthB' give 'Synth'.
    std::string prefix = group.front()->name;
    for (std::size_t i = 1; i < group.size(); ++i) {
        const std::string& name = group[i]->name;
        std::size_t n = 0;
        while (n < prefix.size() && n < name.size() && prefix[n] == name[n]) ++n;
        prefix.resize(n);
    }
    // Never end inside a UTF-8 sequence.
    while (!prefix.empty() && (static_cast<unsigned char>(prefix.back()) & 0xC0) == 0x80) prefix.pop_back();
    // Once continuation bytes (10xxxxxx) are dropped, a trailing lead byte (11xxxxxx) would begin
    // a cut sequence, so it is dropped too. An ASCII last byte is kept.
    if (!prefix.empty() && (static_cast<unsigned char>(prefix.back()) & 0xC0) == 0xC0) prefix.pop_back();
    // When nothing is shared at all, the first name is the title.
    return prefix.empty() ? group.front()->name : prefix;
}

void RAUViewController::sortPress() {
    // Flips between the two modes. The table is reloaded because re-sorting moved the rows under
    // their index paths.
    sortMode_ = sortMode_ == 0 ? 1 : 0;
    if (sortButton_) sortButton_->setTitle(sortMode_ == 1 ? "◷" : "A-Z");
    sortRows();
    tableView().reloadData();
}

void RAUViewController::viewDidLoad() {
    sb::TableViewController::viewDidLoad();
    if (!disableSort_) {
        // The button owns its action, so the action captures the controller weakly and does
        // nothing once the controller is gone.
        std::weak_ptr<sb::ViewController> weak = weak_from_this();
        sortButton_ = std::make_shared<sb::BarButtonItem>("A-Z", sb::BarButtonItem::Style::Plain, [weak](sb::BarButtonItem&) {
            if (auto self = weak.lock()) static_cast<RAUViewController&>(*self).sortPress();
        });
        navigationItem().setRightBarButtonItem(sortButton_);
    }
    sb::TableView& table = tableView();
    table.setRowHeight(50);
    table.setSeparatorColor(sb::Color::whiteLevel(0.15));
    table.setBackgroundColor(sb::Color::whiteLevel(0.2));
    table.setIndicatorStyle(sb::ScrollView::IndicatorStyle::White);
}

int RAUViewController::numberOfRowsInSection(sb::TableView&, int section) {
    switch (section) {
        // Row 0 is the none row and row 1 the file player. With includeFakePlayer_ both show;
        // otherwise the none row shows only when a none image was set.
        case 0: return includeFakePlayer_ ? 2 : (noneImage_ ? 1 : 0);
        case 1: return static_cast<int>(remoteAUs_.size());
        case 2: return static_cast<int>(downloadableItems_.size());
        default: return 0;
    }
}

std::string RAUViewController::titleForHeaderInSection(sb::TableView&, int section) {
    if (section == 1) return iaaHeaderTitle_;
    // The downloads header shows only when there is something to download.
    if (section == 2 && !downloadableItems_.empty()) return "Available for download";
    return "";
}

std::string RAUViewController::titleForFooterInSection(sb::TableView&, int section) {
    // While filling, the loading note takes precedence over the empty note.
    if (section == 1 && filling_) return "LOADING...";
    if (section == 1 && remoteAUs_.empty()) return "No compatible apps installed.";
    return "";
}

std::shared_ptr<sb::TableViewCell> RAUViewController::cellForRow(sb::TableView& table, sb::IndexPath ip) {
    auto cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) {
        cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, kCellIdentifier);
        cell->textLabel().setFont(sb::Font::named("Play", 18));
        cell->textLabel().setTextColor(sb::Color::white());
        cell->textLabel().setAdjustsFontSizeToFitWidth(true);
        cell->textLabel().setBackgroundColor(sb::Color::clear());
        sb::Label* sub = cell->detailTextLabel();
        sub->setFont(sb::Font::named("Play", 12));
        sub->setTextColor(sb::Color::whiteLevel(0.6));
        sub->setBackgroundColor(sb::Color::clear());
        cell->setBackgroundColor(sb::Color::whiteLevel(0.25));
        auto selected = std::make_shared<sb::View>();
        selected->setBackgroundColor(sb::Color::rgba(0, 0.5, 1.0, 0.4));
        cell->setSelectedBackgroundView(selected);
        cell->imageView().layer().cornerRadius = 9;
        cell->imageView().setClipsToBounds(true);
    }
    // A reused cell may carry another section's state (the disclosure arrow, ScaleToFill, or the
    // clear background of section 0), so this state is reset on every call.
    cell->setAlpha(1);
    cell->setUserInteractionEnabled(true);
    cell->setAccessoryType(sb::TableViewCellAccessoryType::None);
    sb::ImageView& image = cell->imageView();
    image.setContentMode(sb::ContentMode::Center);
    image.setBackgroundColor(sb::Color::whiteLevel(0.15));
    sb::Label& title = cell->textLabel();
    sb::Label& subtitle = *cell->detailTextLabel();

    if (ip.section == 0) {
        image.setBackgroundColor(sb::Color::clear());
        if (ip.row == 0) {
            title.setText(noneTitle_);
            image.setImage(noneImage_);
            subtitle.setText(noneSubTitle_);
        } else {
            const auto& player = RemoteAU::filePlayerEntry();
            title.setText(player->name);
            image.setImage(player->image());
            subtitle.setText("Process current audio file");
        }
    } else if (ip.section == 1) {
        // The section's row count comes from remoteAUs_.size(), and at() throws for an index
        // outside it.
        const Row& row = remoteAUs_.at(static_cast<std::size_t>(ip.row));
        if (row.size() == 1) {
            title.setText(row.front()->name);
            image.setImage(row.front()->image());
            subtitle.setText(subtitleForUnit(*row.front()));
        } else {
            // A group row opens a sub-list, so it gets the disclosure arrow and the shared title.
            cell->setAccessoryType(sb::TableViewCellAccessoryType::DisclosureIndicator);
            title.setText(commonPrefixForRAUs(row));
            image.setImage(row.front()->image());
            subtitle.setText("Multiple ports");
        }
    } else {
        const NodeListItem& item = downloadableItems_.at(static_cast<std::size_t>(ip.row));
        title.setText(text(item, "name"));
        image.setContentMode(sb::ContentMode::ScaleToFill);
        const std::string icon = text(item, "icon");
        // A cached icon shows at once. Otherwise a placeholder shows and loadIcon is asked for the
        // icon.
        auto known = icons_.find(icon);
        image.setImage(known != icons_.end() ? known->second : sb::Image::named("iaa_empty"));
        if (!icon.empty() && !iconHost_.empty()) loadIcon(icon);
        subtitle.setText(nameForType(FourCharCodeFromString(text(item, "type"))));
    }
    return cell;
}

void RAUViewController::loadIcon(const std::string& icon) {
    // Entries in iconLoads_ are not removed here, so each icon address is requested at most once
    // per controller, whether the load is running, done or failed.
    if (iconLoads_.contains(icon)) return;
    std::weak_ptr<sb::ViewController> weak = weak_from_this();
    // The loader's handle is kept in iconLoads_ for as long as the controller lives.
    iconLoads_[icon] = sb::ImageLoader::shared().load(
        NodeList::iconURL(iconHost_, icon), [weak, icon](const std::filesystem::path& file) {
            // The callback can run after the chooser is gone, and the weak pointer then turns it
            // into a no-op.
            auto self = std::static_pointer_cast<RAUViewController>(weak.lock());
            if (!self) return;
            auto loaded = sb::Image::loadPng(file);
            if (!loaded) return;
            // The icon is cached at 40×40 even when the view is not loaded, so later cellForRow
            // calls show it.
            self->icons_[icon] = ResizedImage(*loaded, 40, 40);
            if (!self->isViewLoaded()) return;
            sb::TableView& table = self->tableView();
            // Every visible download row with this icon address gets the image. Rows off screen
            // have no cell and pick the image up from icons_ when next shown.
            for (std::size_t i = 0; i < self->downloadableItems_.size(); ++i) {
                if (text(self->downloadableItems_[i], "icon") != icon) continue;
                if (auto cell = table.cellForRow({2, static_cast<int>(i)})) cell->imageView().setImage(self->icons_[icon]);
            }
        });
}

void RAUViewController::didSelectRow(sb::TableView& table, sb::IndexPath ip) {
    if (ip.section == 0) {
        // Row 0 reports null (nothing in the slot) and row 1 reports the file player entry.
        if (auto d = delegate()) d->rauViewControllerSelectedRAU(*this, ip.row == 0 ? nullptr : RemoteAU::filePlayerEntry());
    } else if (ip.section == 1) {
        const Row& row = remoteAUs_.at(static_cast<std::size_t>(ip.row));
        if (row.size() == 1) {
            if (auto d = delegate()) d->rauViewControllerSelectedRAU(*this, row.front());
            return;
        }
        // A group becomes a sub-chooser with one single-unit row per member, and it inherits the
        // delegate, current unit and icon host. disableSort only hides the sort button;
        // setRemoteAUs still orders the members by name.
        table.deselectRow(ip, true);
        auto sub = std::make_shared<RAUViewController>(sb::TableViewStyle::Grouped);
        sub->setDisableSort(true);
        std::vector<Row> units;
        for (const auto& rau : row) units.push_back({rau});
        sub->setRemoteAUs(std::move(units));
        sub->setTitle(commonPrefixForRAUs(row));
        sub->setDelegate(delegate_);
        sub->setCurrentRAU(currentRAU_);
        sub->setIaaHeaderTitle("MULTIPLE PORTS");
        sub->setIconHost(iconHost_);
        if (auto* nav = navigationController()) nav->pushViewController(sub, true);
    } else {
        const std::string url = text(downloadableItems_.at(static_cast<std::size_t>(ip.row)), "url");
        // Keep this chooser alive until the store page is asked for.
        auto self = shared_from_this();
        if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
        if (url.rfind("https://", 0) == 0) sb::Application::shared().openURL(url);
    }
}
