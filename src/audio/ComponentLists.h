#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/NodeList.h"
#include "audio/RemoteAU.h"
#include "platform/audio/NodeRegistry.h"
#include "platform/foundation/Value.h"

// The engine's lists of hosted nodes: the installed sources (generators and
// instruments) and filters (effects and music effects), most recently used
// first, and the nodes the maker offers that are not installed, from the
// node list on the maker's host (fetched at most every 1,800 s, kept in the
// defaults). Main thread; only the download runs on the background queue.
// The installed lists follow the registry: when its look-up ends they are rebuilt
// and kChangedNotification is posted (the lists as object).
class ComponentLists {
public:
    using RauList = std::vector<std::shared_ptr<RemoteAU>>;
    static constexpr const char* kChangedNotification = "ComponentListsChanged";

    explicit ComponentLists(std::shared_ptr<sb::NodeRegistry> registry);
    ~ComponentLists();
    ComponentLists(const ComponentLists&) = delete;
    ComponentLists& operator=(const ComponentLists&) = delete;

    // Takes the cached node list from the defaults (only its valid entries).
    void loadCachedNodeList();
    // Rebuilds both installed lists from the registry, then the downloadable lists.
    void refreshAUList();
    const RauList& remoteSources() const { return sources_; }
    const RauList& remoteFilters() const { return filters_; }
    // The registry is still looking the installed nodes up: the lists are not complete yet.
    bool filling() const { return registry_ && registry_->scanning(); }
    // The installed component with that type, subtype and manufacturer.
    std::shared_ptr<RemoteAU> findRau(const sb::AudioComponentDescription& desc) const;
    // Whether any element has the description's subtype and manufacturer.
    static bool arrayContainsRAUWithACD(const RauList& list, const sb::AudioComponentDescription& desc);

    // Fetches when no list is cached or the last fetch is 1,800 s old; true when it fetches.
    bool maybeFetchDownloadableIaaList();
    // Fetches now; `done` (optional) runs on the main loop with whether the list was stored.
    void fetchDownloadableIaaList(std::function<void(bool stored)> done = {});
    // Rebuilds the downloadable lists from the cached node list.
    void selectDownloadableNodes();
    const std::vector<NodeListItem>& downloadableSources() const { return downloadableSources_; }
    const std::vector<NodeListItem>& downloadableFilters() const { return downloadableFilters_; }
    const std::optional<sb::Value::Array>& cachedNodeList() const { return cachedNodeList_; }

    // The maker's host, "https://name" (the build setting unless changed).
    const std::string& makerHost() const { return makerHost_; }
    void setMakerHost(std::string host) { makerHost_ = std::move(host); }
    // Tests: lets a plain-http host (a local server) serve the list.
    void setAllowsPlainHttpForTesting(bool allow) { allowPlainHttp_ = allow; }

private:
    bool schemeAllowed(const std::string& url) const;

    std::shared_ptr<sb::NodeRegistry> registry_;
    RauList sources_, filters_;
    std::vector<NodeListItem> downloadableSources_, downloadableFilters_;
    std::optional<sb::Value::Array> cachedNodeList_;
    std::string makerHost_;
    bool allowPlainHttp_ = false;
    // Downloads that finish after the lists are gone find it expired.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
