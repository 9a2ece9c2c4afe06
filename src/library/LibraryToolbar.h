#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/BarButtonItem.h"

namespace sb {
class Color;
class Toolbar;
class View;
}  // namespace sb
class ToggleButton;

// The library screen's toolbar at the bottom of its view, with three sets: normal,
// edit mode with a selection (actions), edit mode without one (a hint).
class LibraryToolbar {
public:
    enum class Set { Normal, Action, Hint };

    // What the buttons do; the buttons of later screens do nothing until they come.
    struct Actions {
        std::function<void()> record;
        std::function<void()> world;
        std::function<void(sb::View&)> import;
        std::function<void(sb::View&)> addFolder;
        std::function<void(sb::View&)> trash;
        std::function<void()> move;
        std::function<void()> cloud;
        std::function<void(sb::View&)> selectAll;
        std::function<void()> paste;
        std::function<void(sb::View&)> bulkCopy;
    };

    // Builds the bar inside the view and its three sets.
    LibraryToolbar(sb::View& parent, Actions actions);

    // Shows the set for the state, sizing the buttons for the bar's width.
    void update(bool editing, bool hasSelection, bool animated);
    Set currentSet() const { return set_; }
    const sb::BarButtonItems& normalItems() const { return normal_; }
    const sb::BarButtonItems& actionItems() const { return action_; }
    const sb::BarButtonItems& hintItems() const { return hint_; }
    sb::Toolbar* bar() const { return bar_.get(); }
    const std::shared_ptr<sb::Toolbar>& sharedBar() const { return bar_; }
    // The record button's dot shows hosted inter-app nodes; the world button's dot a
    // running WiFi Drive server.
    ToggleButton* recButton() const { return recButton_.get(); }
    ToggleButton* wifiDriveButton() const { return wifiDriveButton_.get(); }

    // Button width: 46, or the toolbar's width / 7 rounded when it is narrower than 322.
    static double buttonWidth(double toolbarWidth);

private:
    std::shared_ptr<sb::Toolbar> bar_;
    std::shared_ptr<ToggleButton> recButton_, wifiDriveButton_;
    sb::BarButtonItems normal_, action_, hint_;
    Set set_ = Set::Normal;
};
