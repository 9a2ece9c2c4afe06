#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/net/DropboxClient.h"
#include "transfer/CloudItem.h"

class MasterViewController;
class DropboxViewController;
class DBFolderViewController;

// Batch transfers between the cloud and the folder a library screen shows: the
// browser's selection is downloaded with everything below its folders, and library
// files are uploaded into the folder chosen in the cloud folder picker. Each batch
// runs under the shared progress box, one request at a time for downloads.
namespace DropboxTransfers {

// Names of the temporaries downloads grow in, in the sandbox's tmp folder.
inline constexpr const char* kDownloadTempPrefix = "cloud-download-";

// The authorised client; without one the sign-in starts in the browser and the
// answer is none.
std::shared_ptr<sb::DropboxClient> linkedDropbox();

// The outcome of a sign-in, shown to the user.
void signInFinished(std::optional<sb::CloudError> error);

// Opens the cloud browser over the screen; Import downloads into its folder.
std::shared_ptr<DropboxViewController> importDropbox(MasterViewController& screen);
// Opens the cloud folder picker for the files; the chosen folder receives them, each
// under its path below the screen's folder.
std::shared_ptr<DBFolderViewController> dropboxUpload(MasterViewController& screen, std::vector<std::string> files);

// Starts a download of the selection (picked in `browsedFolder`, "" for the root) into
// the screen's folder.
void startDownload(MasterViewController& screen, const std::set<CloudItemPtr>& selection);
// Starts the upload of the files into the cloud folder ("" for the root).
void startUpload(MasterViewController& screen, const std::vector<std::string>& files, const std::string& destination);

// Where a local file goes: the destination folder joined with the file's path below
// `folder`, component by component; none when the file is not below the folder.
std::optional<std::string> uploadDestination(const std::string& file, const std::string& folder,
                                             const std::string& destination);
// Whether a name the service gave can be a local path component ("", ".", ".." and
// names with "/" or NUL cannot).
bool isSafeComponent(const std::string& name);

}  // namespace DropboxTransfers
