/*
 * A table of saved inter-app set-ups in three sections: section 0 holds one "Save current setup"
 * row, section 1 the set-ups read from disk, and section 2 a "Clear" row. items_ is the model for
 * section 1; refreshList rebuilds it from the folder, and deleting a row erases the file first and
 * then the entry. Saving asks for a name in an alert and then reloads the list. Restoring a set-up
 * or clearing the slots changes the engine and then pops this controller off the navigation stack.
 */
#include "audio/IAAPresetsViewController.h"

#include "audio/AudioEngine.h"
#include "audio/PresetCell.h"
#include "audio/RemoteAU.h"
#include "controls/Dialogs.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"

using namespace sb;

// The spinner sits in the left bar slot beside the back button, and the list is loaded here so the
// row counts have data before the view exists.
IAAPresetsViewController::IAAPresetsViewController(AudioEngine* engine, TableViewStyle style)
    : TableViewController(style), engine_(engine) {
    setTitle("IAA Setups");
    slotActivity_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::White);
    navigationItem().setLeftBarButtonItem(std::make_shared<BarButtonItem>(slotActivity_));
    navigationItem().leftItemsSupplementBackButton = true;
    refreshList();
}

// Replaces the whole model with every readable set-up, each slot resolved through findRau; it does
// not reload the table.
void IAAPresetsViewController::refreshList() { items_ = IAASetups::loadAll(findRau); }

// With no engine this gives four null slots, the same shape as a saved set-up with every slot
// empty, so itemForSetup still accepts it.
Value IAAPresetsViewController::currentSetup() const {
    return engine_ ? IAASetups::currentSetup(*engine_) : Value(Value::Array(4, Value(nullptr)));
}

// On failure the alert is shown and the list stays as it was. On success the list is read again so
// the new name appears in its sorted place, and the table is reloaded only once its view exists.
void IAAPresetsViewController::saveSetup(const std::string& name) {
    if (auto s = IAASetups::save(name, currentSetup()); !s) {
        Utils::showAlert("Sorry", "Could not save setup to file");
        return;
    }
    refreshList();
    if (isViewLoaded()) tableView().reloadData();
}

void IAAPresetsViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    navigationItem().setRightBarButtonItem(editButtonItem());
    TableView& table = tableView();
    table.setRowHeight(90);
    table.setSeparatorStyle(TableViewCellSeparatorStyle::None);
    table.setBackgroundColor(Color::whiteLevel(0.2));
    table.setIndicatorStyle(ScrollView::IndicatorStyle::White);
}

int IAAPresetsViewController::numberOfRowsInSection(TableView&, int section) {
    switch (section) {
        // The save row appears only while an engine exists and reports inter-app audio running.
        // Section 2, and any other section, has one row.
        case 0: return engine_ && engine_->iaaRunning() ? 1 : 0;
        case 1: return int(items_.size());
        default: return 1;
    }
}

std::string IAAPresetsViewController::titleForHeaderInSection(TableView&, int section) {
    return section == 1 ? "Inter-App Audio Setups" : "";
}

// For the save row, allowNoneInstalled lets the current slots yield an item even when none is
// filled. If the item still fails, the row keeps its title with no subtitle or image.
std::shared_ptr<TableViewCell> IAAPresetsViewController::cellForRow(TableView& table, IndexPath indexPath) {
    auto cell = table.dequeueReusableCell("IAAPresetCell");
    if (!cell) cell = std::make_shared<PresetCell>("IAAPresetCell");
    std::string title, subtitle;
    Image image;
    TableViewCellAccessoryType accessory = TableViewCellAccessoryType::None;
    if (indexPath.section == 0) {
        auto item = IAASetups::itemForSetup(currentSetup(), "Save current setup", findRau, true);
        title = "Save current setup";
        if (item) {
            subtitle = item->subtitle;
            image = item->image;
        }
        accessory = TableViewCellAccessoryType::DisclosureIndicator;
    } else if (indexPath.section == 1 && std::size_t(indexPath.row) < items_.size()) {
        const SetupItem& item = items_[std::size_t(indexPath.row)];
        title = item.name;
        subtitle = item.subtitle;
        image = item.image;
    } else {
        title = "Clear";
        subtitle = "Empty all slots";
        // Four null entries draw a strip of four empty boxes.
        image = IAASetups::stripImage(std::vector<std::shared_ptr<RemoteAU>>(4));
    }
    cell->textLabel().setText(title);
    cell->detailTextLabel()->setText(subtitle);
    cell->imageView().setImage(image);
    cell->setAccessoryType(accessory);
    return cell;
}

// Only a delete in section 1 with a row in range is acted on. The file is removed first, so a
// failed removal leaves both the model and the row in place, and the model shrinks before
// deleteRows so the counts agree.
void IAAPresetsViewController::commitEditingStyle(TableView& table, TableViewCellEditingStyle style,
                                                  IndexPath indexPath) {
    if (style != TableViewCellEditingStyle::Delete || indexPath.section != 1 ||
        std::size_t(indexPath.row) >= items_.size())
        return;
    if (!IAASetups::remove(items_[std::size_t(indexPath.row)].name)) return;
    items_.erase(items_.begin() + indexPath.row);
    table.deleteRows({indexPath}, TableViewRowAnimation::Fade);
}

void IAAPresetsViewController::didSelectRow(TableView& table, IndexPath indexPath) {
    if (indexPath.section == 0) {
        table.deselectRow(indexPath, true);
        askForName();
    } else if (indexPath.section == 1 && std::size_t(indexPath.row) < items_.size()) {
        restore(items_[std::size_t(indexPath.row)]);
    } else if (indexPath.section == 2) {
        clearSlots();
    }
}

// The field starts with the current UTC date text. The callback holds the controller weakly and
// the alert by raw pointer, so neither is kept alive by the callback. Cancel does nothing, and any
// other button saves under the typed text.
void IAAPresetsViewController::askForName() {
    auto alert = AlertView::create("Save setup", "", nullptr, "Cancel", {"Save"});
    alert->setAlertViewStyle(AlertView::Style::PlainTextInput);
    TextField* field = alert->textFieldAtIndex(0);
    field->setKeyboardAppearance(KeyboardAppearance::Dark);
    field->setClearButtonMode(TextFieldViewMode::Always);
    field->setText(IAASetups::dateDescription());
    std::weak_ptr<IAAPresetsViewController> self =
        std::static_pointer_cast<IAAPresetsViewController>(shared_from_this());
    AlertView* raw = alert.get();
    alert->onWillDismiss = [self, raw](int index) {
        auto me = self.lock();
        if (!me || index == raw->cancelButtonIndex()) return;
        me->saveSetup(raw->textFieldAtIndex(0)->text());
    };
    alert->show();
}

void IAAPresetsViewController::restore(const SetupItem& item) {
    slotActivity_->startAnimating();
    // Running the main loop briefly lets the spinner draw before the restore blocks this thread. A
    // reference into items_ could dangle if the list changes during that time.
    RunLoop::main().runFor(0.1);  // lets the indicator show
    const SetupItem chosen = item;  // the list may be rebuilt meanwhile
    if (engine_) {
        // A nonzero status is passed to the engine to report, and the controller pops either way.
        if (const int status = IAASetups::restore(chosen, *engine_)) engine_->reportIaaError(status);
    }
    slotActivity_->stopAnimating();
    pop();
}

// Without an engine this only pops.
void IAAPresetsViewController::clearSlots() {
    if (engine_) IAASetups::clear(*engine_);
    pop();
}

void IAAPresetsViewController::pop() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}
