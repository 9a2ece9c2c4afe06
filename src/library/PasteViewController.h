#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/AudioPasteboard.h"
#include "platform/ui/ViewController.h"

namespace sb {
class TableView;
}  // namespace sb
class PasteViewController;

// Told which row of the paste list was chosen: the general pasteboard's record, or
// none for the AudioCopy 3 row.
class PasteViewDelegate {
public:
    virtual ~PasteViewDelegate() = default;
    virtual void pasteViewDidSelectItem(PasteViewController& list, const std::optional<PasteListRecord>& item) = 0;
};

// "Paste audio": the sources a paste can come from. Row 0 is the general pasteboard
// (what it holds and how much; a swipe empties it), row 1 is AudioCopy 3.
class PasteViewController : public sb::ViewController {
public:
    PasteViewController();
    ~PasteViewController() override;
    std::string className() const override { return "PasteViewController"; }

    void viewDidLoad() override;
    void cancelPress();
    // The one record for the general pasteboard as it is now.
    void createPasteFromList();
    // Row 0's delete: empties the pasteboard for every application and reads it again.
    void deletePasteboardRow();

    const std::vector<PasteListRecord>& pasteFromList() const { return pasteFromList_; }
    void setPasteFromList(std::vector<PasteListRecord> list) { pasteFromList_ = std::move(list); }
    PasteViewDelegate* delegate() const { return delegate_.lock().get(); }
    void setDelegate(const std::shared_ptr<PasteViewDelegate>& d) { delegate_ = d; }
    sb::TableView* table() const { return table_.get(); }

private:
    class Table;
    std::vector<PasteListRecord> pasteFromList_;
    std::weak_ptr<PasteViewDelegate> delegate_;
    std::shared_ptr<Table> tableSource_;
    std::shared_ptr<sb::TableView> table_;
};
