/*
 * Builds the library screen's bottom toolbar and three prebuilt sets of bar items: normal, actions
 * for a selection, and a hint for edit mode with nothing selected. Each button is a 46 by 42
 * ToggleButton with an off color, an optional image and a help bubble; its tap handler calls the
 * matching entry of Actions. update picks the set for the editing and selection state, resizes the
 * buttons for the bar's current width, and swaps the bar's items.
 */
#include "library/LibraryToolbar.h"

#include <cmath>

#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Toolbar.h"

namespace {

// An empty image name leaves the button without an image, for the title-only "ALL" buttons.
std::shared_ptr<ToggleButton> makeToolButton(const std::string& image, const sb::Color& off, const std::string& help) {
    auto b = std::make_shared<ToggleButton>(sb::Rect(0, 0, 46, 42));
    b->setOffColor(off);
    if (!image.empty()) b->setImage(sb::Image::named(image));
    Utils::addHelpBubble(help, *b);
    return b;
}

// An empty action adds no handler, so the button stays inert. When the action runs, it receives
// the tapped button as its view.
void onTap(ToggleButton& button, std::function<void(sb::View&)> action) {
    if (!action) return;
    button.addAction(sb::ControlEventTouchUpInside, [action = std::move(action), b = &button](sb::Control&) { action(*b); });
}

}  // namespace

// Example: a 280-wide bar gives 280 / 7 = 40 per button; at 322 or wider each button is 46.
double LibraryToolbar::buttonWidth(double toolbarWidth) { return toolbarWidth < 322 ? std::round(toolbarWidth / 7) : 46; }

LibraryToolbar::LibraryToolbar(sb::View& parent, Actions actions) {
    const sb::Rect b = parent.bounds();
    // The bar is 60 high along the parent's bottom edge. The flexible top margin keeps it there
    // when the parent's height changes.
    bar_ = std::make_shared<sb::Toolbar>(sb::Rect(0, b.height() - 60, b.width(), 60));
    bar_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleTopMargin);
    bar_->setBarStyle(sb::BarStyle::Black);
    bar_->setTranslucent(false);
    bar_->setBarTintColor(sb::Color::whiteLevel(0.1));
    parent.addSubview(bar_);

    auto item = [](std::shared_ptr<sb::View> v) {
        auto i = std::make_shared<sb::BarButtonItem>();
        i->setCustomView(std::move(v));
        return i;
    };
    auto fixed = [] { return sb::BarButtonItem::fixedSpace(8); };
    auto flexible = [] { return sb::BarButtonItem::flexibleSpace(); };
    auto rgb = [](double r, double g, double bl) { return sb::Color::rgba(r, g, bl, 1); };
    // Wraps a no-argument action in a view-taking one; an empty action stays empty so onTap skips
    // it.
    auto plain = [](std::function<void()> f) -> std::function<void(sb::View&)> {
        if (!f) return {};
        return [f = std::move(f)](sb::View&) { f(); };
    };

    // A button without an action does nothing.
    recButton_ = makeToolButton("rec", rgb(0.5, 0.2, 0.2), "Record external input");
    recButton_->setTitleColor(sb::Color::white());
    onTap(*recButton_, plain(actions.record));
    auto paste = makeToolButton("paste", rgb(0.2, 0.4, 0.3), "AudioPaste");
    onTap(*paste, plain(actions.paste));
    wifiDriveButton_ = makeToolButton("world", rgb(0.2, 0.3, 0.5), "Web browser and WiFi drive");
    onTap(*wifiDriveButton_, plain(actions.world));
    auto import = makeToolButton("import", rgb(0.6, 0.5, 0.2), "Import sounds");
    onTap(*import, actions.import);
    auto add = makeToolButton("add_folder", rgb(0.3, 0.3, 0.3), "Add folder");
    onTap(*add, actions.addFolder);
    // Buttons are separated by 8-point fixed spaces, and the flexible space pushes the last button
    // to the right edge.
    normal_ = {item(recButton_), fixed(), item(paste),  fixed(),   item(wifiDriveButton_),
               fixed(),          item(import), flexible(), item(add)};

    auto trash = makeToolButton("trash", rgb(0.5, 0.2, 0.2), "Delete selected items");
    onTap(*trash, actions.trash);
    auto move = makeToolButton("move", rgb(0.2, 0.4, 0.3), "Move selected items");
    onTap(*move, plain(actions.move));
    auto cloud = makeToolButton("dropbox_dn", rgb(0.2, 0.3, 0.5), "Export to Dropbox");
    onTap(*cloud, plain(actions.cloud));
    auto copy = makeToolButton("copy_small", rgb(0.6, 0.5, 0.2), "Bulk AudioCopy");
    onTap(*copy, actions.bulkCopy);
    auto all = makeToolButton("", rgb(0.3, 0.3, 0.3), "Select all");
    all->setTitle("ALL");
    all->setTitleColor(sb::Color::white());
    onTap(*all, actions.selectAll);
    action_ = {item(trash), fixed(), item(move), fixed(), item(cloud), fixed(), item(copy), flexible(), item(all)};

    auto hint = std::make_shared<sb::Label>(sb::Rect(0, 0, 150, 42));
    hint->setBackgroundColor(sb::Color::clear());
    hint->setFont(sb::Font::named("Play", 14));
    hint->setTextColor(sb::Color::white());
    // Zero allows any number of lines, so both lines of the hint show.
    hint->setNumberOfLines(0);
    hint->setText("Select files & folders\nto move or delete.");
    // The hint set's select-all button is a second one: a view lives in one bar item.
    auto all2 = makeToolButton("", rgb(0.3, 0.3, 0.3), "Select all");
    all2->setTitle("ALL");
    all2->setTitleColor(sb::Color::white());
    onTap(*all2, actions.selectAll);
    hint_ = {item(hint), flexible(), item(all2)};
}

// Example: editing with nothing selected gives Hint. Widths are recomputed on every call from the
// bar's current width, and only the toggle-button items are sized; spacers and the hint label keep
// theirs. The items are shared pointers, so sizing the copy also sizes the stored set.
void LibraryToolbar::update(bool editing, bool hasSelection, bool animated) {
    set_ = !editing ? Set::Normal : hasSelection ? Set::Action : Set::Hint;
    auto items = set_ == Set::Action ? action_ : set_ == Set::Hint ? hint_ : normal_;
    const double width = buttonWidth(bar_->bounds().width());
    for (auto& i : items)
        if (dynamic_cast<ToggleButton*>(i->customView().get())) i->setWidth(width);
    bar_->setItems(std::move(items), animated);
}
