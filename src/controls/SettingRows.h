#pragma once
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The pieces the settings screens stack their rows from.
namespace settingrows {

// A column of the given size centred in `parent` (whole points), kept centred as it resizes.
std::shared_ptr<sb::View> addCentredColumn(sb::View& parent, double width, double height);

// A 50-point row as wide as `width`: the title, its explanation below and a
// 45 x 50 button on the right whose selected title is green.
struct Row {
    std::shared_ptr<sb::View> view;
    std::shared_ptr<sb::Button> button;
    std::shared_ptr<sb::Label> subtitle;
};
Row makeRow(double width, const std::string& title, const std::string& subtitle);

// A left-aligned button that leads to another screen, "►" at its right end.
std::shared_ptr<sb::Button> makeDisclosureButton(const sb::Rect& frame, const std::string& title);

}  // namespace settingrows
