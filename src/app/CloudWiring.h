#pragma once
#include <functional>
#include <memory>
#include <string>

class FilePlayer;
class MasterViewController;

// Sets up the cloud client with the application's key (unless one is set up already)
// and the player of cloud previews; `previewStarts` ends other playback first.
void setUpCloud(std::shared_ptr<FilePlayer> player, std::function<void()> previewStarts);
// Removes the temporaries of downloads (cloud and web address) that a killed run left.
void removeUnfinishedDownloads();
// The library screen's cloud entries: import from the browser, export through the picker.
void connectCloudTransfers(MasterViewController& library);
// Whether the URL is the cloud sign-in's redirect; when it is, the sign-in finishes
// and its outcome is shown.
bool handleCloudRedirect(const std::string& url);
