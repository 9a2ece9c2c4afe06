#include <memory>

#include "app/AppDelegate.h"
#include "document/ConvertViewController.h"
#include "library/FileListModel.h"
#include "platform/desktop/DesktopHost.h"

int main(int argc, char** argv) {
    // Load time, before the first screen: the library screens' sort mode and the
    // conversion dialog's default target.
    FileListModel::loadDefaults();
    ConvertViewController::load();
    return sb::desktop::runApplication(argc, argv, std::make_shared<AppDelegate>());
}
