#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

namespace sb {

// Persistent key-value settings in a binary property list.
//
// Two layers: values set here (kept in the file) over registered defaults (kept
// in memory only, never written). Reads coerce numbers as Value does and give
// 0 / false / nullopt for an absent key or a value of another kind.
//
// Persistence: every change schedules a write on the global background queue
// after autosaveDelay() seconds (changes in between share that write);
// synchronize() writes at once, and the destructor writes what is still
// pending. A file that cannot be read or parsed is renamed to
// "<file>.corrupt" (or "<file>.corrupt.N") with a log line and the defaults
// start empty; if it cannot be moved aside it is never overwritten.
//
// Thread-safe: any thread may read and write.
class UserDefaults {
public:
    static constexpr double kDefaultAutosaveDelay = 1.0;

    // The application's defaults: <preferences folder>/<app id>.plist of the
    // current sandbox, loaded on first use.
    static UserDefaults& standard();
    // Tests: writes what is pending, then forgets every value, registration and
    // setting of the standard instance; its next use loads the file of the
    // then-current sandbox. References to standard() stay valid.
    static void resetStandard();

    // Defaults kept in the given file, loaded now.
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Adds to the fallback layer (later registrations of a key win).
    void registerDefaults(const Value::Dictionary& defaults);

    std::optional<Value> objectForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<sb::Date> dateForKey(const std::string& key) const;
    std::optional<Value::Data> dataForKey(const std::string& key) const;
    std::optional<Value::Array> arrayForKey(const std::string& key) const;
    std::optional<Value::Dictionary> dictionaryForKey(const std::string& key) const;

    // A null value removes the key. Answers false, logs and changes nothing
    // when a property list cannot hold the value (null inside a container, a
    // date out of range, too deep nesting).
    bool setObjectForKey(const Value& value, const std::string& key);
    bool setIntegerForKey(std::int64_t value, const std::string& key) { return setObjectForKey(Value(value), key); }
    bool setDoubleForKey(double value, const std::string& key) { return setObjectForKey(Value(value), key); }
    bool setBoolForKey(bool value, const std::string& key) { return setObjectForKey(Value(value), key); }
    bool setStringForKey(const std::string& value, const std::string& key) { return setObjectForKey(Value(value), key); }
    bool setDateForKey(sb::Date value, const std::string& key) { return setObjectForKey(Value(value), key); }
    bool setDataForKey(const Value::Data& value, const std::string& key) { return setObjectForKey(Value(value), key); }
    bool setArrayForKey(const Value::Array& value, const std::string& key) { return setObjectForKey(Value(value), key); }
    bool setDictionaryForKey(const Value::Dictionary& value, const std::string& key) {
        return setObjectForKey(Value(value), key);
    }
    void removeObjectForKey(const std::string& key);

    // Writes now when anything changed since the last write; answers whether
    // the file holds every change.
    bool synchronize();

    // Registered defaults overlaid with the stored values.
    Value::Dictionary dictionaryRepresentation() const;
    std::filesystem::path filePath() const;
    // Negative: no automatic writes, only synchronize() and the destructor.
    void setAutosaveDelay(double seconds);
    double autosaveDelay() const;

private:
    struct State;
    struct StandardTag {};
    explicit UserDefaults(StandardTag);

    std::shared_ptr<State> state_;
};

}  // namespace sb
