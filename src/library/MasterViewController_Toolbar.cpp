// The library screen's toolbar sets, edit mode and its edit button.
#include <cmath>

#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "library/MasterViewController.h"
#include "library/MasterViewControllerScreen.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Toolbar.h"

double MasterViewController::toolbarButtonWidth(double toolbarWidth) {
    return toolbarWidth < 322 ? std::round(toolbarWidth / 7) : 46;
}

std::shared_ptr<ToggleButton> MasterViewController::makeToolButton(const std::string& image, const sb::Color& off,
                                                                   const std::string& help) {
    auto b = std::make_shared<ToggleButton>(sb::Rect(0, 0, 46, 42));
    b->setOffColor(off);
    if (!image.empty()) b->setImage(sb::Image::named(image));
    Utils::addHelpBubble(help, *b);
    return b;
}

void MasterViewController::makeToolbar() {
    const sb::Rect b = view()->bounds();
    toolBar_ = std::make_shared<sb::Toolbar>(sb::Rect(0, b.height() - 60, b.width(), 60));
    toolBar_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleTopMargin);
    toolBar_->setBarStyle(sb::BarStyle::Black);
    toolBar_->setTranslucent(false);
    toolBar_->setBarTintColor(sb::Color::whiteLevel(0.1));
    view()->addSubview(toolBar_);

    auto item = [](std::shared_ptr<sb::View> v) {
        auto i = std::make_shared<sb::BarButtonItem>();
        i->setCustomView(std::move(v));
        return i;
    };
    auto fixed = [] { return sb::BarButtonItem::fixedSpace(8); };
    auto flexible = [] { return sb::BarButtonItem::flexibleSpace(); };
    auto rgb = [](double r, double g, double bl) { return sb::Color::rgba(r, g, bl, 1); };

    // The actions of the other buttons come with the recording, paste, import, item
    // action and cloud screens; until then those buttons do nothing.
    recButton_ = makeToolButton("rec", rgb(0.5, 0.2, 0.2), "Record external input");
    recButton_->setTitleColor(sb::Color::white());
    auto paste = makeToolButton("paste", rgb(0.2, 0.4, 0.3), "AudioPaste");
    wifiDriveButton_ = makeToolButton("world", rgb(0.2, 0.3, 0.5), "Web browser and WiFi drive");
    wifiDriveButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { worldPress(); });
    auto import = makeToolButton("import", rgb(0.6, 0.5, 0.2), "Import sounds");
    auto add = makeToolButton("add_folder", rgb(0.3, 0.3, 0.3), "Add folder");
    add->addAction(sb::ControlEventTouchUpInside, [this, b = add.get()](sb::Control&) { addFolderPress(*b); });
    normalButtonItems_ = {item(recButton_), fixed(), item(paste), fixed(), item(wifiDriveButton_), fixed(),
                          item(import),     flexible(), item(add)};

    auto trash = makeToolButton("trash", rgb(0.5, 0.2, 0.2), "Delete selected items");
    trash->addAction(sb::ControlEventTouchUpInside, [this, b = trash.get()](sb::Control&) { deleteManyPress(*b); });
    auto move = makeToolButton("move", rgb(0.2, 0.4, 0.3), "Move selected items");
    move->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { moveAction(nullptr); });
    auto cloud = makeToolButton("dropbox_dn", rgb(0.2, 0.3, 0.5), "Export to Dropbox");
    auto copy = makeToolButton("copy_small", rgb(0.6, 0.5, 0.2), "Bulk AudioCopy");
    auto all = makeToolButton("", rgb(0.3, 0.3, 0.3), "Select all");
    all->setTitle("ALL");
    all->setTitleColor(sb::Color::white());
    all->addAction(sb::ControlEventTouchUpInside, [this, b = all.get()](sb::Control&) { selectAllAction(*b); });
    actionButtonItems_ = {item(trash), fixed(), item(move), fixed(), item(cloud), fixed(),
                          item(copy),  flexible(), item(all)};

    auto hint = std::make_shared<sb::Label>(sb::Rect(0, 0, 150, 42));
    hint->setBackgroundColor(sb::Color::clear());
    hint->setFont(sb::Font::named("Play", 14));
    hint->setTextColor(sb::Color::white());
    hint->setNumberOfLines(0);
    hint->setText("Select files & folders\nto move or delete.");
    // The hint set's select-all button is a second one: a view lives in one bar item.
    auto all2 = makeToolButton("", rgb(0.3, 0.3, 0.3), "Select all");
    all2->setTitle("ALL");
    all2->setTitleColor(sb::Color::white());
    all2->addAction(sb::ControlEventTouchUpInside, [this, b = all2.get()](sb::Control&) { selectAllAction(*b); });
    actionButtonItems2_ = {item(hint), flexible(), item(all2)};
}

sb::BarButtonItems MasterViewController::itemsForSet(ToolbarSet set) const {
    switch (set) {
        case ToolbarSet::Action: return actionButtonItems_;
        case ToolbarSet::Hint: return actionButtonItems2_;
        case ToolbarSet::Normal: break;
    }
    return normalButtonItems_;
}

void MasterViewController::updateToolbarAnimated(bool animated) {
    if (!toolBar_) return;
    toolbarSet_ = !isEditing()                          ? ToolbarSet::Normal
                  : actionList_ && !actionList_->empty() ? ToolbarSet::Action
                                                         : ToolbarSet::Hint;
    auto items = itemsForSet(toolbarSet_);
    const double width = toolbarButtonWidth(toolBar_->bounds().width());
    for (auto& i : items)
        if (dynamic_cast<ToggleButton*>(i->customView().get())) i->setWidth(width);
    toolBar_->setItems(std::move(items), animated);
}

void MasterViewController::toggleEditState() { setEditing(!isEditing(), true); }

void MasterViewController::updateEditButton() {
    if (!editButton_) {
        editButton_ = std::make_shared<sb::Button>(sb::Rect(0, 0, 32, 32));
        editButton_->setImage(sb::Image::named("check_box"));
        editButton_->setCornerRadius(3);
        editButton_->setAccessibilityLabel("Edit");
        editButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { toggleEditState(); });
        auto i = std::make_shared<sb::BarButtonItem>();
        i->setCustomView(editButton_);
        navigationItem().setRightBarButtonItem(i);
    }
    editButton_->setBackgroundColor(isEditing() ? sb::Color::rgba(0.2, 0.3, 0.6, 1) : sb::Color::whiteLevel(0.15, 0));
}

void MasterViewController::setEditing(bool editing, bool animated) {
    auto* t = tableView();
    if (t && t->isEditing() == editing) return;
    sb::ViewController::setEditing(editing, animated);
    if (t) {
        t->setEditing(editing, animated);
        for (auto& cell : t->visibleCells()) setChecked(false, cell.get());
    }
    if (editing)
        actionList_.emplace();
    else
        actionList_.reset();
    updateToolbarAnimated(true);
    updateEditButton();
}

void MasterViewController::setChecked(bool checked, sb::TableViewCell* cell) {
    if (!cell) return;
    if (auto& mark = cell->editingAccessoryView()) {
        mark->setBackgroundColor(checked ? sb::Color::rgba(0, 0.4, 0.8, 1) : sb::Color::clear());
        mark->setBorder(checked ? 0 : 1, sb::Color::whiteLevel(0.5));
    }
    if (auto& bg = cell->backgroundView()) bg->setBackgroundColor(checked ? sb::Color::whiteLevel(1, 0.1) : sb::Color::clear());
}
