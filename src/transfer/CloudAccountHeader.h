#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/DropboxClient.h"

namespace sb {
class ActivityIndicatorView;
class Button;
class Toolbar;
class View;
}  // namespace sb

// What the cloud screens share: the account line above their lists, its unlink
// question, the whole listing of a folder, the requests a screen has running and
// the line that tells the user the service asked to wait.
namespace cloud {

// The requests one screen started (main thread). Closing the screen cancels them, so
// no retry of theirs reaches the service any more; a request added after that is
// cancelled at once, and the answers of cancelled requests are dropped.
class Requests {
public:
    void add(const std::shared_ptr<sb::HttpTask>& task);
    void cancelAll();
    bool cancelled() const { return cancelled_; }

private:
    // A finished request lets go of its task.
    std::vector<std::weak_ptr<sb::HttpTask>> tasks_;
    bool cancelled_ = false;
};

// "Dropbox is busy: waiting N s", with the seconds rounded up.
std::string busyText(double seconds);

// The header's title: "ACCOUNT: " in white 0.5, then the account text, or "(connecting...)"
// while it is unknown, in white 0.8.
void showAccountTitle(sb::Button& header, const std::optional<std::string>& account);
// The header button of the table's width, 32 high.
std::shared_ptr<sb::Button> makeAccountHeader(double width, std::function<void()> tapped);
// The large white spinner centred in `view`, kept centred as it resizes.
std::shared_ptr<sb::ActivityIndicatorView> addCentredSpinner(sb::View& view);
// The 60-point black toolbar along the bottom of `view`.
std::shared_ptr<sb::Toolbar> addBottomToolbar(sb::View& view);
// Asks for the current account: its display name, or "(not connected)"; nothing once
// the requests are cancelled.
void fetchAccountInfo(std::function<void(std::string)> done, const std::shared_ptr<Requests>& requests);
// "Do you want to unlink the current account?"; "Yes" unlinks, then calls `unlinked`.
void askToUnlink(std::function<void()> unlinked);
// Every entry of `folder`, following the continuation pages; an error when the account
// is not linked, any page fails, a cursor comes again or the folder is too large. The
// listing stops, without an answer, as soon as `keepGoing` says no or the requests are
// cancelled. `waiting` hears of the retry waits.
void listWholeFolder(const std::string& folder, std::function<void(sb::CloudResult<std::vector<sb::CloudEntry>>)> done,
                     std::function<bool()> keepGoing, const std::shared_ptr<Requests>& requests,
                     sb::DropboxClient::Waiting waiting);

}  // namespace cloud
