/*
 * Keeps every observer registration in one mutex-guarded vector, in registration order, and
 * delivers posts synchronously. post copies the matching registrations under the lock and calls
 * them after releasing it, so blocks may call back into the center. Each copy shares its block and
 * its live flag with the stored registration. Removal clears that shared flag before erasing,
 * which is how a delivery already under way skips a block removed partway through. Tokens come
 * from a counter, starting at 1, that is read under the same lock.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace sb {

struct NotificationCenter::Impl {
    struct Registration {
        ObserverToken token;
        const void* observer;
        std::string name;
        const void* object;
        // Shared, so a snapshot taken by post can still call the block after removal has erased
        // the stored registration.
        std::shared_ptr<std::function<void(const Notification&)>> block;
        // Cleared on removal, so a delivery already under way skips it.
        std::shared_ptr<std::atomic<bool>> live;
    };
    std::mutex m;
    std::vector<Registration> regs;
    ObserverToken nextToken = 1;

    // stable_partition moves matching registrations to the tail and keeps the others in their
    // order, so later posts still deliver in registration order. Moving the removed entries into a
    // local vector makes their blocks' last stored owners die after the lock is released.
    template <class Pred>
    void removeIf(Pred pred) {
        std::vector<Registration> removed;
        {
            std::lock_guard lock(m);
            auto it = std::stable_partition(regs.begin(), regs.end(), [&](const Registration& r) { return !pred(r); });
            for (auto r = it; r != regs.end(); ++r) {
                r->live->store(false);
                removed.push_back(std::move(*r));
            }
            regs.erase(it, regs.end());
        }
        // Blocks are destroyed here, outside the lock: their captures may post or remove.
    }
};

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // process lifetime
    return *center;
}

// Registering the same observer and name twice keeps two entries, each with its own token, and
// each is called.
ObserverToken NotificationCenter::addObserver(const void* observer, const std::string& name, const void* object,
                                              std::function<void(const Notification&)> block) {
    std::lock_guard lock(impl_->m);
    ObserverToken token = impl_->nextToken++;
    impl_->regs.push_back({token, observer, name, object,
                           std::make_shared<std::function<void(const Notification&)>>(std::move(block)),
                           std::make_shared<std::atomic<bool>>(true)});
    return token;
}

void NotificationCenter::removeObserver(const void* observer) {
    impl_->removeIf([&](const Impl::Registration& r) { return r.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    impl_->removeIf([&](const Impl::Registration& r) { return r.observer == observer && r.name == name; });
}

void NotificationCenter::removeToken(ObserverToken token) {
    impl_->removeIf([&](const Impl::Registration& r) { return r.token == token; });
}

// A registration matches when its name is empty or equal to the posted name, and its object is
// null or identical to the posted one. Example: an entry with an empty name and object X gets
// every post from X but no post whose object is null.
void NotificationCenter::post(const Notification& n) {
    std::vector<Impl::Registration> targets;
    {
        std::lock_guard lock(impl_->m);
        for (const auto& r : impl_->regs)
            if ((r.name.empty() || r.name == n.name) && (!r.object || r.object == n.object)) targets.push_back(r);
    }
    // The live flag is read just before each call, so a block that removes a later target in this
    // same delivery stops that call. An observer added during a delivery is not in the snapshot
    // and waits for the next post.
    for (const auto& r : targets)
        if (r.live->load() && *r.block) (*r.block)(n);
}

void NotificationCenter::post(const std::string& name, const void* object, std::map<std::string, std::any> userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}

}  // namespace sb
