#pragma once
#include <string>

// Notification names that cross subsystems.

// Posted by the document view when it starts playing: every library preview ends.
inline constexpr const char* kStopPreviewNotification = "StopPreview";

// Posted by the application delegate, with no object, when another application has
// asked to import a file: the document view shows its import buttons.
inline constexpr const char* kAppImportStartedNotification = "AppImportStarted";

// Posted by the application delegate, with the server as object, when the WiFi Drive's
// server has started, has stopped or has been announced on the local network. The name
// is the application identifier followed by ".wifi-changed".
extern const std::string WifiChangedNotification;
