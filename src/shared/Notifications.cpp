/*
 * Defines the WiFi notification name from the build's application identifier.
 */
#include "shared/Notifications.h"

#include "sonabinder/BuildConfig.h"

const std::string WifiChangedNotification = std::string(sb::config::kAppId) + ".wifi-changed";
