/*
 * Exercises the disk clip store through its public calls. addClip copies a source file into the
 * store folder and writes a record for it. A fresh instance's clips() then rebuilds the list from
 * the records on disk. The tests plant hand-made JSON records and odd files in the folder to pin
 * down several rules: which records count as clips, that unreadable entries are skipped without
 * blocking, that a far-future date sorts first and is clamped, where the default folder sits, and
 * that a failed copy leaves the folder empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/clipboard/ClipStore.h"
#include "platform/foundation/Json.h"
#include "support/Fifo.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
using sb::DiskClipStore;
using sbtest::readBytes;

// Writes in binary mode so no newline conversion changes the bytes; the temporary stream flushes
// and closes at the end of the statement.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(ClipStore, AClipKeepsItsBytesAndRecordForTheNextInstanceAndTheSourceStays) {
    sbtest::TempDir dir;
    const fs::path store = dir.path() / "clips", source = dir.path() / "take.wav";
    write(source, "RIFF....first");
    {
        // This instance lives only inside the block, so the later reads come from new instances
        // and can rely only on what reached disk.
        DiskClipStore first(store);
        auto clip = first.addClip(source.string(), "take", {44100, 16, 2}, {{"tempo", 0}, {"sender", "Sonabinder"}});
        ASSERT_TRUE(clip) << clip.error().message;
        EXPECT_EQ(fs::path(clip->path).parent_path(), store);
    }
    // Overwriting the source after the first add shows the store kept its own copy rather than a
    // reference to the source path.
    write(source, "RIFF....second");
    DiskClipStore(store).addClip(source.string(), "take 2", {44100, 16, 1}, {}).value();

    auto clips = DiskClipStore(store).clips();
    ASSERT_TRUE(clips);
    ASSERT_EQ(clips->size(), 2u);
    // Keyed by name because the test does not depend on the order clips() returns.
    std::map<std::string, sb::Clip> byName;
    for (const auto& c : *clips) byName[c.name] = c;
    EXPECT_EQ(readBytes(byName["take"].path), "RIFF....first");
    EXPECT_EQ(readBytes(byName["take 2"].path), "RIFF....second");
    EXPECT_EQ(byName["take"].format.sampleRate, 44100);
    EXPECT_EQ(byName["take"].format.bits, 16u);
    EXPECT_EQ(byName["take"].format.channels, 2u);
    EXPECT_EQ(byName["take 2"].format.channels, 1u);
    EXPECT_EQ(byName["take"].metadata["sender"], "Sonabinder");
    EXPECT_EQ(readBytes(source), "RIFF....second") << "the source is copied, never moved";
}

TEST(ClipStore, ARecordWhoseFileIsNotARegularFileOfItsOwnIsNoClip) {
    sbtest::TempDir dir;
    const fs::path store = dir.path() / "clips";
    fs::create_directories(store / "sub");
    write(dir.path() / "secret.wav", "outside");
    write(store / "sub" / "deep.wav", "deep");
    write(store / "good.wav", "good");
    fs::create_symlink(dir.path() / "secret.wav", store / "link.wav");
    // Each case writes a record, named after its label, whose file field points somewhere. Only a
    // plain file directly inside the store counts. Parent escapes, absolute paths, symlinks,
    // folders, nested files, missing files, non-string values and the store folder itself must all
    // be dropped.
    const struct {
        const char* record;
        nlohmann::json file;
    } cases[] = {
        {"good", "good.wav"},           {"up", "../secret.wav"},      {"absolute", (dir.path() / "secret.wav").string()},
        {"link", "link.wav"},           {"folder", "sub"},            {"below", "sub/deep.wav"},
        {"missing", "gone.wav"},        {"number", 7},                {"dot", "."},
    };
    for (const auto& c : cases)
        write(store / (std::string(c.record) + ".json"),
              sb::Json::dump(nlohmann::json{{"name", c.record}, {"rate", 44100}, {"bits", 16}, {"channels", 2},
                                            {"date", "2026-01-01 10:00:00"}, {"file", c.file}}));
    // A record that is not valid JSON is skipped rather than failing the whole listing.
    write(store / "broken.json", "{not json");

    auto clips = DiskClipStore(store).clips();
    ASSERT_TRUE(clips);
    ASSERT_EQ(clips->size(), 1u);
    EXPECT_EQ(clips->front().name, "good");
    EXPECT_EQ(clips->front().path, (store / "good.wav").string());
}

TEST(ClipStore, AFifoOrAnOversizedFileUnderARecordsNameIsSkippedUnread) {
    sbtest::TempDir dir;
    const fs::path store = dir.path() / "clips";
    fs::create_directories(store);
    write(store / "good.wav", "good");
    write(store / "good.json", sb::Json::dump(nlohmann::json{{"name", "good"}, {"date", "2026-01-01 10:00:00"},
                                                              {"file", "good.wav"}}));
    // Any program may write to the shared folder.
    ASSERT_TRUE(sbtest::makeFifo(store / "evil.json"));
    // This record names a real file, so its size alone is why it must be rejected; the name by
    // itself is 100000 characters.
    write(store / "huge.json", "{\"name\": \"" + std::string(100'000, 'x') + "\", \"file\": \"good.wav\"}");

    // The lambda assigns into this variable, so it has to exist beforehand; it starts as an empty
    // list.
    sb::Result<std::vector<sb::Clip>> clips = std::vector<sb::Clip>{};
    ASSERT_TRUE(sbtest::returnsWithoutWaitingOn(store / "evil.json", [&] { clips = DiskClipStore(store).clips(); }));
    ASSERT_TRUE(clips);
    ASSERT_EQ(clips->size(), 1u);
    EXPECT_EQ(clips->front().name, "good");
}

TEST(ClipStore, AFarFutureDateSortsFirstWithoutOverflowing) {
    sbtest::TempDir dir;
    write(dir.path() / "a.wav", "a");
    write(dir.path() / "b.wav", "b");
    write(dir.path() / "a.json", sb::Json::dump(nlohmann::json{{"name", "now"}, {"date", "2026-01-01 10:00:00"}, {"file", "a.wav"}}));
    write(dir.path() / "b.json", sb::Json::dump(nlohmann::json{{"name", "far"}, {"date", "4328-01-02 03:04:05"}, {"file", "b.wav"}}));
    auto clips = DiskClipStore(dir.path()).clips();
    ASSERT_TRUE(clips);
    ASSERT_EQ(clips->size(), 2u);
    // The far-future record sorts ahead of the current one.
    EXPECT_EQ((*clips)[0].name, "far");
    // Its stored date is clamped to kDateSecondsLimit seconds since 1970 instead of overflowing.
    EXPECT_EQ((*clips)[0].date, sb::dateFromSecondsSince1970(static_cast<double>(sb::kDateSecondsLimit)));
}

TEST(ClipStore, TheUsersStoreLivesInTheDataFolder) {
    const char* oldData = std::getenv("XDG_DATA_HOME");
    // Saved so the original value can be put back and later tests see the environment they started
    // with.
    const std::string saved = oldData ? oldData : "";
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(DiskClipStore::defaultFolder(), fs::path("/data/home/audio-clips"));
    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // With XDG_DATA_HOME unset, the folder falls back under HOME's .local/share; the expectation
    // itself uses /tmp when HOME is also unset.
    EXPECT_EQ(DiskClipStore::defaultFolder(), fs::path(home ? home : "/tmp") / ".local/share/audio-clips");
    // Restores only a variable that existed before; if it was unset, it stays unset after the
    // earlier unsetenv.
    if (oldData) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(ClipStore, AnEmptyOrMissingStoreHasNoClipsAndAFailedCopyLeavesNothing) {
    sbtest::TempDir dir;
    const fs::path store = dir.path() / "clips";
    // The store folder has not been created yet, and listing it must still succeed with no clips.
    auto none = DiskClipStore(store).clips();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto failed = DiskClipStore(store).addClip((dir.path() / "nothing.wav").string(), "x", {44100, 16, 2}, {});
    EXPECT_FALSE(failed);
    // fs::is_empty throws on a path that does not exist, so this expects the failed add to have
    // created the store folder while leaving no partial copy or record in it.
    EXPECT_TRUE(fs::is_empty(store));
}

}  // namespace
