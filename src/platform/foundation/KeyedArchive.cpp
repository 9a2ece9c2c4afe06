/*
 * Writes and reads Value trees in the NSKeyedArchiver layout: a binary property list whose
 * $objects array holds every object, with containers referring to members by UID index and index 0
 * reserved for $null. archive() lets a Writer append objects into that array depth-first and wraps
 * them in $archiver, $version and $top; unarchive() checks the same envelope and hands the array
 * to a Reader that follows UIDs from the root. The Reader refuses cycles, excess depth, too many
 * decoded values and too many decoded bytes, because shared references are copied at each use.
 * Scalars go through PropertyList conversions both ways.
 */
#include "platform/foundation/KeyedArchive.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "platform/foundation/PropertyList.h"

namespace sb {

namespace {

// Seconds between this program's clock epoch and the 2001 epoch that NS.time counts from;
// subtracted when writing dates, added when reading them.
constexpr std::int64_t kEpoch2001 = 978307200;
// The only $version written, and the only one unarchive() accepts.
constexpr std::uint64_t kArchiveVersion = 100000;

Error malformed(const std::string& why) { return makeError("The keyed archive is malformed: " + why); }

class Writer {
public:
    // Index 0 of $objects is the "$null" marker, so UID 0 means null and real objects start at
    // index 1.
    Writer() : objects_(plist_new_array()) { plist_array_append_item(objects_.get(), plist_new_string("$null")); }

    // Returns the UID, the index in $objects, of v's encoding; an error anywhere below abandons
    // the whole archive.
    Result<std::uint64_t> encode(const Value& v, int depth) {
        if (depth > PropertyList::kMaxDepth) return makeError("The value is nested too deeply to archive");
        switch (v.type()) {
        case Value::Type::Null: return std::uint64_t{0};
        case Value::Type::Bool:
        case Value::Type::Integer:
        case Value::Type::Real:
        case Value::Type::String:
        case Value::Type::Data: {
            auto plain = PropertyList::toPlist(v);
            if (!plain) return plain.error();
            // Scalars are stored directly as plist nodes, not wrapped in class objects; release()
            // hands ownership to the objects array.
            return append(plain->release());
        }
        case Value::Type::Date: {
            using namespace std::chrono;
            const std::int64_t ns = duration_cast<nanoseconds>(v.toDate()->time_since_epoch()).count();
            // Subtracting in nanoseconds before converting keeps precision: a date 1 s after the
            // 2001 epoch has ns = (kEpoch2001 + 1) * 1e9, so since2001 = 1.0.
            const double since2001 = static_cast<double>(ns - kEpoch2001 * 1'000'000'000) / 1e9;
            plist_t d = plist_new_dict();
            plist_dict_set_item(d, "NS.time", plist_new_real(since2001));
            // classUid appends each class entry once per Writer and returns the same UID for every
            // later object of that class.
            plist_dict_set_item(d, "$class", plist_new_uid(classUid("NSDate", {"NSDate", "NSObject"})));
            return append(d);
        }
        case Value::Type::Array: {
            // The placeholder gives the array a lower index than its members: a root array holding
            // one string takes index 1, the string 2 and the NSArray class entry 3.
            const std::uint64_t self = reserve();
            PlistPtr refs(plist_new_array());
            for (const auto& e : *v.arrayPtr()) {
                auto uid = encode(e, depth + 1);
                if (!uid) return uid.error();
                plist_array_append_item(refs.get(), plist_new_uid(*uid));
            }
            plist_t d = plist_new_dict();
            plist_dict_set_item(d, "NS.objects", refs.release());
            plist_dict_set_item(d, "$class", plist_new_uid(classUid("NSArray", {"NSArray", "NSObject"})));
            fill(self, d);
            return self;
        }
        case Value::Type::Dictionary: {
            const std::uint64_t self = reserve();
            PlistPtr keys(plist_new_array());
            PlistPtr vals(plist_new_array());
            for (const auto& [k, e] : *v.dictionaryPtr()) {
                auto key = PropertyList::toPlist(Value(k));
                if (!key) return key.error();
                // Each key is appended as its own string object, so equal keys in different
                // dictionaries are not shared.
                const std::uint64_t keyUid = append(key->release());
                auto uid = encode(e, depth + 1);
                if (!uid) return uid.error();
                plist_array_append_item(keys.get(), plist_new_uid(keyUid));
                plist_array_append_item(vals.get(), plist_new_uid(*uid));
            }
            plist_t d = plist_new_dict();
            plist_dict_set_item(d, "NS.keys", keys.release());
            plist_dict_set_item(d, "NS.objects", vals.release());
            plist_dict_set_item(d, "$class",
                                plist_new_uid(classUid("NSDictionary", {"NSDictionary", "NSObject"})));
            fill(self, d);
            return self;
        }
        }
        return makeError("Unknown value type");
    }

    // Moves objects_ into the result, so a Writer can finish only once.
    PlistPtr finish(std::uint64_t rootUid) {
        plist_t top = plist_new_dict();
        plist_dict_set_item(top, "root", plist_new_uid(rootUid));
        plist_t archive = plist_new_dict();
        plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(archive, "$version", plist_new_uint(kArchiveVersion));
        plist_dict_set_item(archive, "$top", top);
        plist_dict_set_item(archive, "$objects", objects_.release());
        return PlistPtr(archive);
    }

private:
    std::uint64_t append(plist_t obj) {
        plist_array_append_item(objects_.get(), obj);
        // The objects array is never empty, so size minus one is the index of the item just
        // appended.
        return plist_array_get_size(objects_.get()) - 1;
    }
    // Containers take their index before their members, as the archiver lays them out.
    std::uint64_t reserve() { return append(plist_new_bool(0)); }
    // Swaps the placeholder node at index for the finished container.
    void fill(std::uint64_t index, plist_t obj) {
        plist_array_set_item(objects_.get(), obj, static_cast<std::uint32_t>(index));
    }
    // chain is written as $classes: the class name followed by its superclasses.
    std::uint64_t classUid(const std::string& name, std::initializer_list<const char*> chain) {
        auto it = classes_.find(name);
        if (it != classes_.end()) return it->second;
        plist_t classes = plist_new_array();
        for (const char* c : chain) plist_array_append_item(classes, plist_new_string(c));
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "$classname", plist_new_string(name.c_str()));
        plist_dict_set_item(entry, "$classes", classes);
        const std::uint64_t uid = append(entry);
        classes_.emplace(name, uid);
        return uid;
    }

    PlistPtr objects_;
    std::map<std::string, std::uint64_t> classes_;
};

// Also false for a null node, so a missing dictionary item or array entry simply fails the test.
bool isType(plist_t node, plist_type t) { return node && plist_get_node_type(node) == t; }

// Copies len bytes from the node's string; gives an empty string when no pointer comes back.
std::string stringOf(plist_t node) {
    std::uint64_t len = 0;
    const char* p = plist_get_string_ptr(node, &len);
    return p ? std::string(p, len) : std::string();
}

class Reader {
public:
    // onStack_ keeps one flag per object, marking those on the current decoding path.
    Reader(plist_t objects, std::uint64_t maxBytes)
        : objects_(objects), count_(plist_array_get_size(objects)), onStack_(count_, false), maxBytes_(maxBytes) {}

    Result<Value> decodeRef(plist_t ref, int depth) {
        if (!isType(ref, PLIST_UID)) return malformed("a reference is not a UID");
        std::uint64_t idx = 0;
        plist_get_uid_val(ref, &idx);
        return decode(idx, depth);
    }

private:
    Result<Value> decode(std::uint64_t idx, int depth) {
        // UID 0 is the "$null" marker and decodes to a null Value.
        if (idx == 0) return Value();
        if (idx >= count_) return malformed("reference " + std::to_string(idx) + " is out of range");
        // Reaching an object still being decoded is a cycle; a shared object not on the path is
        // simply decoded again and copied.
        if (onStack_[idx]) return malformed("reference cycle through object " + std::to_string(idx));
        if (depth > PropertyList::kMaxDepth) return malformed("objects are nested too deeply");
        // Counts every decode, repeated visits of a shared object included, so heavy sharing
        // cannot multiply the output unchecked.
        if (++produced_ > KeyedArchive::kMaxDecodedValues) return malformed("too many objects");
        plist_t node = plist_array_get_item(objects_, static_cast<std::uint32_t>(idx));
        // Placeholder, overwritten by every case that does not return.
        Result<Value> v = makeError("");
        switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN:
        case PLIST_UINT:
        case PLIST_REAL:
        case PLIST_STRING:
        case PLIST_DATA:
        case PLIST_DATE: v = PropertyList::fromPlist(node); break;
        case PLIST_DICT:
            // Only dictionaries can refer to other objects, so only they are marked; the mark is
            // cleared afterwards so later references to the same object still decode.
            onStack_[idx] = true;
            v = decodeObject(node, depth);
            onStack_[idx] = false;
            break;
        default: return malformed("object " + std::to_string(idx) + " has an unexpected type");
        }
        // An object referenced many times is copied at each reference: the copies are weighed.
        if (v && !weigh(*v)) return malformed("the objects decode into too many bytes");
        return v;
    }

    bool weigh(const Value& v) {
        const std::string* s = v.stringPtr();
        const Value::Data* d = v.dataPtr();
        // Each value costs a fixed weight plus its string or data bytes; a container adds only the
        // fixed weight, its members having been weighed on their own decodes.
        decodedBytes_ += PropertyList::kValueWeight + (s ? s->size() : 0) + (d ? d->size() : 0);
        return decodedBytes_ <= maxBytes_;
    }

    Result<std::string> className(plist_t node) {
        plist_t ref = plist_dict_get_item(node, "$class");
        if (!isType(ref, PLIST_UID)) return malformed("an object has no $class reference");
        std::uint64_t idx = 0;
        plist_get_uid_val(ref, &idx);
        // Index 0 is the "$null" marker, which cannot name a class.
        if (idx == 0 || idx >= count_) return malformed("a $class reference is out of range");
        plist_t entry = plist_array_get_item(objects_, static_cast<std::uint32_t>(idx));
        plist_t name = isType(entry, PLIST_DICT) ? plist_dict_get_item(entry, "$classname") : nullptr;
        if (!isType(name, PLIST_STRING)) return malformed("a class entry has no $classname");
        return stringOf(name);
    }

    Result<Value::Array> decodeRefs(plist_t node, const char* key, int depth) {
        plist_t refs = plist_dict_get_item(node, key);
        if (!isType(refs, PLIST_ARRAY)) return malformed(std::string("missing ") + key + " array");
        Value::Array out;
        const std::uint32_t n = plist_array_get_size(refs);
        out.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto e = decodeRef(plist_array_get_item(refs, i), depth + 1);
            if (!e) return e.error();
            out.push_back(std::move(*e));
        }
        return out;
    }

    Result<Value> decodeObject(plist_t node, int depth) {
        auto cls = className(node);
        if (!cls) return cls.error();
        const std::string& name = *cls;
        if (name == "NSArray" || name == "NSMutableArray") {
            auto items = decodeRefs(node, "NS.objects", depth);
            if (!items) return items.error();
            return Value(std::move(*items));
        }
        if (name == "NSDictionary" || name == "NSMutableDictionary") {
            auto keys = decodeRefs(node, "NS.keys", depth);
            if (!keys) return keys.error();
            auto vals = decodeRefs(node, "NS.objects", depth);
            if (!vals) return vals.error();
            // Keys and values are decoded in full before they are paired; a repeated key keeps the
            // last value.
            if (keys->size() != vals->size()) return malformed("dictionary keys and objects differ in number");
            Value::Dictionary out;
            for (std::size_t i = 0; i < keys->size(); ++i) {
                const std::string* k = (*keys)[i].stringPtr();
                if (!k) return malformed("a dictionary key is not a string");
                out.insert_or_assign(*k, std::move((*vals)[i]));
            }
            return Value(std::move(out));
        }
        if (name == "NSDate") {
            plist_t t = plist_dict_get_item(node, "NS.time");
            // NS.time may be stored as an integer or a real; any other kind yields a null Value,
            // which the check below rejects.
            auto secs = isType(t, PLIST_REAL) || isType(t, PLIST_UINT) ? PropertyList::fromPlist(t) : Result<Value>(Value());
            const std::optional<double> s = secs ? secs->toReal() : std::nullopt;
            // Bounded to what a nanosecond time point holds (about 1750 to 2250).
            if (!s || !std::isfinite(*s) || std::fabs(*s) > 8e9) return malformed("a date has no valid NS.time");
            // Rounded to microseconds, then shifted to this clock's epoch: NS.time 1.5 gives
            // 1,500,000 + kEpoch2001 * 1,000,000 microseconds.
            const auto us = static_cast<std::int64_t>(std::llround(*s * 1e6)) + kEpoch2001 * 1'000'000;
            return Value(sb::Date(std::chrono::duration_cast<sb::Date::duration>(std::chrono::microseconds(us))));
        }
        if (name == "NSString" || name == "NSMutableString") {
            plist_t s = plist_dict_get_item(node, "NS.string");
            if (!isType(s, PLIST_STRING)) return malformed("a string object has no NS.string");
            return Value(stringOf(s));
        }
        if (name == "NSData" || name == "NSMutableData") {
            plist_t d = plist_dict_get_item(node, "NS.data");
            if (!isType(d, PLIST_DATA)) return malformed("a data object has no NS.data");
            return PropertyList::fromPlist(d);
        }
        // NSNull decodes to the same null Value as UID 0.
        if (name == "NSNull") return Value();
        return malformed("unsupported class " + name);
    }

    plist_t objects_;
    std::uint64_t count_;
    std::vector<bool> onStack_;
    std::size_t produced_ = 0;
    std::uint64_t maxBytes_;
    std::uint64_t decodedBytes_ = 0;
};

}  // namespace

// Encoding starts at depth 0; the root's UID becomes $top's root entry.
Result<std::vector<std::uint8_t>> KeyedArchive::archive(const Value& root) {
    Writer w;
    auto rootUid = w.encode(root, 0);
    if (!rootUid) return rootUid.error();
    PlistPtr tree = w.finish(*rootUid);
    return PropertyList::toBinary(tree.get());
}

Result<Value> KeyedArchive::unarchive(const std::uint8_t* bytes, std::size_t length) {
    auto tree = PropertyList::parseTree(bytes, length);
    if (!tree) return tree.error();
    plist_t top = tree->get();
    // Every envelope field is checked before any object is decoded, so a malformed header never
    // reaches the Reader.
    if (!isType(top, PLIST_DICT)) return malformed("the top level is not a dictionary");
    plist_t archiver = plist_dict_get_item(top, "$archiver");
    if (!isType(archiver, PLIST_STRING) || stringOf(archiver) != "NSKeyedArchiver")
        return malformed("$archiver is not NSKeyedArchiver");
    plist_t version = plist_dict_get_item(top, "$version");
    std::uint64_t ver = 0;
    if (isType(version, PLIST_UINT)) plist_get_uint_val(version, &ver);
    if (ver != kArchiveVersion) return malformed("$version is not 100000");
    plist_t objects = plist_dict_get_item(top, "$objects");
    if (!isType(objects, PLIST_ARRAY) || plist_array_get_size(objects) == 0)
        return malformed("missing $objects array");
    plist_t first = plist_array_get_item(objects, 0);
    if (!isType(first, PLIST_STRING) || stringOf(first) != "$null") return malformed("$objects does not start with $null");
    plist_t topDict = plist_dict_get_item(top, "$top");
    if (!isType(topDict, PLIST_DICT)) return malformed("missing $top dictionary");
    plist_t root = plist_dict_get_item(topDict, "root");
    if (!root) return malformed("missing root object");
    // The byte budget comes from the input's length, so the decoded output is bounded in
    // proportion to the input.
    return Reader(objects, PropertyList::maxDecodedBytesFor(length)).decodeRef(root, 0);
}

Status KeyedArchive::archiveToFile(const Value& root, const std::filesystem::path& path) {
    auto bytes = archive(root);
    if (!bytes) return bytes.error();
    // Only a fully built archive reaches the file; an encoding error returns before anything is
    // written.
    return PropertyList::writeBytesAtomically(path, bytes->data(), bytes->size());
}

Result<Value> KeyedArchive::unarchiveFile(const std::filesystem::path& path) {
    auto bytes = PropertyList::readBytes(path);
    if (!bytes) return bytes.error();
    // The file's bytes go through the same checks as bytes passed in memory.
    return unarchive(*bytes);
}

}  // namespace sb
