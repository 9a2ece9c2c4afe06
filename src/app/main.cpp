#include <memory>

#include "app/AppDelegate.h"
#include "audio/RecorderViewController.h"
#include "document/ConvertViewController.h"
#include "library/FileListModel.h"
#include "platform/desktop/DesktopHost.h"

int main(int argc, char** argv) {
    // Load time, before the first screen: the library screens' sort mode and the
    // conversion dialog's default target, the recording settings.
    FileListModel::loadDefaults();
    ConvertViewController::load();
    RecorderViewController::load();
    return sb::desktop::runApplication(argc, argv, std::make_shared<AppDelegate>());
}
