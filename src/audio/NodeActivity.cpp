/*
 * Reads and stamps the last-active time of each group, kept as one dictionary from group name to
 * seconds since 1970 under a single user-defaults key.
 */
#include "audio/NodeActivity.h"

#include "audio/RemoteAU.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UserDefaults.h"

namespace NodeActivity {

double lastActiveTime(const std::string& group) {
    // An empty group is never stored, so it always reads as 0.
    if (group.empty()) return 0;
    auto times = sb::UserDefaults::standard().dictionaryForKey(kDefaultsKey);
    if (!times) return 0;
    auto it = times->find(group);
    return it == times->end() ? 0 : it->second.doubleValue(0);
}

double lastActiveTime(const RemoteAU& rau) { return rau.comp ? lastActiveTime(rau.comp->group) : 0; }

void markActive(const std::string& group) {
    if (group.empty()) return;
    auto& defaults = sb::UserDefaults::standard();
    // The whole dictionary is rewritten: a missing one starts empty, and other groups' times carry
    // over.
    auto times = defaults.dictionaryForKey(kDefaultsKey).value_or(sb::Value::Dictionary{});
    times[group] = sb::secondsSince1970(sb::now());
    defaults.setDictionaryForKey(times, kDefaultsKey);
}

}  // namespace NodeActivity
