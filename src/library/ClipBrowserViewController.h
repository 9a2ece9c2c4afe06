#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clipboard/ClipStore.h"
#include "platform/ui/ViewController.h"

namespace sb {
class TableView;
}  // namespace sb
class ClipBrowserViewController;

// Told about the clip the user picked, once its file has been copied into the browser's folder.
class ClipBrowserDelegate {
public:
    virtual ~ClipBrowserDelegate() = default;
    virtual void clipBrowserDidPasteClip(ClipBrowserViewController& browser, const std::string& path,
                                         const std::string& itemName, const nlohmann::json& metadata) = 0;
};

// The AudioCopy 3 paste browser: the clips of the clip store, newest first. Picking one
// copies its file into the folder the browser was made for, closes the browser and
// reports the copy; Cancel only closes it.
class ClipBrowserViewController : public sb::ViewController {
public:
    explicit ClipBrowserViewController(std::string folder);
    ~ClipBrowserViewController() override;
    std::string className() const override { return "ClipBrowserViewController"; }

    void viewDidLoad() override;
    void setDelegate(const std::shared_ptr<ClipBrowserDelegate>& d) { delegate_ = d; }
    const std::string& folder() const { return folder_; }
    const std::vector<sb::Clip>& clips() const { return clips_; }
    sb::TableView* table() const { return table_.get(); }

    // Reads the store again.
    void reload();
    // Copies the clip into the folder and reports it.
    void pickClip(std::size_t index);
    void cancelPress();
    // "<n>-bit <rate> Hz, <mono|stereo|n ch>"
    static std::string formatText(const sb::ClipFormat& format);

private:
    class Table;
    std::string folder_;
    std::vector<sb::Clip> clips_;
    std::weak_ptr<ClipBrowserDelegate> delegate_;
    std::shared_ptr<Table> tableSource_;
    std::shared_ptr<sb::TableView> table_;
};
