#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/NodeList.h"
#include "audio/RemoteAU.h"
#include "platform/graphics/Image.h"
#include "platform/ui/TableViewController.h"

class RAUViewController;

class RAUViewControllerDelegate {
public:
    virtual ~RAUViewControllerDelegate() = default;
    // The chosen unit: null for the "none" row, or the file player entry. The
    // chooser does not close itself; the delegate does.
    virtual void rauViewControllerSelectedRAU(RAUViewController& chooser, std::shared_ptr<RemoteAU> rau) = 0;
};

// The table on which the user picks what goes into one slot: nothing (or the
// hardware input), the file player, an installed node (several nodes of one
// application as one row opening a sub-list), or the store page of a node the
// maker offers. Sections: 0 the none and file player rows, 1 the units, 2 the
// downloads.
class RAUViewController : public sb::TableViewController {
public:
    using Row = RemoteAU::Row;

    explicit RAUViewController(sb::TableViewStyle style = sb::TableViewStyle::Grouped);
    ~RAUViewController() override;
    std::string className() const override { return "RAUViewController"; }

    // Rows of the units section: a single unit, or a group of two or more;
    // stored sorted by the sort mode.
    const std::vector<Row>& remoteAUs() const { return remoteAUs_; }
    void setRemoteAUs(std::vector<Row> rows);
    const std::vector<NodeListItem>& downloadableItems() const { return downloadableItems_; }
    void setDownloadableItems(std::vector<NodeListItem> items) { downloadableItems_ = std::move(items); }
    // The installed units are still being looked up: the units section says so.
    bool filling() const { return filling_; }
    void setFilling(bool filling) { filling_ = filling; }
    const std::shared_ptr<RemoteAU>& currentRAU() const { return currentRAU_; }
    void setCurrentRAU(std::shared_ptr<RemoteAU> rau) { currentRAU_ = std::move(rau); }
    const std::string& noneTitle() const { return noneTitle_; }
    void setNoneTitle(std::string t) { noneTitle_ = std::move(t); }
    const std::string& noneSubTitle() const { return noneSubTitle_; }
    void setNoneSubTitle(std::string t) { noneSubTitle_ = std::move(t); }
    const std::string& iaaHeaderTitle() const { return iaaHeaderTitle_; }
    void setIaaHeaderTitle(std::string t) { iaaHeaderTitle_ = std::move(t); }
    const sb::Image& noneImage() const { return noneImage_; }
    void setNoneImage(sb::Image image) { noneImage_ = std::move(image); }
    std::shared_ptr<RAUViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RAUViewControllerDelegate> d) { delegate_ = std::move(d); }
    bool includeFakePlayer() const { return includeFakePlayer_; }
    void setIncludeFakePlayer(bool include) { includeFakePlayer_ = include; }
    bool disableSort() const { return disableSort_; }
    void setDisableSort(bool disable) { disableSort_ = disable; }
    // 0: by name; 1: most recently used first.
    std::int32_t sortMode() const { return sortMode_; }
    // The maker's host the download icons come from ("https://name").
    void setIconHost(std::string host) { iconHost_ = std::move(host); }

    // 'aurg' "Generator", 'auri' "Instrument", 'aurm' "Music Effect", 'aurx' "Effect", else "".
    static std::string nameForType(std::uint32_t type);
    // Parenthesised runs and runs of non-blank characters, in order.
    static std::vector<std::string> wordComponentsOfString(const std::string& s);
    // The title of a group row: the words its names share, else their common
    // character prefix, else the first name.
    static std::string commonPrefixForRAUs(const Row& group);
    // The subtitle of a unit row. Instruments get no MIDI here, so their rows say so.
    static std::string subtitleForUnit(const RemoteAU& rau);

    // Switches between name order ("A-Z") and last use ("◷").
    void sortPress();
    sb::BarButtonItem* sortButton() const { return sortButton_.get(); }

    void viewDidLoad() override;

    int numberOfSections(sb::TableView& table) override { return 3; }
    int numberOfRowsInSection(sb::TableView& table, int section) override;
    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& table, sb::IndexPath indexPath) override;
    std::string titleForHeaderInSection(sb::TableView& table, int section) override;
    std::string titleForFooterInSection(sb::TableView& table, int section) override;
    void didSelectRow(sb::TableView& table, sb::IndexPath indexPath) override;

private:
    void sortRows();
    void loadIcon(const std::string& icon);

    std::vector<Row> remoteAUs_;
    std::vector<NodeListItem> downloadableItems_;
    std::shared_ptr<RemoteAU> currentRAU_;
    std::string noneTitle_, noneSubTitle_, iaaHeaderTitle_;
    sb::Image noneImage_;
    std::weak_ptr<RAUViewControllerDelegate> delegate_;
    bool includeFakePlayer_ = false;
    bool disableSort_ = false;
    bool filling_ = false;
    std::int32_t sortMode_ = 0;
    std::string iconHost_;
    std::shared_ptr<sb::BarButtonItem> sortButton_;
    // Download icons by their relative address, and the loads under way.
    std::map<std::string, sb::Image> icons_;
    std::map<std::string, std::shared_ptr<void>> iconLoads_;
};
