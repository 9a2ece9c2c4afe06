#include <memory>

#include "app/AppDelegate.h"
#include "document/ConvertViewController.h"
#include "library/FileListModel.h"
#include "platform/desktop/DesktopHost.h"
#include "platform/services/GioAppRegistry.h"
#include "platform/services/MailComposer.h"

int main(int argc, char** argv) {
    // Load time, before the first screen: the library screens' sort mode and the
    // conversion dialog's default target.
    FileListModel::loadDefaults();
    ConvertViewController::load();
    // Opening with other applications and mail go through the desktop's own services.
    sb::AppRegistry::setShared(std::make_unique<sb::GioAppRegistry>());
    sb::MailComposer::setShared(std::make_unique<sb::XdgMailComposer>());
    return sb::desktop::runApplication(argc, argv, std::make_shared<AppDelegate>());
}
