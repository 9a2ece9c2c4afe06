/*
 * Tests conversion between Value trees and keyed-archive binary property lists. It inspects the
 * written layout with libplist calls and feeds hand-built or damaged archives back to unarchive.
 * An archive is a top dictionary with $archiver, $version, $top and $objects: $objects[0] is
 * "$null", the root sits at index 1, and containers refer to other entries by UID. The damage
 * tests each reparse a known-good archive into a fresh tree, edit it, write it out again and
 * expect refusal. The sharing tests check that references which multiply the decoded size are
 * refused.
 */
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "platform/foundation/PropertyList.h"
#include "support/TempSandbox.h"

namespace {

using sb::KeyedArchive;
using sb::PlistPtr;
using sb::PropertyList;
using sb::Value;
namespace fs = std::filesystem;

// Produces 20 bytes counting up from seed, so seed 100 gives 100 through 119; distinct seeds keep
// the two filled slots apart.
Value::Data description(std::uint8_t seed) {
    Value::Data d(20);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(seed + i);
    return d;
}

// A saved set-up: four slots, each a 20-byte component description or empty.
Value setup() { return Value::Array{description(1), nullptr, description(100), nullptr}; }

// Reads a string entry and frees the copy libplist allocated; if no string value is set, s stays
// null and the result is empty.
std::string stringAt(plist_t dict, const char* key) {
    plist_t n = plist_dict_get_item(dict, key);
    char* s = nullptr;
    plist_get_string_val(n, &s);
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

// Returns all ones for anything other than a UID, so a wrong node type never matches an expected
// index such as 0 or 1.
std::uint64_t uidAt(plist_t node) {
    std::uint64_t v = ~0ull;
    if (plist_get_node_type(node) == PLIST_UID) plist_get_uid_val(node, &v);
    return v;
}

TEST(KeyedArchive, SetupArrayUsesTheArchiverLayoutAndRoundTrips) {
    auto bytes = KeyedArchive::archive(setup());
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    // The first eight bytes are the binary property list signature.
    ASSERT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "bplist00");

    auto tree = PropertyList::parseTree(bytes->data(), bytes->size());
    ASSERT_TRUE(tree.ok());
    plist_t top = tree->get();
    EXPECT_EQ(stringAt(top, "$archiver"), "NSKeyedArchiver");
    std::uint64_t version = 0;
    plist_get_uint_val(plist_dict_get_item(top, "$version"), &version);
    EXPECT_EQ(version, 100000u);
    // The root reference is UID 1, the entry right after "$null".
    EXPECT_EQ(uidAt(plist_dict_get_item(plist_dict_get_item(top, "$top"), "root")), 1u);
    plist_t objects = plist_dict_get_item(top, "$objects");
    char* first = nullptr;
    plist_get_string_val(plist_array_get_item(objects, 0), &first);
    EXPECT_STREQ(first, "$null");
    std::free(first);

    plist_t root = plist_array_get_item(objects, 1);
    plist_t refs = plist_dict_get_item(root, "NS.objects");
    ASSERT_EQ(plist_array_get_size(refs), 4u);
    // Empty slots are written as references to UID 0, the "$null" entry, rather than left out, so
    // the array keeps four members.
    EXPECT_EQ(uidAt(plist_array_get_item(refs, 1)), 0u);
    EXPECT_EQ(uidAt(plist_array_get_item(refs, 3)), 0u);
    plist_t slot0 = plist_array_get_item(objects, static_cast<std::uint32_t>(uidAt(plist_array_get_item(refs, 0))));
    EXPECT_EQ(plist_get_node_type(slot0), PLIST_DATA);
    // The class is its own $objects entry, reached through the root's $class UID.
    plist_t cls = plist_array_get_item(objects, static_cast<std::uint32_t>(uidAt(plist_dict_get_item(root, "$class"))));
    EXPECT_EQ(stringAt(cls, "$classname"), "NSArray");
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(cls, "$classes")), PLIST_ARRAY);

    auto back = KeyedArchive::unarchive(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, setup());
}

TEST(KeyedArchive, NestedValuesRoundTripThroughAFile) {
    // Microsecond precision checks that sub-second time survives the archive.
    const sb::Date when{std::chrono::microseconds(1700000000123456)};
    const Value v = Value::Dictionary{
        {"name", "Bass ► Delay"},
        {"count", 3},
        {"negative", -70000000000},
        {"gain", 0.5},
        {"on", true},
        {"when", when},
        {"old", sb::Date(std::chrono::seconds(12345))},
        {"slots", setup()},
        {"inner", Value::Dictionary{{"empty", Value::Array{}}, {"none", nullptr}, {"text", ""}}},
    };
    sbtest::TempDir dir;
    const fs::path file = dir.path() / "My Setup";
    // Writing a second archive over the first must replace it fully: reading back gives v, not
    // "replaced".
    ASSERT_TRUE(KeyedArchive::archiveToFile(Value("replaced"), file).ok());
    ASSERT_TRUE(KeyedArchive::archiveToFile(v, file).ok());
    auto back = KeyedArchive::unarchiveFile(file);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, v);

    // A folder and a missing path report EISDIR and ENOENT, so callers can tell the two apart.
    auto folder = KeyedArchive::unarchiveFile(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code, EISDIR);
    EXPECT_EQ(KeyedArchive::unarchiveFile(dir.path() / "none").error().code, ENOENT);
}

// Builds archives by hand: each case edits a valid set-up archive.
struct Damage {
    // Labels the case for SCOPED_TRACE; apply edits the parsed top dictionary and its $objects
    // array in place.
    const char* name;
    std::function<void(plist_t top, plist_t objects)> apply;
};

// Index 1 holds the root array, as the layout test checks.
plist_t rootObject(plist_t objects) { return plist_array_get_item(objects, 1); }

TEST(KeyedArchive, MalformedArchivesAreRefused) {
    const Damage cases[] = {
        {"no $archiver", [](plist_t top, plist_t) { plist_dict_remove_item(top, "$archiver"); }},
        {"other archiver", [](plist_t top, plist_t) { plist_dict_set_item(top, "$archiver", plist_new_string("X")); }},
        {"other version", [](plist_t top, plist_t) { plist_dict_set_item(top, "$version", plist_new_uint(7)); }},
        {"no $objects", [](plist_t top, plist_t) { plist_dict_remove_item(top, "$objects"); }},
        {"no $null", [](plist_t, plist_t o) { plist_array_set_item(o, plist_new_string("x"), 0); }},
        {"no $top", [](plist_t top, plist_t) { plist_dict_remove_item(top, "$top"); }},
        {"root not a UID",
         [](plist_t top, plist_t) { plist_dict_set_item(plist_dict_get_item(top, "$top"), "root", plist_new_uint(1)); }},
        {"root out of range",
         [](plist_t top, plist_t) {
             plist_dict_set_item(plist_dict_get_item(top, "$top"), "root", plist_new_uid(9999));
         }},
        {"member out of range",
         [](plist_t, plist_t o) {
             plist_array_set_item(plist_dict_get_item(rootObject(o), "NS.objects"), plist_new_uid(500), 0);
         }},
        {"member not a UID",
         [](plist_t, plist_t o) {
             plist_array_set_item(plist_dict_get_item(rootObject(o), "NS.objects"), plist_new_uint(2), 0);
         }},
        {"cycle",
         [](plist_t, plist_t o) {
             // Points the root's first member back at the root itself, so a naive walk would
             // recurse without end.
             plist_array_set_item(plist_dict_get_item(rootObject(o), "NS.objects"), plist_new_uid(1), 0);
         }},
        {"no NS.objects", [](plist_t, plist_t o) { plist_dict_remove_item(rootObject(o), "NS.objects"); }},
        {"no $class", [](plist_t, plist_t o) { plist_dict_remove_item(rootObject(o), "$class"); }},
        {"unknown class",
         [](plist_t, plist_t o) {
             plist_t cls = plist_array_get_item(o, static_cast<std::uint32_t>(uidAt(plist_dict_get_item(rootObject(o), "$class"))));
             plist_dict_set_item(cls, "$classname", plist_new_string("NSWindow"));
         }},
        {"class entry as object",
         [](plist_t, plist_t o) {
             // Makes a slot refer to the class dictionary, which must not decode as a value.
             plist_t cls = plist_dict_get_item(rootObject(o), "$class");
             plist_array_set_item(plist_dict_get_item(rootObject(o), "NS.objects"), plist_copy(cls), 0);
         }},
        {"array as object", [](plist_t, plist_t o) { plist_array_set_item(o, plist_new_array(), 2); }},
    };
    auto good = KeyedArchive::archive(setup());
    ASSERT_TRUE(good.ok());
    // Each case starts from a fresh parse of the good bytes, so edits never carry over between
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tree = PropertyList::parseTree(good->data(), good->size());
        ASSERT_TRUE(tree.ok());
        c.apply(tree->get(), plist_dict_get_item(tree->get(), "$objects"));
        auto bytes = PropertyList::toBinary(tree->get());
        ASSERT_TRUE(bytes.ok());
        auto r = KeyedArchive::unarchive(*bytes);
        // On an unexpected success, the decoded value is printed to show what got through.
        ASSERT_FALSE(r.ok()) << r->description();
        // Every refusal here must be reported as malformed rather than as some other error.
        EXPECT_NE(r.error().message.find("malformed"), std::string::npos) << r.error().message;
    }
}

TEST(KeyedArchive, DictionaryAndDateDamageIsRefused) {
    auto good = KeyedArchive::archive(Value::Dictionary{{"a", 1}, {"when", sb::Date{}}});
    ASSERT_TRUE(good.ok());
    // The dictionary at index 1 keeps keys in NS.keys and values in NS.objects; its second value
    // reference leads to the date object, which f edits along with the dictionary.
    auto damage = [&](const std::function<void(plist_t dict, plist_t date)>& f) {
        auto tree = PropertyList::parseTree(good->data(), good->size());
        plist_t objects = plist_dict_get_item(tree->get(), "$objects");
        plist_t dict = plist_array_get_item(objects, 1);
        plist_t dateRef = plist_array_get_item(plist_dict_get_item(dict, "NS.objects"), 1);
        f(dict, plist_array_get_item(objects, static_cast<std::uint32_t>(uidAt(dateRef))));
        return KeyedArchive::unarchive(*PropertyList::toBinary(tree->get()));
    };
    // The no-op edit must still decode, which shows the harness keeps archives valid and the
    // failures below come from the edits.
    EXPECT_TRUE(damage([](plist_t, plist_t) {}).ok());
    EXPECT_FALSE(damage([](plist_t d, plist_t) {
                     // Removing one key leaves more values than keys.
                     plist_array_remove_item(plist_dict_get_item(d, "NS.keys"), 0);
                 }).ok());
    EXPECT_FALSE(damage([](plist_t d, plist_t) {
                     // A key that refers to a number rather than a string.
                     plist_t keys = plist_dict_get_item(d, "NS.keys");
                     plist_t vals = plist_dict_get_item(d, "NS.objects");
                     plist_array_set_item(keys, plist_copy(plist_array_get_item(vals, 0)), 0);
                 }).ok());
    EXPECT_FALSE(damage([](plist_t, plist_t date) { plist_dict_set_item(date, "NS.time", plist_new_string("now")); }).ok());
    EXPECT_FALSE(damage([](plist_t, plist_t date) { plist_dict_remove_item(date, "NS.time"); }).ok());
    // An extremely large time value is refused, as are a missing or non-numeric one.
    EXPECT_FALSE(damage([](plist_t, plist_t date) { plist_dict_set_item(date, "NS.time", plist_new_real(1e300)); }).ok());
}

TEST(KeyedArchive, SharedReferencesAreReadButCannotMultiplyWithoutBound) {
    // Each array holds the previous one twice: a small file that would expand to 2^40 values.
    PlistPtr objects(plist_new_array());
    plist_array_append_item(objects.get(), plist_new_string("$null"));
    plist_t cls = plist_new_dict();
    plist_dict_set_item(cls, "$classname", plist_new_string("NSArray"));
    plist_array_append_item(objects.get(), cls);  // index 1
    plist_array_append_item(objects.get(), plist_new_string("leaf"));  // index 2
    std::uint64_t prev = 2;
    // Each pass adds an array naming the previous entry twice and moves prev to it; after 40
    // passes prev is 42, and the root would expand to 2^40 leaves.
    for (int i = 0; i < 40; ++i) {
        plist_t arr = plist_new_dict();
        plist_t refs = plist_new_array();
        plist_array_append_item(refs, plist_new_uid(prev));
        plist_array_append_item(refs, plist_new_uid(prev));
        plist_dict_set_item(arr, "NS.objects", refs);
        plist_dict_set_item(arr, "$class", plist_new_uid(1));
        plist_array_append_item(objects.get(), arr);
        prev = plist_array_get_size(objects.get()) - 1;
    }
    auto archiveWithRoot = [&](std::uint64_t root) {
        PlistPtr top(plist_new_dict());
        plist_dict_set_item(top.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(top.get(), "$version", plist_new_uint(100000));
        plist_t t = plist_new_dict();
        plist_dict_set_item(t, "root", plist_new_uid(root));
        plist_dict_set_item(top.get(), "$top", t);
        plist_dict_set_item(top.get(), "$objects", plist_copy(objects.get()));
        return *PropertyList::toBinary(top.get());
    };
    // Index 3 is [leaf, leaf] and index 4 holds it twice, so shared references are expanded into
    // full copies.
    auto small = KeyedArchive::unarchive(archiveWithRoot(4));  // two levels: [[leaf, leaf], [leaf, leaf]]
    ASSERT_TRUE(small.ok()) << small.error().message;
    EXPECT_EQ(*small, Value(Value::Array{Value::Array{"leaf", "leaf"}, Value::Array{"leaf", "leaf"}}));
    // Decoding stops with a "too many" message instead of trying to build the 2^40 values.
    auto huge = KeyedArchive::unarchive(archiveWithRoot(prev));
    ASSERT_FALSE(huge.ok());
    EXPECT_NE(huge.error().message.find("too many"), std::string::npos);
}

TEST(KeyedArchive, OneDataObjectReferencedOftenIsBoundInBytes) {
    // A set-up archive whose root array names one 4 KB data object `refs` times.
    auto archive = [](std::uint64_t refs) {
        PlistPtr top(plist_new_dict());
        plist_dict_set_item(top.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(top.get(), "$version", plist_new_uint(100000));
        plist_t t = plist_new_dict();
        plist_dict_set_item(t, "root", plist_new_uid(3));
        plist_dict_set_item(top.get(), "$top", t);
        plist_t objects = plist_new_array();
        plist_array_append_item(objects, plist_new_string("$null"));
        plist_t cls = plist_new_dict();
        plist_dict_set_item(cls, "$classname", plist_new_string("NSArray"));
        plist_array_append_item(objects, cls);
        const std::string bytes(4096, 'd');
        plist_array_append_item(objects, plist_new_data(bytes.data(), bytes.size()));
        plist_t arr = plist_new_dict();
        plist_t list = plist_new_array();
        // Each reference is a small UID, so the file stays small however many times the 4096-byte
        // object is named.
        for (std::uint64_t i = 0; i < refs; ++i) plist_array_append_item(list, plist_new_uid(2));
        plist_dict_set_item(arr, "NS.objects", list);
        plist_dict_set_item(arr, "$class", plist_new_uid(1));
        plist_array_append_item(objects, arr);
        plist_dict_set_item(top.get(), "$objects", objects);
        return *PropertyList::toBinary(top.get());
    };
    auto four = KeyedArchive::unarchive(archive(4));
    ASSERT_TRUE(four.ok()) << four.error().message;
    EXPECT_EQ(four->size(), 4u);
    EXPECT_EQ((*four)[3].size(), 4096u);
    // About 8 KB that would decode into 8 MB.
    const auto many = archive(2000);
    ASSERT_LT(many.size(), 10'000u);
    auto refused = KeyedArchive::unarchive(many);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("too many bytes"), std::string::npos);
}

TEST(KeyedArchive, StringsItCannotKeepWholeAreRefusedNotCut) {
    // An embedded NUL in a value or a key, and a lone 0xE9 byte that is not valid UTF-8, must make
    // archive fail rather than write a shortened string.
    const Value cases[] = {
        Value(Value::Dictionary{{"name", std::string("a\0b", 3)}}),
        Value(Value::Dictionary{{std::string("na\0me", 5), 1}}),
        Value(Value::Array{"caf\xE9"}),
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(v.description());
        EXPECT_FALSE(KeyedArchive::archive(v).ok());
    }
}

TEST(KeyedArchive, DataThatIsNoArchiveIsRefused) {
    auto good = KeyedArchive::archive(setup());
    ASSERT_TRUE(good.ok());
    // Empty input, only the eight signature bytes, half the archive and all but its last byte are
    // each refused.
    for (std::size_t n : {std::size_t{0}, std::size_t{8}, good->size() / 2, good->size() - 1}) {
        EXPECT_FALSE(KeyedArchive::unarchive(good->data(), n).ok()) << n;
    }
    // A valid binary property list that lacks the archive layout is refused too, as is plain text.
    auto plain = PropertyList::toBinary(Value(Value::Array{1, 2}));
    EXPECT_FALSE(KeyedArchive::unarchive(*plain).ok());
    const std::string text = "Could not load";
    EXPECT_FALSE(KeyedArchive::unarchive(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()).ok());
}

}  // namespace
