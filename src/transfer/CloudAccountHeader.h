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
// question, and the whole listing of a folder.
namespace cloud {

// The header's title: "ACCOUNT: " in white 0.5, then the account text, or "(connecting...)"
// while it is unknown, in white 0.8.
void showAccountTitle(sb::Button& header, const std::optional<std::string>& account);
// The header button of the table's width, 32 high.
std::shared_ptr<sb::Button> makeAccountHeader(double width, std::function<void()> tapped);
// The large white spinner centred in `view`, kept centred as it resizes.
std::shared_ptr<sb::ActivityIndicatorView> addCentredSpinner(sb::View& view);
// The 60-point black toolbar along the bottom of `view`.
std::shared_ptr<sb::Toolbar> addBottomToolbar(sb::View& view);
// Asks for the current account: its display name, or "(not connected)".
void fetchAccountInfo(std::function<void(std::string)> done);
// "Do you want to unlink the current account?"; "Yes" unlinks, then calls `unlinked`.
void askToUnlink(std::function<void()> unlinked);
// Every entry of `folder`, following the continuation pages; an error when the account
// is not linked, any page fails, a cursor comes again or the folder is too large. The
// listing stops, without an answer, as soon as `keepGoing` says no.
void listWholeFolder(const std::string& folder, std::function<void(sb::CloudResult<std::vector<sb::CloudEntry>>)> done,
                     std::function<bool()> keepGoing);

}  // namespace cloud
