/*
 * Tests the preferences store: typed setters and getters, saving to a binary property list,
 * fallback to registered defaults, recovery from unreadable files, refusal of values the file
 * format cannot hold, and background saving from several threads. The fixture resets the shared
 * standard instance before and after each test, so the next call to standard() loads afresh from
 * the temporary sandbox. Most tests write, reset, then read through a new instance to show that
 * the values survived the file.
 */
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "support/TempSandbox.h"

namespace {

using sb::PropertyList;
using sb::UserDefaults;
using sb::Value;
namespace fs = std::filesystem;

// The file that standard() loads and saves, inside the sandbox's preferences folder.
fs::path standardFile() { return sb::sandbox::preferencesDir() / "com.tobrenix.sonabinder.plist"; }

// Writes the bytes exactly as given, creating the folders first, to plant a file before the store
// loads it.
void spit(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Each test starts with a fresh sandbox and a standard instance that loads from it.
class UserDefaultsTest : public ::testing::Test {
protected:
    UserDefaultsTest() { UserDefaults::resetStandard(); }
    ~UserDefaultsTest() override { UserDefaults::resetStandard(); }
    sbtest::TempSandbox sandbox;
};

TEST_F(UserDefaultsTest, EveryTypeRoundTripsThroughTheFile) {
    // The time has a fraction of a second, so equality after reload shows that sub-second
    // precision survives the file.
    const sb::Date when{std::chrono::milliseconds(1700000000250)};
    const Value::Array nodeList{Value::Dictionary{{"name", "Synth"}, {"type", "auri"}}};
    const Value::Dictionary format{{"format", 0}, {"channels", 2}, {"samplerate", 44100}};
    auto& d = UserDefaults::standard();
    EXPECT_TRUE(d.setIntegerForKey(2, "SortMode"));
    EXPECT_TRUE(d.setDoubleForKey(120.5, "SnapBpm"));
    EXPECT_TRUE(d.setBoolForKey(false, "AutoPlayNext"));
    EXPECT_TRUE(d.setStringForKey("Grüße", "name"));
    EXPECT_TRUE(d.setDateForKey(when, "LastTrashCheck"));
    EXPECT_TRUE(d.setDataForKey(Value::Data{1, 2, 3}, "blob"));
    EXPECT_TRUE(d.setArrayForKey(nodeList, "LastDownloadableIaaNodeList"));
    EXPECT_TRUE(d.setDictionaryForKey(format, "ConverterFormat"));
    EXPECT_TRUE(d.setObjectForKey(Value(7), "recording.format"));
    ASSERT_TRUE(d.synchronize());
    // The saved file starts with the binary property-list signature, so the binary form is written
    // rather than XML.
    EXPECT_EQ(sbtest::readBytes(standardFile()).substr(0, 8), "bplist00");

    UserDefaults::resetStandard();
    auto& again = UserDefaults::standard();
    EXPECT_EQ(again.integerForKey("SortMode"), 2);
    EXPECT_DOUBLE_EQ(again.doubleForKey("SnapBpm"), 120.5);
    EXPECT_FALSE(again.boolForKey("AutoPlayNext"));
    // objectForKey tells a stored false apart from an absent key, which boolForKey alone cannot.
    ASSERT_TRUE(again.objectForKey("AutoPlayNext").has_value());
    EXPECT_EQ(again.stringForKey("name"), "Grüße");
    EXPECT_EQ(again.dateForKey("LastTrashCheck"), when);
    EXPECT_EQ(again.dataForKey("blob"), (Value::Data{1, 2, 3}));
    EXPECT_EQ(again.arrayForKey("LastDownloadableIaaNodeList"), nodeList);
    EXPECT_EQ(again.dictionaryForKey("ConverterFormat"), format);
    EXPECT_EQ(again.objectForKey("recording.format"), Value(7));

    // Removal reaches the file on the following synchronize, while the other keys stay.
    again.removeObjectForKey("SortMode");
    ASSERT_TRUE(again.synchronize());
    auto onDisk = PropertyList::readFile(standardFile());
    ASSERT_TRUE(onDisk.ok());
    EXPECT_FALSE(onDisk->contains("SortMode"));
    EXPECT_TRUE(onDisk->contains("SnapBpm"));
}

TEST_F(UserDefaultsTest, AbsentKeysAndOtherKindsReadAsNothing) {
    auto& d = UserDefaults::standard();
    d.setStringForKey("5", "text");
    d.setDoubleForKey(1.0, "real");
    // Absent keys read as 0, false or nullopt. Numeric reads coerce a real (1.0 gives 1 and true)
    // but not a string, so "5" reads as 0. Typed getters for other kinds return nullopt.
    EXPECT_EQ(d.integerForKey("absent"), 0);
    EXPECT_FALSE(d.boolForKey("absent"));
    EXPECT_EQ(d.objectForKey("absent"), std::nullopt);
    EXPECT_EQ(d.integerForKey("text"), 0);
    EXPECT_EQ(d.integerForKey("real"), 1);
    EXPECT_TRUE(d.boolForKey("real"));
    EXPECT_EQ(d.stringForKey("real"), std::nullopt);
    EXPECT_EQ(d.arrayForKey("text"), std::nullopt);
    EXPECT_EQ(d.dateForKey("text"), std::nullopt);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreAFallbackThatIsNeverWritten) {
    auto& d = UserDefaults::standard();
    // Registered defaults answer reads for keys with no stored value.
    d.registerDefaults({{"AutoPlayNext", true}, {"recording.channels", 2}, {"recording.bits", 16}});
    EXPECT_TRUE(d.boolForKey("AutoPlayNext"));
    EXPECT_EQ(d.integerForKey("recording.channels"), 2);

    d.setIntegerForKey(1, "recording.channels");
    EXPECT_EQ(d.integerForKey("recording.channels"), 1);
    ASSERT_TRUE(d.synchronize());
    auto onDisk = PropertyList::readFile(standardFile());
    ASSERT_TRUE(onDisk.ok());
    // The file holds only the key that was set, none of the registered defaults.
    // dictionaryRepresentation merges both kinds into three keys.
    EXPECT_EQ(*onDisk, Value(Value::Dictionary{{"recording.channels", 1}}));
    EXPECT_EQ(d.dictionaryRepresentation().size(), 3u);

    d.removeObjectForKey("recording.channels");
    // Removing the stored value makes the registered default show through again.
    EXPECT_EQ(d.integerForKey("recording.channels"), 2);

    UserDefaults::resetStandard();
    // Registered defaults are held only in memory, so a fresh instance does not have them.
    EXPECT_EQ(UserDefaults::standard().objectForKey("AutoPlayNext"), std::nullopt);
}

TEST_F(UserDefaultsTest, UnreadableFilesAreSetAsideAndLogged) {
    // Cutting five bytes off the end damages the binary property list's trailer, so the file
    // cannot be read.
    auto truncated = PropertyList::toBinary(Value(Value::Dictionary{{"SortMode", 2}}));
    ASSERT_TRUE(truncated.ok());
    truncated->resize(truncated->size() - 5);
    // The rows cover garbage, a truncated binary list, valid XML whose root is an array instead of
    // a dictionary, an empty file, and two fixtures.
    const std::string cases[] = {
        "garbage that is no property list",
        std::string(truncated->begin(), truncated->end()),
        std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"),
        std::string(),
        // A key holding NUL (libplist asserted on it) and arrays sharing the next twice, 40 deep.
        sbtest::readBytes(fs::path(SB_FIXTURES_DIR) / "prefs-nul-key.plist"),
        sbtest::readBytes(fs::path(SB_FIXTURES_DIR) / "prefs-shared-graph.plist"),
    };
    // For each bad file, loading starts empty, the file is moved to a ".corrupt" name, and the log
    // names where it went.
    for (const auto& contents : cases) {
        SCOPED_TRACE(contents);
        UserDefaults::resetStandard();
        spit(standardFile(), contents);
        sb::LogCapture log;
        auto& d = UserDefaults::standard();
        EXPECT_EQ(d.integerForKey("SortMode"), 0);
        fs::path aside = standardFile();
        aside += ".corrupt";
        EXPECT_EQ(sbtest::readBytes(aside), contents);
        EXPECT_FALSE(fs::exists(standardFile()));
        EXPECT_TRUE(log.contains(aside.string())) << (log.lines().empty() ? "" : log.lines().front());

        // Starting over works, and a second bad file does not replace the first one set aside.
        d.setIntegerForKey(1, "SortMode");
        ASSERT_TRUE(d.synchronize());
        // After recovery, a normal save writes a readable file again.
        EXPECT_EQ(PropertyList::readFile(standardFile())->operator[]("SortMode"), Value(1));
        UserDefaults::resetStandard();
        // A second bad file goes to ".corrupt.1" and the first set-aside file is left untouched.
        // Both are deleted so the next row finds no ".corrupt" names already taken.
        spit(standardFile(), "another bad file");
        EXPECT_EQ(UserDefaults::standard().integerForKey("SortMode"), 0);
        fs::path second = standardFile();
        second += ".corrupt.1";
        EXPECT_EQ(sbtest::readBytes(second), "another bad file");
        EXPECT_EQ(sbtest::readBytes(aside), contents);
        fs::remove(aside);
        fs::remove(second);
    }
}

TEST_F(UserDefaultsTest, ValuesAPropertyListCannotHoldAreRefused) {
    auto& d = UserDefaults::standard();
    d.setIntegerForKey(3, "k");
    sb::LogCapture log;
    // An array holding null and a date 24*365*200 hours from the Date zero point are both refused.
    // The old value stays in place, and the log names the key.
    EXPECT_FALSE(d.setArrayForKey(Value::Array{1, nullptr}, "k"));
    EXPECT_FALSE(d.setDateForKey(sb::Date(std::chrono::hours(24 * 365 * 200)), "k"));
    EXPECT_EQ(d.integerForKey("k"), 3);
    EXPECT_TRUE(log.contains("k"));
    // Setting null is removal.
    EXPECT_TRUE(d.setObjectForKey(Value(), "k"));
    EXPECT_EQ(d.objectForKey("k"), std::nullopt);
}

TEST_F(UserDefaultsTest, SavedStringsReadBackWholeAndKeysTheFileCannotHoldAreRefused) {
    auto& d = UserDefaults::standard();
    // The string holds a NUL, and it must read back at its full eight bytes after saving.
    const std::string withNul("take\0two", 8);
    EXPECT_TRUE(d.setStringForKey(withNul, "name"));
    EXPECT_TRUE(d.setStringForKey("caf\xC3\xA9", "place"));
    sb::LogCapture log;
    // Values must be valid UTF-8, and a lone 0xE9 is not. Keys may not hold NUL. Both are refused
    // with false.
    EXPECT_FALSE(d.setStringForKey("caf\xE9", "place")) << "not UTF-8";
    EXPECT_FALSE(d.setIntegerForKey(1, std::string("bad\0key", 7)));
    ASSERT_TRUE(d.synchronize());

    UserDefaults::resetStandard();
    auto& again = UserDefaults::standard();
    EXPECT_EQ(again.stringForKey("name"), withNul);
    EXPECT_EQ(again.stringForKey("place"), "caf\xC3\xA9");
    // No ".corrupt" file after the reload shows that the file just written parsed back.
    EXPECT_FALSE(fs::exists(fs::path(standardFile()) += ".corrupt")) << "the file it wrote reads back";
}

TEST(UserDefaultsFile, ChangesAreSavedWithoutSynchronize) {
    sbtest::TempDir dir;
    const fs::path file = dir.path() / "prefs.plist";
    {
        // An instance built on its own file path, bypassing standard().
        UserDefaults d(file);
        // With a negative delay, nothing is written when a value is set. The pending change is
        // written when the instance is destroyed, so the next instance reads 5.
        d.setAutosaveDelay(-1);
        d.setIntegerForKey(5, "flushed");
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(UserDefaults(file).integerForKey("flushed"), 5);

    UserDefaults d(file);
    // With a short positive delay, the change is saved without any call to synchronize.
    d.setAutosaveDelay(0.01);
    d.setStringForKey("soon", "auto");
    // The write runs on a background queue; wait for it with a generous bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool saved = false;
    // Re-reads the file until the value appears or ten seconds pass, sleeping 5 ms between tries.
    while (!saved && std::chrono::steady_clock::now() < deadline) {
        auto onDisk = PropertyList::readFile(file);
        saved = onDisk.ok() && (*onDisk)["auto"] == Value("soon");
        if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(saved);
}

TEST(UserDefaultsFile, ConcurrentReadersAndWritersKeepEveryValue) {
    sbtest::TempDir dir;
    const fs::path file = dir.path() / "prefs.plist";
    {
        UserDefaults d(file);
        // A zero delay schedules a save after every change, so background saves run alongside the
        // explicit synchronize calls and the other threads' writes.
        d.setAutosaveDelay(0);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 200; ++i) {
                    d.setIntegerForKey(i, "t" + std::to_string(t));
                    (void)d.integerForKey("SortMode");
                    if (i % 50 == 0) d.synchronize();
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_TRUE(d.synchronize());
    }
    UserDefaults back(file);
    // Each thread's last write to its own key is 199, so a save must never leave an older snapshot
    // on disk after a newer one.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(back.integerForKey("t" + std::to_string(t)), 199);
}

}  // namespace
