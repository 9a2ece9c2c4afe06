#pragma once
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"

namespace sbtest {

// "title|message" of every alert on screen, oldest first.
inline std::vector<std::string> visibleAlertTexts() {
    std::vector<std::string> out;
    for (auto& a : sb::AlertController::visibleAlerts()) out.push_back(a->title() + "|" + a->message());
    return out;
}

}  // namespace sbtest
