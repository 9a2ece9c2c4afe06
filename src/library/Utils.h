#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/graphics/Color.h"

namespace sb {
class AlertController;
class AlertView;
class View;
class ViewController;
}  // namespace sb
class MyNavigationController;

// The library's folders and storage rules. `Utils` is reopened by other subsystems
// for their own operations (the audio operations live in audio/AudioUtils.h).
namespace Utils {

// Folders. The library root is created (with its parents) when it is asked for.
std::filesystem::path documentsURL();
std::filesystem::path localDocumentsURL();      // the folder shared with the computer
std::filesystem::path localDocumentsLinkURL();  // library root + "iTunes File Sharing"
std::filesystem::path trashcanURL();            // library root + "Trash", not created here

inline constexpr const char* kLocalDocumentsLinkName = "iTunes File Sharing";
inline constexpr const char* kTrashName = "Trash";
inline constexpr const char* kInboxName = "Inbox";

// Path tests. Inbox and local-documents tests resolve symbolic links; the others
// compare the path string as given.
bool pathIsInbox(const std::string& path);
// False after the alert "Sorry" when the path is the reserved Inbox; else true.
bool checkNotInbox(const std::string& path);
bool pathIsLocalDocumentsLink(const std::string& path);
bool pathIsTrashcan(const std::string& path);
bool pathIsSystemItem(const std::string& path);
bool pathIsInsideTrashcan(const std::string& path);
bool pathIsInsideLocalDocs(const std::string& path);

// Inside the trash: removes the item for good (and its dated folder when that is left
// empty); true. Elsewhere: moves it into Trash/<stamp>/<name>, stamp = timestamp or
// now as "yyyy-MM-dd HH:mm:ss", never replacing; answers whether it moved.
bool trashItemAtPath(const std::string& path, std::optional<sb::Date> timestamp = std::nullopt);
void maybeDeleteEmptyFolder(const std::string& path);

// File kinds.
std::optional<std::string> typeForPath(const std::string& path);
bool fileIsAudio(const std::string& path);
bool fileIsText(const std::string& path);
bool fileIsZip(const std::string& path);
bool fileIsMIDI(const std::string& path);  // by content: starts with "MThd"

// "1024 Bytes", "1.0 KiB", "1024.0 KiB", "1.0 MiB", "5.0 GiB".
std::string fileSizeToString(std::uint64_t bytes);

// The pending new file: the file that should open when it shows up in a list. Main thread.
void rememberNewFile(std::optional<std::string> path);
std::optional<std::string> lastNewFile();

// Alerts and dialog wrappers (main thread).
// A modal alert with the title, the message and "OK", shown at once over everything.
std::shared_ptr<sb::AlertView> showAlert(const std::string& title, const std::string& message);
// The same presented from a controller, animated.
std::shared_ptr<sb::AlertController> showAlert(const std::string& title, const std::string& message,
                                               sb::ViewController& inController);
std::shared_ptr<MyNavigationController> makeNavCtrlWithRoot(std::shared_ptr<sb::ViewController> root,
                                                            const sb::Color& color);
// Every small dialog is wrapped this way: bar colour white 0.3.
std::shared_ptr<MyNavigationController> makeNavCtrl2WithRoot(std::shared_ptr<sb::ViewController> root);
// Sets the text as the view's accessibility label.
void addHelpBubble(const std::string& text, sb::View& view);

}  // namespace Utils
