#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sb {
class Button;
}

// The account line above the cloud screens' lists, and its unlink question.
namespace cloud {

// "ACCOUNT: " followed by the account text, or "(connecting...)" while it is unknown.
std::string accountTitle(const std::optional<std::string>& account);
// The header button of the table's width, 32 high.
std::shared_ptr<sb::Button> makeAccountHeader(double width, std::function<void()> tapped);
// Asks for the current account: its display name, or "(not connected)".
void fetchAccountInfo(std::function<void(std::string)> done);
// "Do you want to unlink the current account?"; "Yes" unlinks, then calls `unlinked`.
void askToUnlink(std::function<void()> unlinked);

}  // namespace cloud
