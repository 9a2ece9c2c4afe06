#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

// The maker's list of downloadable nodes: one dictionary per node with the
// strings "name", "type", "subtype", "manufacturer", "icon" (relative to the
// maker's "/apps_www/") and "url" (its store page).
using NodeListItem = sb::Value::Dictionary;

// The first four UTF-8 bytes of a four-character text, big-endian; 0 for any other length.
std::uint32_t FourCharCodeFromString(std::string_view s);
// Type, subtype and manufacturer from the item's codes (0 where missing or not text).
sb::AudioComponentDescription ComponentDescriptionFromDictionary(const NodeListItem& item);

namespace NodeList {

inline constexpr const char* kCachedListKey = "LastDownloadableIaaNodeList";
inline constexpr const char* kLastFetchKey = "LastIaaListFetch";
inline constexpr double kFetchInterval = 1800;
// Limits on what the maker's host may send and what is kept of it.
inline constexpr std::size_t kMaxDocumentBytes = 256 * 1024;
inline constexpr std::size_t kMaxEntries = 500;
inline constexpr std::size_t kMaxTextLength = 256;
inline constexpr double kTimeoutSeconds = 30;

// The maker's host ("https://name"): $SONABINDER_MAKER_HOST when set (empty:
// none, nothing is fetched), else the build setting.
std::string makerHost();

// The list's address and an icon's address on the maker's host ("https://host").
std::string listURL(const std::string& host);
std::string iconURL(const std::string& host, const std::string& icon);

// An entry kept only when it has a name, a hosted-node type, four-character
// subtype and manufacturer and an https store page; an icon that is not a plain
// relative path (no scheme, no leading "/", no "..", no "\") is dropped. Texts
// longer than kMaxTextLength refuse the entry.
std::optional<NodeListItem> validatedItem(const sb::Value& entry);
// The valid entries of a downloaded document, in order, at most kMaxEntries; a
// document that is not an array gives none.
sb::Value::Array validatedList(const sb::Value& document);

// Whether a fetch is due: no cached list, no date of the last fetch, or the
// interval passed since it.
bool fetchDue(bool haveCachedList, std::optional<sb::Date> lastFetch, sb::Date now);

}  // namespace NodeList
