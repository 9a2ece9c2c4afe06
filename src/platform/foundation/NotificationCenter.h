#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sb {

struct Notification {
    std::string name;
    const void* object = nullptr;             // poster, compared by identity
    std::map<std::string, std::any> userInfo;
};

using ObserverToken = std::uint64_t;

// Synchronous delivery on the posting thread, in registration order.
// Thread-safe; blocks are called without any lock held, so a block may post,
// add or remove observers. An observer removed during a delivery is not called
// afterwards, even by that delivery.
class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();
    NotificationCenter();

    // observer: identity used by removeObserver(observer); object: only posts
    // with this object reach the block (nullptr = any); an empty name matches
    // every notification.
    ObserverToken addObserver(const void* observer, const std::string& name, const void* object,
                              std::function<void(const Notification&)> block);
    void removeObserver(const void* observer);                           // every registration
    void removeObserver(const void* observer, const std::string& name);  // of one name
    void removeToken(ObserverToken token);
    void post(const Notification& n);
    void post(const std::string& name, const void* object = nullptr,
              std::map<std::string, std::any> userInfo = {});

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace sb
