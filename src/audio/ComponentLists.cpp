/*
 * Builds and keeps the engine's lists of installed hosted nodes and of the maker's nodes that are
 * not installed yet. A registry components-changed notification runs refreshAUList, which sorts
 * the registry's components into sources and filters, orders each list most recently active first,
 * and then rebuilds the downloadable lists. Those come from the cached node list, which
 * loadCachedNodeList reads from the defaults or a fetch replaces; the fetch runs on the network
 * queue and hands the validated list back to the main loop. selectDownloadableNodes checks entries
 * against the installed lists, so it has to run after they are rebuilt, and both refreshAUList and
 * a stored fetch call it last.
 */
#include "audio/ComponentLists.h"

#include <algorithm>

#include "audio/NodeActivity.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// rfind with position 0 can only match at index 0, so this tests the prefix without scanning the
// rest of the string.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Later last-active time first; equal times by name, case-insensitive with numbers by value.
bool recentFirst(const std::shared_ptr<RemoteAU>& a, const std::shared_ptr<RemoteAU>& b) {
    // Example: last-active times 5 and 3 put the node with 5 first; equal times fall back to
    // naturalCompare, and names it calls equal keep their registry order under the stable sorts.
    const double ta = NodeActivity::lastActiveTime(*a), tb = NodeActivity::lastActiveTime(*b);
    if (ta != tb) return ta > tb;
    return sb::naturalCompare(a->name, b->name) < 0;
}

}  // namespace

// The observer lambda captures this, which is why copying is deleted and the destructor must
// remove the observer.
ComponentLists::ComponentLists(std::shared_ptr<sb::NodeRegistry> registry)
    : registry_(std::move(registry)), makerHost_(NodeList::makerHost()) {
    // Each components-changed notification rebuilds every list before posting kChangedNotification
    // with this as the object, so listeners read complete lists.
    sb::NotificationCenter::defaultCenter().addObserver(this, sb::NodeRegistry::kComponentsChangedNotification, nullptr,
                                                        [this](const sb::Notification&) {
                                                            refreshAUList();
                                                            sb::NotificationCenter::defaultCenter().post(
                                                                kChangedNotification, this);
                                                        });
}

// Removing the observer here keeps the captured this from being called after destruction.
ComponentLists::~ComponentLists() { sb::NotificationCenter::defaultCenter().removeObserver(this); }

void ComponentLists::loadCachedNodeList() {
    // With nothing stored the cache becomes nullopt, which leaves both downloadable lists empty; a
    // stored value keeps only the entries validatedList accepts.
    auto stored = sb::UserDefaults::standard().objectForKey(NodeList::kCachedListKey);
    if (stored) cachedNodeList_ = NodeList::validatedList(*stored);
    else cachedNodeList_.reset();
}

void ComponentLists::refreshAUList() {
    // Clearing first means a null registry leaves both installed lists empty, so every cached
    // source or filter entry then counts as downloadable.
    sources_.clear();
    filters_.clear();
    sb::logLine("*** Refreshing IAA list");
    if (registry_) {
        for (const auto& component : registry_->components()) {
            // Only generators, instruments, music effects and effects are kept; which list a node
            // joins is decided by isFilter, not by this type.
            const auto type = component.desc.componentType;
            if (type != sb::kNodeTypeGenerator && type != sb::kNodeTypeInstrument &&
                type != sb::kNodeTypeMusicEffect && type != sb::kNodeTypeEffect) {
                continue;
            }
            auto rau = RemoteAU::withComponent(component);
            (rau->isFilter() ? filters_ : sources_).push_back(std::move(rau));
        }
    }
    std::stable_sort(sources_.begin(), sources_.end(), recentFirst);
    std::stable_sort(filters_.begin(), filters_.end(), recentFirst);
    // Must follow the rebuild, since it compares the cached entries against the new installed
    // lists.
    selectDownloadableNodes();
}

std::shared_ptr<RemoteAU> ComponentLists::findRau(const sb::AudioComponentDescription& desc) const {
    // Sources are searched before filters and the first match wins; nullptr when neither list has
    // one.
    for (const auto* list : {&sources_, &filters_}) {
        for (const auto& rau : *list) {
            if (rau->matchesDesc(desc)) return rau;
        }
    }
    return nullptr;
}

bool ComponentLists::arrayContainsRAUWithACD(const RauList& list, const sb::AudioComponentDescription& desc) {
    // Type is ignored, so an entry matches a node with the same subtype and manufacturer whatever
    // its type; an empty list gives false.
    return std::any_of(list.begin(), list.end(), [&](const auto& rau) { return rau->matchesDescIgnoringType(desc); });
}

bool ComponentLists::maybeFetchDownloadableIaaList() {
    sb::logLine("*** Checking if it's time to update IAA node list...");
    auto last = sb::UserDefaults::standard().dateForKey(NodeList::kLastFetchKey);
    // The last fetch date may be absent; fetchDue decides from that date, the current time and
    // whether any list is cached.
    if (NodeList::fetchDue(cachedNodeList_.has_value(), last, sb::now())) {
        fetchDownloadableIaaList();
        return true;
    }
    sb::logLine("*** Not fetching downloadable IAA node list");
    return false;
}

bool ComponentLists::schemeAllowed(const std::string& url) const {
    // Plain http passes only when allowed for testing; any other scheme, or an empty host string,
    // fails.
    return startsWith(url, "https://") || (allowPlainHttp_ && startsWith(url, "http://"));
}

void ComponentLists::fetchDownloadableIaaList(std::function<void(bool)> done) {
    sb::logLine("*** Fetching downloadable IAA node list...");
    if (makerHost_.empty()) {
        sb::logLine("Could not fetch IAA node list: no host is set");
        // Even this early failure reports through the main loop, so `done` never runs inside the
        // call.
        if (done) sb::RunLoop::main().post([done] { done(false); });
        return;
    }
    const std::string url = NodeList::listURL(makerHost_);
    // Every failure and success path below calls finish once, which runs `done` on the main loop
    // when one was given.
    auto finish = [done](bool stored) {
        if (done) sb::RunLoop::main().post([done, stored] { done(stored); });
    };
    if (!schemeAllowed(url)) {
        sb::logLine("Could not fetch IAA node list " + url + ": only https is allowed");
        finish(false);
        return;
    }
    // The weak copy expires once this object and its lifetime_ are destroyed; the flag is copied
    // so the background block reads no member.
    std::weak_ptr<int> alive = lifetime_;
    const bool allowPlainHttp = allowPlainHttp_;
    // A fetch waits on the network: never on the shared pool.
    sb::DispatchQueue::network().async([this, url, alive, allowPlainHttp, finish] {
        sb::HttpRequest request;
        request.url = url;
        request.timeoutSeconds = NodeList::kTimeoutSeconds;
        request.maxBytes = NodeList::kMaxDocumentBytes;
        // The timeout and byte limit bound how long and how much one fetch can read.
        auto response = sb::HttpClient::perform(request);
        if (!response) {
            sb::logLine("Could not fetch IAA node list " + response.error().message);
            return finish(false);
        }
        if (!response->isSuccess()) {
            sb::logf("Could not fetch IAA node list HTTP status %ld", response->status);
            return finish(false);
        }
        // A redirect must not leave https.
        const std::string& landed = response->effectiveUrl.empty() ? url : response->effectiveUrl;
        if (!startsWith(landed, "https://") && !(allowPlainHttp && startsWith(landed, "http://"))) {
            sb::logLine("Could not fetch IAA node list " + landed + ": only https is allowed");
            return finish(false);
        }
        auto parsed = sb::Json::parseValue(response->body);
        if (!parsed) {
            sb::logLine("Could not parse IAA node list " + parsed.error().message);
            return finish(false);
        }
        // Validation runs on the network queue, so the main loop only stores the result.
        sb::Value::Array list = NodeList::validatedList(*parsed);
        sb::RunLoop::main().post([this, alive, list = std::move(list), finish]() mutable {
            // A destroyed object gets nothing stored, not even in the defaults, and `done` hears
            // false.
            if (alive.expired()) return finish(false);
            sb::logLine("*** Fetched downloadable IAA node list");
            auto& defaults = sb::UserDefaults::standard();
            defaults.setArrayForKey(list, NodeList::kCachedListKey);
            // Stamping now restarts the interval that fetchDue measures.
            defaults.setDateForKey(sb::now(), NodeList::kLastFetchKey);
            defaults.synchronize();
            cachedNodeList_ = std::move(list);
            selectDownloadableNodes();
            finish(true);
        });
    });
}

void ComponentLists::selectDownloadableNodes() {
    sb::logLine("Checking installed Tobrenix IAA apps...");
    downloadableSources_.clear();
    downloadableFilters_.clear();
    // No cached list leaves both downloadable lists empty.
    if (!cachedNodeList_) return;
    for (const auto& entry : *cachedNodeList_) {
        const NodeListItem* item = entry.dictionaryPtr();
        // Entries that are not dictionaries or lack a string name are skipped without a log line.
        if (!item) continue;
        auto nameIt = item->find("name");
        if (nameIt == item->end() || !nameIt->second.isString()) continue;
        const std::string& name = *nameIt->second.stringPtr();
        const auto desc = ComponentDescriptionFromDictionary(*item);
        const bool source = desc.componentType == sb::kNodeTypeGenerator || desc.componentType == sb::kNodeTypeInstrument;
        const bool filter = desc.componentType == sb::kNodeTypeEffect || desc.componentType == sb::kNodeTypeMusicEffect;
        if (!source && !filter) continue;
        // Sources are checked only against installed sources and filters only against installed
        // filters.
        if (arrayContainsRAUWithACD(source ? sources_ : filters_, desc)) {
            sb::logLine(name + " already installed, skipping");
        } else {
            sb::logLine(name + " not installed, adding it");
            (source ? downloadableSources_ : downloadableFilters_).push_back(*item);
        }
    }
}
