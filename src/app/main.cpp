#include <memory>

#include "app/AppDelegate.h"
#include "library/FileListModel.h"
#include "platform/desktop/DesktopHost.h"

int main(int argc, char** argv) {
    // Load time, before the first screen: the library screens' sort mode.
    FileListModel::loadDefaults();
    return sb::desktop::runApplication(argc, argv, std::make_shared<AppDelegate>());
}
