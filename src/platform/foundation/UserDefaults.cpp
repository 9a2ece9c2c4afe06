/*
 * Keeps persistent settings: a shared State holds the values read from a binary property list on
 * top of registered defaults kept in memory. Each public method locks State::mutex and calls
 * ensureLoaded before reading or changing anything. Each change that has an effect calls
 * changed(), which schedules at most one delayed background write at a time. A write takes
 * writeMutex, copies the values under mutex, and does the file I/O outside it. The standard
 * instance resolves its file from the sandbox on first load, and resetStandard flushes it and
 * returns it to the unloaded state.
 */
#include "platform/foundation/UserDefaults.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "sonabinder/BuildConfig.h"

namespace sb {

namespace fs = std::filesystem;

// Owned through a shared_ptr so that delayed write closures can hold a weak_ptr, and skip their
// write once the owning UserDefaults is gone.
struct UserDefaults::State : std::enable_shared_from_this<State> {
    explicit State(fs::path f, bool follows) : file(std::move(f)), followsSandbox(follows) {}

    // Lock order: writeMutex before mutex.
    mutable std::mutex mutex;
    // Held across the whole file write, so mutex stays free for readers during the I/O.
    std::mutex writeMutex;

    // Empty for the standard instance until ensureLoaded computes the path.
    fs::path file;
    const bool followsSandbox;
    // Set before load() runs, so a failed load is not retried on every access and a corrupt file
    // is set aside only once.
    bool loaded = false;
    Value::Dictionary values;
    Value::Dictionary registered;
    bool dirty = false;
    bool writeScheduled = false;
    // False when an unreadable file could not be moved aside: it must not be overwritten.
    bool writable = true;
    bool reportedUnwritable = false;
    double autosaveDelay = kDefaultAutosaveDelay;

    // Callers hold mutex.
    void ensureLoaded() {
        if (loaded) return;
        loaded = true;
        if (followsSandbox) file = sandbox::preferencesDir() / (std::string(config::kAppId) + ".plist");
        load();
    }

    // The values are cleared first, so any failure leaves the store empty. A missing file (ENOENT)
    // is a normal empty start and is not set aside.
    void load() {
        values.clear();
        auto bytes = PropertyList::readBytes(file);
        if (!bytes) {
            if (bytes.error().code == ENOENT) return;
            setAside(bytes.error().message);
            return;
        }
        auto v = PropertyList::parse(*bytes);
        if (!v) {
            setAside(v.error().message);
            return;
        }
        if (!v->isDictionary()) {
            setAside(std::string("the top level is not a dictionary but ") + v->typeName());
            return;
        }
        values = std::move(*v->dictionaryPtr());
    }

    // Keeps an unreadable file for inspection instead of overwriting it with the next save.
    void setAside(const std::string& reason) {
        std::error_code ec;
        fs::path aside = file;
        aside += ".corrupt";
        for (int i = 1; fs::exists(fs::symlink_status(aside, ec)) && i < 1000; ++i) {
            aside = file;
            aside += ".corrupt." + std::to_string(i);
        }
        if (::rename(file.c_str(), aside.c_str()) == 0) {
            logf("Could not read user defaults %s (%s); moved it to %s and started empty", file.c_str(),
                 reason.c_str(), aside.c_str());
        } else {
            // errno is read before logf, which might change it.
            const int e = errno;
            writable = false;
            logf("Could not read user defaults %s (%s) nor move it aside (%s); it will not be overwritten",
                 file.c_str(), reason.c_str(), std::strerror(e));
        }
    }

    // Called with mutex held after every change.
    void changed() {
        // While a write is scheduled, later changes only set dirty and are saved by that same
        // write. For example, with a delay of 1.0, changes at 0 s and at 0.5 s both land in one
        // write at about 1 s.
        dirty = true;
        if (writeScheduled || autosaveDelay < 0) return;
        writeScheduled = true;
        // shared_from_this needs State to be owned by a shared_ptr, which both constructors ensure
        // through make_shared.
        std::weak_ptr<State> weak = shared_from_this();
        DispatchQueue::global(DispatchQueue::Priority::Background).after(autosaveDelay, [weak] {
            if (auto s = weak.lock()) s->write();
        });
    }

    bool write() {
        std::lock_guard wl(writeMutex);
        return writeLocked();
    }

    // Snapshot and write under writeMutex, so writes reach the file in the
    // order their snapshots were taken.
    bool writeLocked() {
        Value::Dictionary snapshot;
        fs::path target;
        {
            std::lock_guard l(mutex);
            // Cleared even when nothing is dirty, so the next change schedules a new write.
            writeScheduled = false;
            if (!dirty) return true;
            if (!writable) {
                if (!reportedUnwritable) {
                    reportedUnwritable = true;
                    logf("Could not save user defaults to %s: the unreadable file there is kept", file.c_str());
                }
                return false;
            }
            // dirty is cleared before the I/O, so a change made during the write marks the store
            // dirty again and schedules another write.
            snapshot = values;
            target = file;
            dirty = false;
        }
        std::error_code ec;
        // Errors here are ignored; if the folder is missing, writeFile fails and that failure is
        // reported.
        fs::create_directories(target.parent_path(), ec);
        auto st = PropertyList::writeFile(target, Value(std::move(snapshot)));
        if (!st) {
            logf("Could not save user defaults: %s", st.error().message.c_str());
            std::lock_guard l(mutex);
            // After a failure, dirty is set again only if the path is unchanged. No write is
            // rescheduled, so the next change, synchronize() or the destructor tries again.
            if (file == target) dirty = true;
            return false;
        }
        return true;
    }

    // Callers hold mutex. A stored value hides a registered one with the same key.
    std::optional<Value> lookup(const std::string& key) {
        ensureLoaded();
        if (auto it = values.find(key); it != values.end()) return it->second;
        if (auto it = registered.find(key); it != registered.end()) return it->second;
        return std::nullopt;
    }
};

// Locks even though no other thread can see the object yet, because ensureLoaded expects mutex to
// be held.
UserDefaults::UserDefaults(fs::path file) : state_(std::make_shared<State>(std::move(file), false)) {
    std::lock_guard l(state_->mutex);
    state_->ensureLoaded();
}

// Nothing is read here; the sandbox path is resolved on first use.
UserDefaults::UserDefaults(StandardTag) : state_(std::make_shared<State>(fs::path(), true)) {}

// Writes synchronously. A delayed write still pending afterwards finds its weak_ptr expired and
// does nothing.
UserDefaults::~UserDefaults() { state_->write(); }

UserDefaults& UserDefaults::standard() {
    static UserDefaults instance{StandardTag{}};
    return instance;
}

// Holds writeMutex through both the flush and the clearing, so no delayed write can run between
// them. It calls writeLocked rather than write() because std::mutex cannot be locked twice. Taking
// writeMutex before mutex keeps the lock order.
void UserDefaults::resetStandard() {
    State& s = *standard().state_;
    std::lock_guard wl(s.writeMutex);
    s.writeLocked();
    std::lock_guard l(s.mutex);
    s.loaded = false;
    s.file.clear();
    // The values are dropped without marking dirty, so nothing from the old file is written
    // afterwards.
    s.values.clear();
    s.registered.clear();
    s.dirty = false;
    s.writeScheduled = false;
    s.writable = true;
    s.reportedUnwritable = false;
    s.autosaveDelay = kDefaultAutosaveDelay;
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard l(state_->mutex);
    for (const auto& [k, v] : defaults) {
        // Null values are skipped; a later registration of the same key replaces the earlier one.
        if (!v.isNull()) state_->registered.insert_or_assign(k, v);
    }
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard l(state_->mutex);
    return state_->lookup(key);
}

// An absent key or a non-number gives 0, and a real is truncated, so 2.9 reads as 2.
std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->intValue() : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->doubleValue() : 0.0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->boolValue() : false;
}

// Only stored strings answer; a number is never turned into text.
std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toString() : std::nullopt;
}

std::optional<sb::Date> UserDefaults::dateForKey(const std::string& key) const {
    auto v = objectForKey(key);
    return v ? v->toDate() : std::nullopt;
}

std::optional<Value::Data> UserDefaults::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->isData()) return *v->dataPtr();
    return std::nullopt;
}

std::optional<Value::Array> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->isArray()) return *v->arrayPtr();
    return std::nullopt;
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->isDictionary()) return *v->dictionaryPtr();
    return std::nullopt;
}

bool UserDefaults::setObjectForKey(const Value& value, const std::string& key) {
    if (value.isNull()) {
        removeObjectForKey(key);
        return true;
    }
    // The key is checked with the value: one the file cannot hold would fail every later save.
    if (auto check = PropertyList::toBinary(Value(Value::Dictionary{{key, value}})); !check) {
        logf("Could not store the value for %s in the user defaults: %s", key.c_str(),
             check.error().message.c_str());
        return false;
    }
    std::lock_guard l(state_->mutex);
    state_->ensureLoaded();
    auto it = state_->values.find(key);
    // Equal values change nothing and schedule no write. Integer 1 and real 1.0 are not equal
    // under operator==, so replacing one with the other does count as a change.
    if (it != state_->values.end() && it->second == value) return true;
    state_->values.insert_or_assign(key, value);
    state_->changed();
    return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard l(state_->mutex);
    state_->ensureLoaded();
    // Only the stored layer is erased, so a registered default for the key shows again afterwards.
    if (state_->values.erase(key) > 0) state_->changed();
}

bool UserDefaults::synchronize() {
    {
        // Loading first gives the standard instance its path. The lock is released before write(),
        // which takes writeMutex and then mutex.
        std::lock_guard l(state_->mutex);
        state_->ensureLoaded();
    }
    return state_->write();
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard l(state_->mutex);
    state_->ensureLoaded();
    // Stored values overwrite registered ones with the same key.
    Value::Dictionary out = state_->registered;
    for (const auto& [k, v] : state_->values) out.insert_or_assign(k, v);
    return out;
}

fs::path UserDefaults::filePath() const {
    std::lock_guard l(state_->mutex);
    state_->ensureLoaded();
    return state_->file;
}

void UserDefaults::setAutosaveDelay(double seconds) {
    std::lock_guard l(state_->mutex);
    // Used only by the next scheduling; a write already scheduled keeps its earlier delay.
    state_->autosaveDelay = seconds;
}

double UserDefaults::autosaveDelay() const {
    std::lock_guard l(state_->mutex);
    return state_->autosaveDelay;
}

}  // namespace sb
