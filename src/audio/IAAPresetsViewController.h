#pragma once
#include <memory>
#include <string>
#include <vector>

#include "audio/IAASetups.h"
#include "platform/ui/TableViewController.h"

namespace sb {
class ActivityIndicatorView;
}
class AudioEngine;

// The saved set-ups: save the current slots under a name, restore or delete a
// saved set-up, or empty every slot.
class IAAPresetsViewController : public sb::TableViewController {
public:
    IAAPresetsViewController(AudioEngine* engine, sb::TableViewStyle style = sb::TableViewStyle::Plain);
    std::string className() const override { return "IAAPresetsViewController"; }

    // How a saved slot is looked up among the installed components; the shared registry unless set.
    IAASetups::FindRau findRau = IAASetups::findInstalledRau;

    void refreshList();
    sb::Value currentSetup() const;
    void saveSetup(const std::string& name);
    const std::vector<SetupItem>& items() const { return items_; }
    void setItems(std::vector<SetupItem> items) { items_ = std::move(items); }
    sb::ActivityIndicatorView& slotActivity() { return *slotActivity_; }

    void viewDidLoad() override;
    int numberOfSections(sb::TableView& table) override { return 3; }
    int numberOfRowsInSection(sb::TableView& table, int section) override;
    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& table, sb::IndexPath indexPath) override;
    std::string titleForHeaderInSection(sb::TableView& table, int section) override;
    bool canEditRow(sb::TableView& table, sb::IndexPath indexPath) override { return indexPath.section == 1; }
    void commitEditingStyle(sb::TableView& table, sb::TableViewCellEditingStyle style, sb::IndexPath indexPath) override;
    void didSelectRow(sb::TableView& table, sb::IndexPath indexPath) override;

private:
    void askForName();
    void restore(const SetupItem& item);
    void clearSlots();
    void pop();

    AudioEngine* engine_;
    std::shared_ptr<sb::ActivityIndicatorView> slotActivity_;
    std::vector<SetupItem> items_;
};
