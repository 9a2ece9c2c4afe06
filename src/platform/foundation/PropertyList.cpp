/*
 * Converts between Value trees and property lists. Writing goes through check() and then either a
 * binary encoder of its own or a libplist node tree. Reading first bounds the input with its own
 * scan, then hands it to libplist and converts the resulting nodes back. check() applies the
 * limits both writers rely on before either runs, so build() and BinaryWriter::encode() never meet
 * a null value. parseTree sizes its node and decoded-byte limits from the input length, and files
 * are written through a hidden temporary file that is synced and then renamed over the target.
 */
#include "platform/foundation/PropertyList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Strings.h"

namespace sb {

namespace {

namespace fs = std::filesystem;

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr std::int64_t kEpoch2001 = 978307200;

std::string errnoText(int e) { return std::strerror(e); }

// Carries errno as the error code, so callers can test for values such as ENOENT.
Error fileError(int e, const std::string& what, const fs::path& path) {
    return makeError(what + " " + path.string() + ": " + errnoText(e), e);
}

// What any property list we write can hold: no nulls, dates in range, bounded
// nesting, UTF-8 strings, keys without NUL (libplist cannot hand such a key back).
Status check(const Value& v, int depth) {
    // Depth grows by one per array or dictionary level, and the test comes before the type switch,
    // so even a scalar one level too deep is refused.
    if (depth > PropertyList::kMaxDepth) return makeError("The value is nested too deeply for a property list");
    switch (v.type()) {
    case Value::Type::Null: return makeError("A property list cannot hold a null value");
    case Value::Type::String:
        if (!isValidUtf8(*v.stringPtr())) return makeError("A property list cannot hold a string that is not UTF-8");
        return {};
    case Value::Type::Date: {
        // Flooring to whole seconds before the range test makes a time a fraction before the
        // origin count as second -1, matching the int32 seconds that build() hands to
        // plist_new_date.
        const auto sec = std::chrono::floor<std::chrono::seconds>(v.toDate()->time_since_epoch()).count() - kEpoch2001;
        if (sec < std::numeric_limits<std::int32_t>::min() || sec > std::numeric_limits<std::int32_t>::max())
            return makeError("The date is outside the range a property list can hold");
        return {};
    }
    case Value::Type::Array:
        for (const auto& e : *v.arrayPtr())
            if (Status st = check(e, depth + 1); !st) return st;
        return {};
    case Value::Type::Dictionary:
        for (const auto& [k, e] : *v.dictionaryPtr()) {
            if (k.find('\0') != std::string::npos) return makeError("A property-list key cannot hold a NUL character");
            if (!isValidUtf8(k)) return makeError("A property-list key must be UTF-8");
            if (Status st = check(e, depth + 1); !st) return st;
        }
        return {};
    // Bool, Integer, Real and Data need no check.
    default: return {};
    }
}

// Binary encoder that writes every string with its length. Strings that are
// plain ASCII without NUL are stored as ASCII; all others as UTF-16, which
// libplist reads back whole (it would end an ASCII string at a NUL).
class BinaryWriter {
public:
    // Counts the objects first so the reference width is known before any container is encoded. It
    // then lays out the header, each object's bytes in index order, the offset table, and a
    // 32-byte trailer: six zero bytes, the offset size, the reference size, the object count, top
    // object 0 and the table offset. Example: 300 objects need references up to 299, so refSize is
    // 2.
    std::vector<std::uint8_t> write(const Value& root) {
        count_ = countObjects(root);
        refSize_ = bytesFor(count_ > 0 ? count_ - 1 : 0);
        objects_.reserve(count_);
        encode(root);
        std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        const std::uint64_t table = out.size();
        // The table's own start is the largest offset any object can have, so it fixes the offset
        // width.
        const unsigned offSize = bytesFor(table);
        for (auto o : offsets) bigEndian(out, o, offSize);
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offSize));
        out.push_back(static_cast<std::uint8_t>(refSize_));
        bigEndian(out, objects_.size(), 8);
        bigEndian(out, 0, 8);
        bigEndian(out, table, 8);
        return out;
    }

private:
    static unsigned bytesFor(std::uint64_t v) {
        if (v <= 0xFF) return 1;
        if (v <= 0xFFFF) return 2;
        if (v <= 0xFFFFFFFFull) return 4;
        return 8;
    }
    static void bigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned size) {
        for (int s = static_cast<int>(size - 1) * 8; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    // Must match what encode() adds: one object per value, plus one string object per dictionary
    // key, since nothing is shared. A smaller count could pick too narrow a refSize.
    static std::uint64_t countObjects(const Value& v) {
        std::uint64_t n = 1;
        if (auto* a = v.arrayPtr())
            for (const auto& e : *a) n += countObjects(e);
        if (auto* d = v.dictionaryPtr())
            for (const auto& kv : *d) n += 1 + countObjects(kv.second);
        return n;
    }
    // Marker with a length: in its low nibble, or 0xF and an integer object after it.
    static void header(std::vector<std::uint8_t>& o, std::uint8_t kind, std::uint64_t length) {
        if (length < 15) {
            o.push_back(static_cast<std::uint8_t>(kind << 4 | length));
            return;
        }
        o.push_back(static_cast<std::uint8_t>(kind << 4 | 0xF));
        integer(o, length);
    }
    static void integer(std::vector<std::uint8_t>& o, std::uint64_t bits) {
        // Negative values (as two's complement bits) always take eight bytes.
        const unsigned size = bits >> 63 ? 8 : bytesFor(bits);
        // The low nibble is the base-2 logarithm of the byte count, so 1, 2, 4 and 8 bytes give
        // codes 0 to 3.
        o.push_back(static_cast<std::uint8_t>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
        bigEndian(o, bits, size);
    }
    // The double's bits are copied unchanged and stored big-endian in eight bytes; encode() passes
    // 0x23 for reals and 0x33 for dates.
    static void real(std::vector<std::uint8_t>& o, std::uint8_t marker, double d) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        o.push_back(marker);
        bigEndian(o, bits, 8);
    }
    static void string(std::vector<std::uint8_t>& o, const std::string& s) {
        // c > 0 rules out NUL and, where char is signed, every byte of 0x80 or more.
        const bool plain = std::all_of(s.begin(), s.end(), [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80; });
        if (plain) {
            header(o, 0x5, s.size());
            o.insert(o.end(), s.begin(), s.end());
            return;
        }
        std::vector<std::uint16_t> units;
        // Decodes UTF-8 by its lead byte into code points; write() is reached only through
        // toBinary, after check() has required UTF-8. Code points above 0xFFFF become surrogate
        // pairs, so the header counts UTF-16 units rather than characters. Example: U+1F600
        // becomes 0xD83D 0xDE00.
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
            for (int k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += n;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(static_cast<std::uint16_t>(0xD800 | cp >> 10));
                units.push_back(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
            } else {
                units.push_back(static_cast<std::uint16_t>(cp));
            }
        }
        header(o, 0x6, units.size());
        for (auto u : units) bigEndian(o, u, 2);
    }

    std::uint64_t add(std::vector<std::uint8_t> o) {
        objects_.push_back(std::move(o));
        return objects_.size() - 1;
    }
    std::uint64_t addString(const std::string& s) {
        std::vector<std::uint8_t> o;
        string(o, s);
        return add(std::move(o));
    }

    // Objects are numbered in the order add() is called: a container reserves its slot, then its
    // children follow depth-first. Each dictionary key is added as a fresh string object, so equal
    // strings are not shared.
    std::uint64_t encode(const Value& v) {
        std::vector<std::uint8_t> o;
        switch (v.type()) {
        case Value::Type::Null: break;  // refused by check() before
        case Value::Type::Bool: o.push_back(*v.toBool() ? 0x09 : 0x08); break;
        // Negative integers keep their two's complement bits and so take eight bytes.
        case Value::Type::Integer: integer(o, static_cast<std::uint64_t>(*v.toInteger())); break;
        case Value::Type::Real: real(o, 0x23, *v.toReal()); break;
        case Value::Type::String: string(o, *v.stringPtr()); break;
        case Value::Type::Date: {
            const std::int64_t ms =
                std::chrono::round<std::chrono::milliseconds>(v.toDate()->time_since_epoch()).count();
            // Dates are rounded to milliseconds and stored as seconds since the origin in a
            // double. Example: half a second after the origin is stored as 0.5.
            real(o, 0x33, static_cast<double>(ms - kEpoch2001 * 1000) / 1000.0);
            break;
        }
        case Value::Type::Data: {
            const auto& d = *v.dataPtr();
            header(o, 0x4, d.size());
            o.insert(o.end(), d.begin(), d.end());
            break;
        }
        case Value::Type::Array: {
            // The container takes its index before its children so the root is object 0.
            const std::uint64_t self = add({});
            std::vector<std::uint64_t> refs;
            for (const auto& e : *v.arrayPtr()) refs.push_back(encode(e));
            header(o, 0xA, refs.size());
            for (auto r : refs) bigEndian(o, r, refSize_);
            // The reserved slot is filled only now, once the child indices are known.
            objects_[self] = std::move(o);
            return self;
        }
        case Value::Type::Dictionary: {
            const std::uint64_t self = add({});
            std::vector<std::uint64_t> keys, vals;
            // Keys and values are created in alternation but written as all key references
            // followed by all value references.
            for (const auto& [k, e] : *v.dictionaryPtr()) {
                keys.push_back(addString(k));
                vals.push_back(encode(e));
            }
            header(o, 0xD, keys.size());
            for (auto r : keys) bigEndian(o, r, refSize_);
            for (auto r : vals) bigEndian(o, r, refSize_);
            objects_[self] = std::move(o);
            return self;
        }
        }
        return add(std::move(o));
    }

    std::uint64_t count_ = 0;
    unsigned refSize_ = 1;
    std::vector<std::vector<std::uint8_t>> objects_;
};

// Builds a libplist node tree for toPlist, recursing with the same depth limit as check(). Each
// container stays in a PlistPtr until it is complete, so returning early on a child's error
// releases the part already built.
Result<plist_t> build(const Value& v, int depth) {
    if (depth > PropertyList::kMaxDepth) return makeError("The value is nested too deeply for a property list");
    switch (v.type()) {
    case Value::Type::Null: return makeError("A property list cannot hold a null value");
    case Value::Type::Bool: return plist_new_bool(*v.toBool() ? 1 : 0);
    // Binary property lists store integers as signed 64-bit values; the
    // unsigned libplist interface carries the same bits.
    case Value::Type::Integer: return plist_new_uint(static_cast<std::uint64_t>(*v.toInteger()));
    case Value::Type::Real: return plist_new_real(*v.toReal());
    case Value::Type::String:
        // libplist nodes end strings at NUL; binary files from toBinary keep them.
        if (v.stringPtr()->find('\0') != std::string::npos)
            return makeError("A property-list node cannot hold a NUL character");
        return plist_new_string(v.stringPtr()->c_str());
    case Value::Type::Date: {
        using namespace std::chrono;
        const std::int64_t ms = std::chrono::round<milliseconds>(v.toDate()->time_since_epoch()).count();
        // Works in microseconds after the origin, from a time already rounded to milliseconds. C++
        // division truncates toward zero, so a negative remainder borrows one second. Example: 1.5
        // seconds before the origin gives rel -1500000, so sec -1 and usec -500000, corrected to
        // sec -2 and usec 500000.
        const std::int64_t rel = (ms - kEpoch2001 * 1000) * 1000;
        std::int64_t sec = rel / 1000000;
        std::int64_t usec = rel % 1000000;
        if (usec < 0) {
            usec += 1000000;
            sec -= 1;
        }
        if (sec < std::numeric_limits<std::int32_t>::min() || sec > std::numeric_limits<std::int32_t>::max())
            return makeError("The date is outside the range a property list can hold");
        return plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(usec));
    }
    case Value::Type::Data: {
        const auto& d = *v.dataPtr();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Array: {
        PlistPtr arr(plist_new_array());
        for (const auto& e : *v.arrayPtr()) {
            auto child = build(e, depth + 1);
            if (!child) return child.error();
            plist_array_append_item(arr.get(), *child);
        }
        return arr.release();
    }
    case Value::Type::Dictionary: {
        PlistPtr dict(plist_new_dict());
        for (const auto& [k, e] : *v.dictionaryPtr()) {
            auto child = build(e, depth + 1);
            if (!child) return child.error();
            // check() has refused any key holding NUL, so c_str() passes the whole key.
            plist_dict_set_item(dict.get(), k.c_str(), *child);
        }
        return dict.release();
    }
    }
    return makeError("Unknown value type");
}

// Turns a libplist tree back into a Value, recursing with the same depth limit as the writers;
// dictionary keys and plain strings both become strings.
Result<Value> convert(plist_t node, int depth) {
    if (!node) return makeError("Missing property-list node");
    if (depth > PropertyList::kMaxDepth) return makeError("The property list is nested too deeply");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Reinterpreting the unsigned value as signed undoes the cast made in build().
        return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        std::uint64_t len = 0;
        const char* p = plist_get_string_ptr(node, &len);
        // Using the pointer and length together keeps a string that holds NUL whole; a null
        // pointer gives an empty string.
        return Value(std::string(p ? p : "", p ? len : 0));
    }
    case PLIST_DATE: {
        // libplist hands out the seconds truncated toward zero and the
        // microseconds as a truncated magnitude, so the sign follows the
        // seconds and the last microsecond may be lost: dates are kept to the
        // millisecond.
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Rebuilds signed microseconds by giving usec the sign of sec, then rounds to
        // milliseconds. Example: sec -1 with usec 500000 gives -1500000 microseconds, which is
        // -1500 ms.
        const std::int64_t rel = static_cast<std::int64_t>(sec) * 1000000 + (sec < 0 ? -static_cast<std::int64_t>(usec) : usec);
        const auto ms = static_cast<std::int64_t>(std::llround(static_cast<double>(rel) / 1000.0)) + kEpoch2001 * 1000;
        return Value(sb::Date(std::chrono::duration_cast<sb::Date::duration>(std::chrono::milliseconds(ms))));
    }
    case PLIST_DATA: {
        std::uint64_t len = 0;
        const char* p = plist_get_data_ptr(node, &len);
        const auto* b = reinterpret_cast<const std::uint8_t*>(p);
        return Value(Value::Data(b, b + (p ? len : 0)));
    }
    case PLIST_ARRAY: {
        Value::Array out;
        const std::uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            auto e = convert(plist_array_get_item(node, i), depth + 1);
            if (!e) return e.error();
            out.push_back(std::move(*e));
        }
        return Value(std::move(out));
    }
    case PLIST_DICT: {
        Value::Dictionary out;
        // The iterator and every key handed out are released with free(), on the error path as
        // well as after a null value ends the walk.
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            if (!val) {
                std::free(key);
                break;
            }
            std::string k = key ? key : "";
            std::free(key);
            auto e = convert(val, depth + 1);
            if (!e) {
                std::free(it);
                return e.error();
            }
            // If a key repeats, its last value is kept.
            out.insert_or_assign(std::move(k), std::move(*e));
        }
        std::free(it);
        return Value(std::move(out));
    }
    // UID nodes have no Value form here, so a keyed archive read as a plain property list fails.
    case PLIST_UID: return makeError("The property list holds a keyed-archive reference");
    default: return makeError("The property list holds an unknown node type");
    }
}

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// libplist parses recursively, so a deeply nested file would overflow the
// stack inside it. These scans bound the nesting before libplist sees the data.

// Binary: walks the object graph iteratively; refuses nesting deeper than
// maxDepth, cycles, structural damage, graphs that expand (shared objects are
// copied by libplist at every reference) into more than maxNodes nodes or
// maxBytes of decoded weight, and dictionary keys holding NUL (libplist asserts on them).
bool binaryGraphSound(const std::uint8_t* b, std::size_t len, int maxDepth, std::uint64_t maxNodes,
                      std::uint64_t maxBytes) {
    // The trailer is the last 32 bytes, laid out as BinaryWriter::write produces it. These tests
    // keep every later read inside the file: the offset table must start after the 8-byte header
    // and end before the trailer.
    if (len < 8 + 32) return false;
    const std::uint8_t* trailer = b + len - 32;
    const unsigned offSize = trailer[6];
    const unsigned refSize = trailer[7];
    const std::uint64_t numObjects = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::size_t dataEnd = len - 32;
    if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8) return false;
    if (numObjects == 0 || top >= numObjects || tableOffset < 8 || tableOffset > dataEnd) return false;
    // Dividing instead of multiplying keeps numObjects * offSize from overflowing.
    if (numObjects > (dataEnd - tableOffset) / offSize) return false;

    // A container's references: where they start and how many there are.
    struct Refs {
        std::size_t start = 0;
        std::uint64_t count = 0;
        bool ok = true;
    };
    // An object that is not a container gives an empty, sound Refs and is treated as a leaf. A
    // marker count of 15 means an integer object follows with the real count, whose width 2^n must
    // be at most 8 bytes. A dictionary's count is doubled because both its keys and its values are
    // references.
    auto refsOf = [&](std::uint64_t obj) -> Refs {
        const std::uint64_t off = readBigEndian(b + tableOffset + obj * offSize, offSize);
        if (off < 8 || off >= tableOffset) return {0, 0, false};
        const std::uint8_t marker = b[off];
        const unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return {};
        std::uint64_t count = marker & 0x0F;
        std::size_t pos = off + 1;
        if (count == 0x0F) {
            if (pos >= tableOffset || (b[pos] >> 4) != 0x1) return {0, 0, false};
            const unsigned n = 1u << (b[pos] & 0x0F);
            if (n > 8 || pos + 1 + n > tableOffset) return {0, 0, false};
            count = readBigEndian(b + pos + 1, n);
            pos += 1 + n;
        }
        if (kind == 0xD) {
            if (count > std::numeric_limits<std::uint64_t>::max() / 2) return {0, 0, false};
            count *= 2;
        }
        // As with the offset table, division keeps count * refSize from overflowing.
        if (count > (tableOffset - pos) / refSize) return {0, 0, false};
        return {pos, count, true};
    };

    // A key must be a string; the strings libplist hands out as C strings must not hold NUL.
    auto keySound = [&](std::uint64_t obj) -> bool {
        const std::uint64_t off = readBigEndian(b + tableOffset + obj * offSize, offSize);
        if (off < 8 || off >= tableOffset) return false;
        const unsigned kind = b[off] >> 4;
        if (kind != 0x5 && kind != 0x6 && kind != 0x7) return false;
        std::uint64_t count = b[off] & 0x0F;
        std::size_t pos = off + 1;
        if (count == 0x0F) {
            if (pos >= tableOffset || (b[pos] >> 4) != 0x1) return false;
            const unsigned n = 1u << (b[pos] & 0x0F);
            if (n > 8 || pos + 1 + n > tableOffset) return false;
            count = readBigEndian(b + pos + 1, n);
            pos += 1 + n;
        }
        const unsigned unit = kind == 0x6 ? 2 : 1;
        if (count > (tableOffset - pos) / unit) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (unit == 1 ? b[pos + i] == 0 : (b[pos + 2 * i] == 0 && b[pos + 2 * i + 1] == 0)) return false;
        }
        return true;
    };

    // Decoded weight of one object of its own: kValueWeight, plus its text or data bytes
    // (a UTF-16 unit may become three UTF-8 bytes); a count past the end is cut to what is there.
    auto ownWeight = [&](std::uint64_t obj) -> std::uint64_t {
        const std::uint64_t off = readBigEndian(b + tableOffset + obj * offSize, offSize);
        std::uint64_t w = PropertyList::kValueWeight;
        if (off < 8 || off >= tableOffset) return w;
        const unsigned kind = b[off] >> 4;
        if (kind < 0x4 || kind > 0x7) return w;
        std::uint64_t count = b[off] & 0x0F;
        const std::size_t pos = off + 1;
        if (count == 0x0F && pos < tableOffset && (b[pos] >> 4) == 0x1) {
            const unsigned n = 1u << (b[pos] & 0x0F);
            count = n <= 8 && pos + 1 + n <= tableOffset ? readBigEndian(b + pos + 1, n) : 0;
        }
        // Never more than the rest of the file holds.
        count = std::min<std::uint64_t>(count, tableOffset - pos);
        return w + (kind == 0x6 ? 3 * count : count);
    };

    enum : std::uint8_t { Unvisited, OnStack, Done };
    // Each object is walked only once; a Done object reached again reuses its stored height, node
    // count and weight, so a shared subtree adds its full cost at every reference without being
    // walked again. Meeting an OnStack object again means a cycle.
    std::vector<std::uint8_t> state(numObjects, Unvisited);
    // Height of each finished object: the longest chain of containers below it.
    std::vector<std::uint16_t> height(numObjects, 0);
    // Nodes each finished object expands into, capped just above maxNodes.
    std::vector<std::uint64_t> nodes(numObjects, 0);
    // Decoded weight of each finished object, capped just above maxBytes.
    std::vector<std::uint64_t> weight(numObjects, 0);
    struct Frame {
        std::uint64_t obj;
        Refs refs;
        std::uint64_t next;
        bool dict;
    };
    // Sums stop at the limit plus one, so heavy sharing cannot overflow 64 bits, and the limit is
    // checked after every addition.
    auto addNodes = [&](std::uint64_t& total, std::uint64_t more) {
        total = std::min(total + more, maxNodes + 1);
        return total <= maxNodes;
    };
    auto addWeight = [&](std::uint64_t& total, std::uint64_t more) {
        total = std::min(total + more, maxBytes + 1);
        return total <= maxBytes;
    };
    std::vector<Frame> stack;
    // The root is pushed onto an empty stack, so the size test refuses any object at depth
    // maxDepth + 1 when the root is depth 0.
    auto push = [&](std::uint64_t obj) -> bool {
        if (static_cast<int>(stack.size()) > maxDepth) return false;
        Refs r = refsOf(obj);
        if (!r.ok) return false;
        state[obj] = OnStack;
        nodes[obj] = 1;
        weight[obj] = std::min(ownWeight(obj), maxBytes + 1);
        const std::uint64_t off = readBigEndian(b + tableOffset + obj * offSize, offSize);
        stack.push_back({obj, r, 0, (b[off] >> 4) == 0xD});
        return true;
    };
    if (!push(top)) return false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        // A finished object passes its height, node count and weight up to its parent; its own
        // weight is tested even when it is the root.
        if (f.next == f.refs.count) {
            state[f.obj] = Done;
            const std::uint16_t h = height[f.obj];
            const std::uint64_t n = nodes[f.obj];
            const std::uint64_t w = weight[f.obj];
            stack.pop_back();
            if (w > maxBytes) return false;
            if (!stack.empty()) {
                auto& ph = height[stack.back().obj];
                // The depth limit keeps heights small enough for uint16_t.
                ph = std::max<std::uint16_t>(ph, static_cast<std::uint16_t>(h + 1));
                if (!addNodes(nodes[stack.back().obj], n)) return false;
                if (!addWeight(weight[stack.back().obj], w)) return false;
            }
            continue;
        }
        const std::uint64_t child = readBigEndian(b + f.refs.start + f.next * refSize, refSize);
        // The first half of a dictionary's references are keys and the second half values, as
        // BinaryWriter writes them.
        const bool isKey = f.dict && f.next < f.refs.count / 2;
        ++f.next;
        if (child >= numObjects) return false;
        if (isKey && !keySound(child)) return false;
        if (state[child] == OnStack) return false;
        if (state[child] == Done) {
            // A shared subtree reached again is not walked, so its stored height stands in: the
            // current depth plus that height must stay within maxDepth.
            if (static_cast<int>(stack.size()) + height[child] > maxDepth) return false;
            auto& ph = height[f.obj];
            ph = std::max<std::uint16_t>(ph, static_cast<std::uint16_t>(height[child] + 1));
            if (!addNodes(nodes[f.obj], nodes[child])) return false;
            if (!addWeight(weight[f.obj], weight[child])) return false;
            continue;
        }
        if (!push(child)) return false;
    }
    return true;
}

// XML: counts element nesting (a generous over-estimate of the value nesting).
bool xmlNestingWithin(const std::uint8_t* b, std::size_t len, int maxDepth) {
    // Comments and CDATA sections are skipped whole, so a '<' inside them is not counted.
    // Processing instructions, declarations and self-closing tags leave the depth unchanged, and
    // an unterminated construct ends the scan without refusing the data. Example:
    // "<plist><array><array/></array></plist>" reaches depth 2.
    const std::string_view s(reinterpret_cast<const char*>(b), len);
    int depth = 0;
    std::size_t i = 0;
    while ((i = s.find('<', i)) != std::string_view::npos) {
        if (s.compare(i, 4, "<!--") == 0) {
            i = s.find("-->", i + 4);
            if (i == std::string_view::npos) return true;
            i += 3;
            continue;
        }
        if (s.compare(i, 9, "<![CDATA[") == 0) {
            i = s.find("]]>", i + 9);
            if (i == std::string_view::npos) return true;
            i += 3;
            continue;
        }
        const std::size_t close = s.find('>', i + 1);
        if (close == std::string_view::npos) return true;
        const char first = i + 1 < len ? s[i + 1] : '\0';
        if (first == '/') {
            --depth;
        } else if (first != '?' && first != '!' && s[close - 1] != '/') {
            // The plist and root element wrappers add a few levels of their own.
            if (++depth > maxDepth + 4) return false;
        }
        i = close + 1;
    }
    return true;
}

}  // namespace

// Running check() first means build() only meets values that both writers accept.
Result<PlistPtr> PropertyList::toPlist(const Value& value) {
    if (Status st = check(value, 0); !st) return st.error();
    auto node = build(value, 0);
    if (!node) return node.error();
    return PlistPtr(*node);
}

Result<Value> PropertyList::fromPlist(plist_t node) { return convert(node, 0); }

bool PropertyList::isRepresentable(const Value& value) { return check(value, 0).ok(); }

// The node limit grows with the input size but never passes kMaxNodes; the 1024 lets small files
// still hold a few shared references.
std::uint64_t PropertyList::maxNodesFor(std::size_t length) {
    return std::min<std::uint64_t>(kMaxNodes, std::uint64_t{kMaxNodesPerByte} * length + 1024);
}

std::uint64_t PropertyList::maxDecodedBytesFor(std::size_t length) {
    return std::min<std::uint64_t>(kMaxDecodedBytes, kDecodedBytesPerByte * length + kDecodedBytesBase);
}

// The length must fit the 32-bit size libplist takes. A binary header selects the graph scan, and
// anything else is treated as XML and checked only for nesting. Both scans run before
// plist_from_memory, and a root still null afterwards is taken as failure.
Result<PlistPtr> PropertyList::parseTree(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return makeError("The property list is empty");
    if (length > std::numeric_limits<std::uint32_t>::max()) return makeError("The property list is too large");
    const bool binary = length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    if (binary ? !binaryGraphSound(bytes, length, kMaxDepth, maxNodesFor(length), maxDecodedBytesFor(length))
               : !xmlNestingWithin(bytes, length, kMaxDepth))
        return makeError("The data is not a valid property list or is nested or shared too deeply");
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes), static_cast<std::uint32_t>(length), &root);
    if (!root) return makeError("The data is not a valid property list");
    return PlistPtr(root);
}

Result<Value> PropertyList::parse(const std::uint8_t* bytes, std::size_t length) {
    auto tree = parseTree(bytes, length);
    if (!tree) return tree.error();
    return fromPlist(tree->get());
}

// The buffer from libplist is copied into a vector and released with plist_to_bin_free on both
// paths.
Result<std::vector<std::uint8_t>> PropertyList::toBinary(plist_t node) {
    char* buf = nullptr;
    std::uint32_t len = 0;
    plist_to_bin(node, &buf, &len);
    if (!buf || len == 0) {
        if (buf) plist_to_bin_free(buf);
        return makeError("Could not encode the property list");
    }
    std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(buf), reinterpret_cast<std::uint8_t*>(buf) + len);
    plist_to_bin_free(buf);
    return out;
}

Result<std::vector<std::uint8_t>> PropertyList::toBinary(const Value& value) {
    if (Status st = check(value, 0); !st) return st.error();
    // Uses BinaryWriter rather than libplist, so strings holding NUL keep their full length.
    return BinaryWriter().write(value);
}

Result<std::string> PropertyList::toXml(const Value& value) {
    // Goes through a libplist tree, so unlike toBinary it refuses strings that hold NUL.
    auto tree = toPlist(value);
    if (!tree) return tree.error();
    char* buf = nullptr;
    std::uint32_t len = 0;
    plist_to_xml(tree->get(), &buf, &len);
    if (!buf) return makeError("Could not encode the property list");
    std::string out(buf, len);
    plist_to_xml_free(buf);
    return out;
}

Result<Value> PropertyList::readFile(const fs::path& path) {
    auto bytes = readBytes(path);
    if (!bytes) return bytes.error();
    auto v = parse(*bytes);
    // Parse errors get the path appended; errors from readBytes pass through unchanged with their
    // errno code.
    if (!v) return makeError(v.error().message + " (" + path.string() + ")");
    return v;
}

Status PropertyList::writeFile(const fs::path& path, const Value& value) {
    auto bytes = toBinary(value);
    if (!bytes) return bytes.error();
    return writeBytesAtomically(path, bytes->data(), bytes->size());
}

Status PropertyList::writeFile(const fs::path& path, plist_t node) {
    auto bytes = toBinary(node);
    if (!bytes) return bytes.error();
    return writeBytesAtomically(path, bytes->data(), bytes->size());
}

Result<std::vector<std::uint8_t>> PropertyList::readBytes(const fs::path& path, std::size_t maxBytes) {
    auto text = files::readRegularFile(path, maxBytes);
    if (!text) return text.error();
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// Writes a temporary file in the target's own folder, so the final rename stays on one file system
// and replaces the target in one step. mkostemp fills in the six X characters and opens the file.
// The write loop handles short writes and retries after EINTR, and fsync comes before close and
// rename so the bytes are on disk before the name points at them. Each failure after creation
// removes the temporary file and leaves any existing target as it was.
Status PropertyList::writeBytesAtomically(const fs::path& path, const std::uint8_t* bytes, std::size_t length) {
    // A path without a file name, such as one ending in a slash, is refused with EINVAL.
    if (path.filename().empty()) return makeError("Could not write " + path.string() + ": no file name", EINVAL);
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // Hidden, so folder listings do not show it while it is written.
    std::string tmpl = (dir / (files::tempPrefixFor(path.filename().string()) + "XXXXXX")).string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return fileError(errno, "Could not create a temporary file for", path);

    auto fail = [&](int e, const char* what) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return Status(fileError(e, what, path));
    };
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno, "Could not write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno, "Could not sync");
    // Once close has been attempted, a failure only unlinks the temporary name, so fd is never
    // closed twice.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        return fileError(e, "Could not write", path);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmpl.c_str());
        return fileError(e, "Could not replace", path);
    }
    // Make the rename itself durable; failing here loses nothing already written.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace sb
