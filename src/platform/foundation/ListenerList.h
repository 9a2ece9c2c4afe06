#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sb {

// Many listeners of one kind of event. add() hands back a token; the listener stays
// registered while the token lives. Listeners are called in the order they were added;
// one removed during a call is not called afterwards, one added during a call waits for
// the next. Use on one thread (the main thread).
template <class... Args>
class ListenerList {
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<std::function<void(Args...)>> call;
    };
    struct State {
        std::vector<Entry> entries;
        std::uint64_t nextId = 1;
        void remove(std::uint64_t id) {
            std::erase_if(entries, [id](const Entry& e) { return e.id == id; });
        }
    };

public:
    // Unregisters its listener when destroyed or reset; the list may have gone first.
    class [[nodiscard]] Token {
    public:
        Token() = default;
        Token(Token&& other) noexcept : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
        Token& operator=(Token&& other) noexcept {
            if (this != &other) {
                reset();
                state_ = std::move(other.state_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { reset(); }

        void reset() {
            if (auto s = state_.lock(); s && id_) s->remove(id_);
            state_.reset();
            id_ = 0;
        }

    private:
        friend class ListenerList;
        Token(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Token add(std::function<void(Args...)> listener) {
        const std::uint64_t id = state_->nextId++;
        state_->entries.push_back({id, std::make_shared<std::function<void(Args...)>>(std::move(listener))});
        return Token(state_, id);
    }

    void notify(Args... args) const {
        // The state stays while a listener drops the list itself.
        auto keep = state_;
        std::vector<std::uint64_t> ids;
        ids.reserve(keep->entries.size());
        for (const auto& e : keep->entries) ids.push_back(e.id);
        for (std::uint64_t id : ids) {
            auto it = std::find_if(keep->entries.begin(), keep->entries.end(), [id](const Entry& e) { return e.id == id; });
            if (it == keep->entries.end()) continue;
            auto call = it->call;
            if (*call) (*call)(args...);
        }
    }

    std::size_t size() const { return state_->entries.size(); }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace sb
