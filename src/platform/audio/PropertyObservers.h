#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sb {

// Observers of named properties of one object, called on the main thread after
// the property changed, in registration order. A callback may add or remove
// observers.
class PropertyObservers {
public:
    using Token = std::uint64_t;
    using Callback = std::function<void(const std::string& key)>;

    // An empty key observes every property.
    Token add(const std::string& key, Callback cb) {
        entries_.push_back({++last_, key, std::make_shared<Callback>(std::move(cb))});
        return last_;
    }
    void remove(Token t) {
        std::erase_if(entries_, [t](const Entry& e) { return e.token == t; });
    }
    void notify(const std::string& key) {
        auto copy = entries_;
        for (const auto& e : copy) {
            if (!e.key.empty() && e.key != key) continue;
            const bool alive = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.token == e.token; });
            if (alive) (*e.cb)(key);
        }
    }

private:
    struct Entry {
        Token token;
        std::string key;
        std::shared_ptr<Callback> cb;
    };
    std::vector<Entry> entries_;
    Token last_ = 0;
};

}  // namespace sb
