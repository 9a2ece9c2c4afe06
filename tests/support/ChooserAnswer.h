#pragma once
#include <optional>

#include "platform/services/FileChooser.h"

namespace sbtest {

// What a file chooser's completion received: how often, and cancelled or paths.
struct ChooserAnswer {
    int calls = 0;
    std::optional<sb::FileChooser::Paths> paths;
    sb::FileChooser::Completion completion() {
        return [this](std::optional<sb::FileChooser::Paths> p) {
            ++calls;
            paths = std::move(p);
        };
    }
};

}  // namespace sbtest
