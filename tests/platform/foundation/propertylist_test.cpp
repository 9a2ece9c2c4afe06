/*
 * Tests PropertyList, which writes sb::Value trees as binary property lists and reads binary or
 * XML lists back, in memory or from files. The helpers build small binary lists byte by byte, so
 * the tests can feed the reader deep nesting and objects shared by many references. The tests
 * check round trips of every value kind, and refusal of values the format cannot hold, of damaged
 * or oversized input, and of strings and keys that cannot be kept whole. They also check the errno
 * codes of file errors and that a write replaces the file atomically.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "support/Fifo.h"
#include "support/TempSandbox.h"

namespace {

using sb::PropertyList;
using sb::Value;
namespace fs = std::filesystem;

// Builds an sb::Date from a millisecond count, so the sample dates carry a fraction of a second
// that a round trip must keep.
sb::Date dateMs(std::int64_t ms) { return sb::Date(std::chrono::milliseconds(ms)); }

// One value of each kind, including a non-ASCII string, an empty data blob, an integer wider than
// 32 bits and nested containers. Each comparison uses a freshly built copy.
Value sampleOfEveryKind() {
    return Value::Dictionary{
        {"bool", true},
        {"int", -42},
        {"big", std::int64_t{1} << 40},
        {"real", 0.25},
        {"string", "Grüße ► 🎵"},
        {"date", dateMs(1700000000123)},
        {"before2001", dateMs(900000000456)},
        {"data", Value::Data{0, 1, 2, 255}},
        {"empty", Value::Data{}},
        {"array", Value::Array{1, "two", Value::Dictionary{{"three", 3.0}}}},
        {"dict", Value::Dictionary{{"nested", Value::Array{}}}},
    };
}

// Reads the whole file as bytes. An unreadable file gives an empty vector, which the caller's size
// check then catches.
std::vector<std::uint8_t> slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the string's bytes unchanged, replacing any existing contents.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(PropertyList, EveryKindRoundTripsThroughABinaryFile) {
    sbtest::TempDir dir;
    const fs::path file = dir.path() / "p.plist";
    ASSERT_TRUE(PropertyList::writeFile(file, sampleOfEveryKind()).ok());
    const auto bytes = slurp(file);
    ASSERT_GE(bytes.size(), 8u);
    // A binary list is expected to begin with the eight-byte magic "bplist00".
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    auto back = PropertyList::readFile(file);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, sampleOfEveryKind());
}

TEST(PropertyList, ReadsXml) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>SortMode</key><integer>2</integer>
  <key>AutoPlayNext</key><false/>
  <key>LastTrashCheck</key><date>2023-11-14T22:13:20Z</date>
  <key>list</key><array><string>a</string><real>1.5</real></array>
</dict></plist>)";
    // parse accepts XML as well as binary input, given as raw bytes.
    auto v = PropertyList::parse(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ((*v)["SortMode"], Value(2));
    EXPECT_EQ((*v)["AutoPlayNext"], Value(false));
    EXPECT_EQ((*v)["LastTrashCheck"], Value(dateMs(1700000000000)));
    EXPECT_EQ((*v)["list"], Value(Value::Array{"a", 1.5}));
}

TEST(PropertyList, RefusesValuesItCannotHold) {
    // A null Value, a null inside a container and a date two centuries out cannot be written.
    // isRepresentable and toBinary must agree on each of them.
    const Value cases[] = {
        Value(),
        Value(Value::Array{1, nullptr}),
        Value(Value::Dictionary{{"k", nullptr}}),
        Value(sb::Date(std::chrono::hours(24 * 365 * 200))),  // about 2170
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(v.description());
        EXPECT_FALSE(PropertyList::isRepresentable(v));
        EXPECT_FALSE(PropertyList::toBinary(v).ok());
    }
    Value deep = 1;
    // This wraps the integer in kMaxDepth + 2 arrays, deeper than the limit allows.
    for (int i = 0; i < PropertyList::kMaxDepth + 2; ++i) deep = Value::Array{deep};
    EXPECT_FALSE(PropertyList::toBinary(deep).ok());
}

TEST(PropertyList, DamagedDataIsRefusedWithoutCrashing) {
    auto good = PropertyList::toBinary(sampleOfEveryKind());
    ASSERT_TRUE(good.ok());
    const auto& bytes = *good;
    // Every truncation.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(PropertyList::parse(bytes.data(), n).ok()) << "truncated to " << n;
    }
    // Single-byte damage anywhere may or may not still parse, but must not crash.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // XOR with these masks changes the low bits, the high bit or every bit of each byte in
        // turn. The parse result is thrown away on purpose.
        for (std::uint8_t x : {0x00, 0x0F, 0x80, 0xFF}) {
            auto copy = bytes;
            copy[i] ^= x;
            (void)PropertyList::parse(copy);
        }
    }
    // "bplist00" alone has the magic but no trailer, and "<?xml" starts an XML document that holds
    // no plist.
    const std::string junk[] = {"not a plist", "<plist><dict><key>a</key></plist>", "bplist00", "<?xml"};
    for (const auto& s : junk) {
        EXPECT_FALSE(PropertyList::parse(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()).ok()) << s;
    }
}

// A binary list of nested one-element arrays, as a hostile file would hold it.
std::vector<std::uint8_t> nestedBinaryArrays(std::uint32_t depth) {
    // Layout: header, objects, offset table, trailer. Each object i before the last is an array
    // holding one 4-byte reference to object i+1, and the last is an empty array, so the nesting
    // is depth levels deep.
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    for (std::uint32_t i = 0; i < depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        if (i + 1 < depth) {
            out.push_back(0xA1);
            be32(i + 1);
        } else {
            out.push_back(0xA0);
        }
    }
    // The offset table starts right after the objects, and its position goes into the trailer.
    const auto table = static_cast<std::uint32_t>(out.size());
    for (auto o : offsets) be32(o);
    // Trailer: six unused bytes and the two sizes, then the object count, the root index 0 and the
    // table position as big-endian 64-bit numbers.
    out.insert(out.end(), 6, 0);
    out.push_back(4);  // offset size
    out.push_back(4);  // reference size
    auto be64 = [&](std::uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be64(depth);
    be64(0);
    be64(table);
    return out;
}

TEST(PropertyList, DeepNestingIsRefusedBeforeParsing) {
    // Ten levels parse, and [0][0] is two levels down and is itself an array.
    auto shallow = PropertyList::parse(nestedBinaryArrays(10));
    ASSERT_TRUE(shallow.ok()) << shallow.error().message;
    EXPECT_EQ((*shallow)[0][0].type(), Value::Type::Array);

    // Deep enough to overflow the stack of a recursive parser.
    EXPECT_FALSE(PropertyList::parse(nestedBinaryArrays(300000)).ok());
    // The same depth in XML: 300000 opening array tags, then their closing tags.
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 300000; ++i) xml += "<array>";
    for (int i = 0; i < 300000; ++i) xml += "</array>";
    xml += "</plist>";
    EXPECT_FALSE(PropertyList::parse(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()).ok());
}

// Arrays each referring `refs` times to the next, `levels` deep.
std::vector<std::uint8_t> sharedBinaryArrays(std::uint8_t levels, std::uint8_t refs) {
    // Offsets and references are one byte each, so the file has to stay small. For example, 40
    // levels with 2 references take 8 + 39 × 3 + 1 = 126 bytes before the table.
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint8_t> offsets;
    for (std::uint8_t i = 0; i < levels; ++i) {
        offsets.push_back(static_cast<std::uint8_t>(out.size()));
        const bool last = i + 1 == levels;
        // The array marker's low bits hold its element count, here refs, and the last level is
        // empty.
        out.push_back(static_cast<std::uint8_t>(0xA0 | (last ? 0 : refs)));
        // Every reference on level i names object i+1, so one array is shared rather than copied.
        // Expanded as a tree, level k appears refs^k times, so 40 levels of 2 give about 2^40
        // values.
        if (!last) out.insert(out.end(), refs, static_cast<std::uint8_t>(i + 1));
    }
    const auto table = static_cast<std::uint8_t>(out.size());
    out.insert(out.end(), offsets.begin(), offsets.end());
    out.insert(out.end(), 6, 0);
    out.push_back(1);
    out.push_back(1);
    for (std::uint64_t v : {std::uint64_t{levels}, std::uint64_t{0}, std::uint64_t{table}})
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    return out;
}

TEST(PropertyList, SharedObjectsAreReadUnlessTheyExplode) {
    // Ten levels of 2 expand to 1023 values, few enough to read.
    auto small = PropertyList::parse(sharedBinaryArrays(10, 2));
    ASSERT_TRUE(small.ok()) << small.error().message;
    // [1][0][1] takes different indices at each level, showing that every reference resolves to
    // the shared array.
    EXPECT_EQ((*small)[1][0][1].type(), Value::Type::Array);

    // The one-second bound covers all three refusals, so the reader cannot build the expanded tree
    // before it refuses.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PropertyList::parse(sharedBinaryArrays(40, 2)).ok());
    auto fixture = PropertyList::readFile(fs::path(SB_FIXTURES_DIR) / "prefs-shared-graph.plist");
    EXPECT_FALSE(fixture.ok());
    // A fuzzed variant of it that still multiplies 200 bytes into nearly a million values.
    EXPECT_FALSE(PropertyList::readFile(fs::path(SB_FIXTURES_DIR) / "prefs-shared-variant.plist").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A binary list whose root array refers `refs` times to one data object of `bytes` bytes.
std::vector<std::uint8_t> sharedBinaryData(std::uint16_t refs, std::uint16_t bytes) {
    std::vector<std::uint8_t> out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    auto be16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    // The root array, object 0, starts right after the header, and its marker says a two-byte
    // count follows.
    const auto array = static_cast<std::uint16_t>(out.size());
    out.insert(out.end(), {0xAF, 0x11});
    be16(refs);
    // refs one-byte references, all naming object 1, the data object.
    out.insert(out.end(), refs, 1);
    const auto data = static_cast<std::uint16_t>(out.size());
    // The data object gives its two-byte length and then that many filler bytes.
    out.insert(out.end(), {0x4F, 0x11});
    be16(bytes);
    out.insert(out.end(), bytes, 0x5A);
    const std::uint64_t table = out.size();
    be16(array);
    be16(data);
    out.insert(out.end(), 6, 0);
    // Offsets are two bytes and references one. The trailer then lists two objects, root 0, and
    // the table position.
    out.push_back(2);
    out.push_back(1);
    for (std::uint64_t v : {std::uint64_t{2}, std::uint64_t{0}, table})
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    return out;
}

TEST(PropertyList, SharedDataIsBoundInBytesNotOnlyInValues) {
    auto few = PropertyList::parse(sharedBinaryData(10, 4096));
    ASSERT_TRUE(few.ok()) << few.error().message;
    // Ten references to one 4096-byte blob come back as ten entries of 4096 bytes each.
    ASSERT_EQ(few->size(), 10u);
    EXPECT_EQ((*few)[9].size(), 4096u);
    // 6 KB that libplist would copy into 8 MB: few values, many bytes.
    const auto many = sharedBinaryData(2000, 4096);
    // The 2001 values stay under maxNodesFor at this input size, so a count of nodes alone would
    // accept the input. The refusal has to come from a bound on expanded bytes.
    ASSERT_LT(2001u, PropertyList::maxNodesFor(many.size()));
    EXPECT_FALSE(PropertyList::parse(many).ok());
}

TEST(PropertyList, ReadingAFifoNeverWaits) {
    sbtest::TempDir dir;
    // Opening a FIFO that has no writer for reading would block, so readFile must refuse it with
    // EINVAL instead of waiting.
    const fs::path fifo = dir.path() / "IAA Setup";
    ASSERT_TRUE(sbtest::makeFifo(fifo));
    // read starts as a successful empty Value, so a failure afterwards can only come from
    // readFile.
    sb::Result<Value> read = Value();
    ASSERT_TRUE(sbtest::returnsWithoutWaitingOn(fifo, [&] { read = PropertyList::readFile(fifo); }));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, EINVAL);
}

TEST(PropertyList, KeysHoldingNulAreRefusedNotAsserted) {
    auto v = PropertyList::readFile(fs::path(SB_FIXTURES_DIR) / "prefs-nul-key.plist");
    EXPECT_FALSE(v.ok());
}

TEST(PropertyList, StringsAreWrittenWithTheirLengths) {
    sbtest::TempDir dir;
    // Strings with embedded NUL bytes must survive a file round trip whole, including a lone NUL
    // and a NUL after a multibyte UTF-8 character.
    const Value kept = Value::Dictionary{
        {"nul", std::string("a\0b", 3)},
        {"only nul", std::string(1, '\0')},
        {"accent and nul", std::string("caf\xC3\xA9\0!", 7)},
        {"array", Value::Array{std::string("\0\0", 2), "plain"}},
    };
    const fs::path file = dir.path() / "strings.plist";
    ASSERT_TRUE(PropertyList::writeFile(file, kept).ok());
    auto back = PropertyList::readFile(file);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, kept);

    // What no reader could hand back whole is refused, never cut or mangled.
    const Value refused[] = {
        Value("caf\xE9"),
        Value(Value::Array{"ok", "\xFF\xFE"}),
        Value(Value::Dictionary{{std::string("k\0ey", 4), 1}}),
        Value(Value::Dictionary{{"caf\xE9", 1}}),
    };
    for (const auto& v : refused) {
        SCOPED_TRACE(v.description());
        EXPECT_FALSE(PropertyList::isRepresentable(v));
        EXPECT_FALSE(PropertyList::toBinary(v).ok());
        EXPECT_FALSE(PropertyList::toPlist(v).ok());
    }
    // A libplist node ends strings at NUL: the tree form refuses what the file keeps.
    EXPECT_FALSE(PropertyList::toPlist(Value(std::string("a\0b", 3))).ok());
}

TEST(PropertyList, FileErrorsCarryTheirErrno) {
    sbtest::TempDir dir;
    auto folder = PropertyList::readFile(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code, EISDIR);
    auto missing = PropertyList::readFile(dir.path() / "none.plist");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    // Writing into a folder that does not exist fails; only ok() is checked, not the error code.
    EXPECT_FALSE(PropertyList::writeFile(dir.path() / "no-such-folder" / "p.plist", Value(1)).ok());
    const fs::path big = dir.path() / "big";
    spit(big, std::string(100, 'x'));
    // The second argument is a byte limit, so a 100-byte file read with a limit of 99 fails with
    // EFBIG.
    auto tooBig = PropertyList::readBytes(big, 99);
    ASSERT_FALSE(tooBig.ok());
    EXPECT_EQ(tooBig.error().code, EFBIG);
}

TEST(PropertyList, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    sbtest::TempDir dir;
    const fs::path file = dir.path() / "p.plist";
    // The write replaces an existing file. Afterwards the folder holds only p.plist, so any
    // temporary file the write used is gone.
    spit(file, "old contents");
    ASSERT_TRUE(PropertyList::writeFile(file, Value(Value::Dictionary{{"k", "new"}})).ok());
    EXPECT_EQ((*PropertyList::readFile(file))["k"], Value("new"));
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
    // A folder in the way is not replaced.
    const fs::path taken = dir.path() / "taken";
    fs::create_directory(taken);
    // A directory at the target path makes the write fail and is left in place.
    EXPECT_FALSE(PropertyList::writeFile(taken, Value(1)).ok());
    EXPECT_TRUE(fs::is_directory(taken));
}

}  // namespace
