/*
 * Tests ZipArchive's writer, file listing and extractor on archives built on disk, byte by byte
 * where a case needs a damaged or hostile layout. The fixture gives each test a library folder and
 * a folder outside it in a fresh sandbox, and it collects every error the archive code reports, so
 * a test checks both what was written and what was said. Extraction is checked for staying inside
 * the target, refusing over-bound or overlapping archives whole, moving replaced files to a dated
 * Trash folder, and leaving no temporary file after failures. The summary's messages are checked
 * on their own.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "library/LibraryTestSupport.h"
#include "shared/LibraryPaths.h"
#include "library/ZipArchive.h"
#include "library/ZipTestSupport.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sandbox.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib = sandbox.path() / "lib";
        outside = sandbox.path() / "outside";
        fs::create_directories(lib);
        fs::create_directories(outside);
    }
    // Every handler given out appends to the same errors list, so a test sees the messages of all
    // the calls made in it.
    ZipArchive::ErrorHandler collect() {
        return [this](const std::string& m) { errors.push_back(m); };
    }

    // Packs the item of the library folder into a new archive file, as zipping does.
    bool pack(const fs::path& archive, const std::string& item, const std::vector<fs::path>& roots = {}) {
        // Truncating lets a test pack over an older archive. The fd is closed here only after
        // close() has finished writing the archive through it.
        const int fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ZipArchive::Writer w(fd, collect());
        // Entry names are relative to lib, so packing Drums gives names that start with Drums/.
        for (const auto& f : ZipArchive::regularFilesAtOrBelow(lib / item, roots))
            w.addFile(f, ZipArchive::entryName(f, lib.string()));
        const bool ok = w.close();
        ::close(fd);
        return ok;
    }

    // How many entries the folder holds; none when it is missing.
    static std::size_t filesIn(const fs::path& dir) {
        std::error_code ec;
        // The error_code constructor yields the end iterator for a missing folder, so that case
        // counts zero instead of throwing.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
    }

    // Every path in the listing below `dir`, relative to it, folders with a trailing "/".
    static std::vector<std::string> tree(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
        // Sorted, so the result does not depend on the order in which the directory is read.
        std::sort(out.begin(), out.end());
        return out;
    }

    sbtest::TempSandbox sandbox;
    fs::path lib, outside;
    std::vector<std::string> errors;
};

TEST_F(ZipArchiveTest, WritesFilesUnderTheirPathsRelativeToTheFolder) {
    fs::create_directories(lib / "Drums/Loops");
    writeFile(lib / "Drums/a.wav", "aaa");
    writeFile(lib / "Drums/Loops/b.wav", "bbbb");
    writeFile(lib / "Kick.wav", "kick");
    struct Case {
        std::string item;
        std::vector<std::string> names;
    } cases[] = {{"Drums", {"Drums/Loops/b.wav", "Drums/a.wav"}}, {"Kick.wav", {"Kick.wav"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const auto archive = lib / (c.item + ".zip");
        ASSERT_TRUE(pack(archive, c.item));
        std::vector<std::string> names;
        // Names come in archive order. The first entry of Drums.zip is b.wav, as the data check
        // after the loop confirms.
        for (const auto& e : readZip(archive)) names.push_back(e.name);
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(readZip(lib / "Drums.zip")[0].data, "bbbb");
    EXPECT_TRUE(errors.empty());
}

TEST_F(ZipArchiveTest, FileListFollowsLinksInsideTheLibraryOnlyAndOnce) {
    fs::create_directories(lib / "Drums");
    fs::create_directories(lib / "Shared");
    writeFile(lib / "Drums/a.wav", "a");
    writeFile(lib / "Shared/s.wav", "s");
    writeFile(outside / "secret.txt", "x");
    // shared leads inside the library and is followed. away leads outside and is dropped. again
    // points back at Drums and must not list a.wav a second time.
    fs::create_directory_symlink(lib / "Shared", lib / "Drums/shared");
    fs::create_directory_symlink(outside, lib / "Drums/away");
    fs::create_directory_symlink(lib / "Drums", lib / "Drums/again");  // a loop
    // {lib} is the root that followed links must stay within.
    const auto listed = ZipArchive::regularFilesAtOrBelow(lib / "Drums", {lib});
    EXPECT_EQ(listed, (std::vector<std::string>{(lib / "Drums/a.wav").string(), (lib / "Drums/shared/s.wav").string()}));
}

TEST_F(ZipArchiveTest, ExtractionStaysInsideTheFolder) {
    fs::create_directories(lib / "Inner");
    fs::create_directory_symlink(outside, lib / "away");
    fs::create_directory_symlink(lib / "Inner", lib / "inner");
    writeFile(lib / "ok.wav", "old");
    const auto archive = sandbox.path() / "mixed.zip";
    // Four names reach outside lib: one by .., one as an absolute path, one by a .. that climbs
    // past the top, and one through a link to outside. These are skipped, not failed. inner/ goes
    // through a link that stays inside, so it is written.
    writeRawZip(archive, {{"../x.wav", "x"},
                          {"/abs.wav", "abs"},
                          {"sub/../../y.wav", "y"},
                          {"away/evil.wav", "evil"},
                          {"inner/fine.wav", "fine"},
                          {"ok.wav", "new"},
                          {"Folder/", ""},
                          {"deep/er/b.wav", "b"},
                          {"./", ""}});
    auto summary = ZipArchive::extractAll(archive, lib, collect());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->skipped,
              (std::vector<std::string>{"../x.wav", "/abs.wav", "sub/../../y.wav", "away/evil.wav"}))
        << "\"./\" names the folder itself, which is there";
    // Three files come out: inner/fine.wav, ok.wav and deep/er/b.wav. Folder entries are not
    // counted.
    EXPECT_EQ(summary->extracted, 3);
    EXPECT_FALSE(summary->failed);
    EXPECT_TRUE(errors.empty());

    EXPECT_FALSE(existsNoFollow(sandbox.path() / "x.wav"));
    EXPECT_FALSE(existsNoFollow("/abs.wav"));
    EXPECT_FALSE(existsNoFollow(outside / "evil.wav"));
    EXPECT_EQ(readFile(lib / "Inner/fine.wav"), "fine") << "a link that stays inside may be written through";
    EXPECT_EQ(readFile(lib / "ok.wav"), "new") << "an existing file is replaced";
    EXPECT_TRUE(fs::is_directory(lib / "Folder"));
    EXPECT_EQ(readFile(lib / "deep/er/b.wav"), "b");
    // rfind from position 0 is a starts-with test for the temporary prefix.
    for (const auto& e : fs::directory_iterator(lib))
        EXPECT_NE(e.path().filename().string().rfind(".unzip-", 0), 0u) << "no temporary file is left";
}

TEST_F(ZipArchiveTest, DamagedEntryLeavesTheOldFileAndReportsIt) {
    writeFile(lib / "take.wav", "original");
    const auto archive = sandbox.path() / "damaged.zip";
    // Stored rather than compressed, so the entry's text lies verbatim in the archive and can be
    // found and altered below.
    writeRawZip(archive, {{"take.wav", "HELLOHELLOHELLO"}}, 0);
    std::string bytes = readFile(archive);
    bytes[bytes.find("HELLO")] = 'J';  // the stored data no longer matches its checksum
    writeFile(archive, bytes);

    auto summary = ZipArchive::extractAll(archive, lib, collect());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->failed);
    EXPECT_EQ(summary->extracted, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("take.wav"), std::string::npos);
    EXPECT_EQ(readFile(lib / "take.wav"), "original");
    // The old take stays as it was, and no temporary file sits beside it, so lib holds exactly one
    // entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(lib), fs::directory_iterator()), 1);
}

TEST_F(ZipArchiveTest, AnythingButAnArchiveCannotBeOpened) {
    writeFile(lib / "fake.zip", "not a zip at all");
    auto summary = ZipArchive::extractAll(lib / "fake.zip", lib, collect());
    // The archive is refused when opening: the result holds an error, not a summary.
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, "Could not open zip file.");
}

TEST_F(ZipArchiveTest, EmptyFoldersAreStoredAndComeBack) {
    fs::create_directories(lib / "Kit/Empty");
    fs::create_directories(lib / "Kit/Nested/Inner");
    fs::create_directories(lib / "Kit/Full");
    fs::create_directories(lib / "Void");
    writeFile(lib / "Kit/Full/x.wav", "x");
    // The link leads back to Kit, and following it must add no entries.
    fs::create_directory_symlink(lib / "Kit", lib / "Kit/Full/loop");  // listed once, not as an empty folder
    struct Case {
        std::string item;
        std::vector<std::string> names;
    } cases[] = {{"Kit", {"Kit/Empty/", "Kit/Full/x.wav", "Kit/Nested/Inner/"}}, {"Void", {"Void/"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const auto archive = sandbox.path() / (c.item + ".zip");
        ASSERT_TRUE(pack(archive, c.item, {lib}));
        std::vector<std::string> names;
        for (const auto& e : readZip(archive)) names.push_back(e.name);
        EXPECT_EQ(names, c.names);
    }
    const fs::path out = sandbox.path() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(ZipArchive::extractAll(sandbox.path() / "Kit.zip", out, collect()));
    // Extraction recreates the folders implied by file paths as well as the stored empty ones.
    EXPECT_EQ(tree(out), (std::vector<std::string>{"Kit/", "Kit/Empty/", "Kit/Full/", "Kit/Full/x.wav", "Kit/Nested/",
                                                   "Kit/Nested/Inner/"}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(ZipArchiveTest, ReplacedFilesGoToOneDatedTrashFolderFirst) {
    fs::create_directories(lib / "Drums");
    fs::create_directories(lib / "Clash");
    writeFile(lib / "Drums/a.wav", "old a");
    writeFile(lib / "ok.wav", "old ok");
    const auto archive = sandbox.path() / "pack.zip";
    // ok.wav appears twice. Clash names a folder that already exists, so that entry fails.
    writeRawZip(archive, {{"Drums/a.wav", "new a"},
                          {"ok.wav", "new ok"},
                          {"ok.wav", "newer ok"},  // replaces what this unzip wrote, no second trip to the trash
                          {"Clash", "a file where a folder is"},
                          {"fresh.wav", "fresh"}});
    auto summary = ZipArchive::extractAll(archive, lib, collect());
    ASSERT_TRUE(summary);
    // Four files are written: Drums/a.wav, both ok.wav entries and fresh.wav. Clash is the one
    // failure.
    EXPECT_EQ(summary->extracted, 4);
    EXPECT_EQ(summary->replaced, 2) << "the files that were there before, each once";
    EXPECT_EQ(readFile(lib / "Drums/a.wav"), "new a");
    EXPECT_EQ(readFile(lib / "ok.wav"), "newer ok");
    EXPECT_EQ(readFile(lib / "fresh.wav"), "fresh");
    ASSERT_EQ(errors.size(), 1u) << "a folder is not replaced by a file";
    EXPECT_NE(errors[0].find("Clash"), std::string::npos) << errors[0];
    EXPECT_TRUE(fs::is_directory(lib / "Clash"));

    const fs::path trash = Utils::trashcanURL();
    std::vector<fs::path> dated;
    // One unzip uses one dated folder for every file it replaces, and keeps each file's path
    // inside it.
    for (const auto& e : fs::directory_iterator(trash)) dated.push_back(e.path());
    ASSERT_EQ(dated.size(), 1u);
    // The folder is named for the time of the unzip, to the second.
    EXPECT_TRUE(std::regex_match(dated[0].filename().string(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << dated[0];
    EXPECT_EQ(tree(dated[0]), (std::vector<std::string>{"Drums/", "Drums/a.wav", "ok.wav"}));
    EXPECT_EQ(readFile(dated[0] / "Drums/a.wav"), "old a");
    EXPECT_EQ(readFile(dated[0] / "ok.wav"), "old ok");
}

// Unzipping the same archive again within one second finds the replaced file's name
// taken in the dated folder: the older version gets a free name beside it.
TEST_F(ZipArchiveTest, UnzippingAgainWithinOneSecondKeepsEveryReplacedVersion) {
    fs::create_directories(lib / "Drums");
    writeFile(lib / "Drums/a.wav", "mine");
    const auto archive = sandbox.path() / "pack.zip";
    writeRawZip(archive, {{"Drums/a.wav", "packed"}});
    // Whatever second the unzips fall in, its dated folder already holds the name.
    const sb::Date start = sb::now();
    for (int s = 0; s < 5; ++s) {
        const fs::path dated = Utils::datedTrashFolder(start + std::chrono::seconds(s));
        fs::create_directories(dated / "Drums");
        writeFile(dated / "Drums/a.wav", "earlier");
    }
    // The first unzip moves "mine" to the Trash. The second moves the packed copy the first one
    // wrote. Each replaces exactly one file.
    for (int i = 0; i < 2; ++i) {
        auto summary = ZipArchive::extractAll(archive, lib, collect());
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->replaced, 1);
    }
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(readFile(lib / "Drums/a.wav"), "packed");
    std::multiset<std::string> kept;
    for (const auto& e : fs::recursive_directory_iterator(Utils::trashcanURL()))
        if (e.is_regular_file()) kept.insert(readFile(e.path()));
    // The five earlier copies stay untouched and both replaced versions are kept beside them,
    // seven files in all.
    EXPECT_EQ(kept, (std::multiset<std::string>{"earlier", "earlier", "earlier", "earlier", "earlier", "mine", "packed"}));
}

TEST_F(ZipArchiveTest, AnArchiveBeyondTheBoundsIsRefusedWhole) {
    writeRawZip(sandbox.path() / "four.zip", {{"1.wav", "1"}, {"2.wav", "2"}, {"3.wav", "3"}, {"4.wav", "4"}});
    // 1000 entries each declare 0xfffffffe bytes, just under 4 GiB, adding up to the 4000.0 GiB in
    // the message.
    libtest::writeZipDeclaring(sandbox.path() / "bomb.zip", 1000, 0xfffffffe);  // about 4 TiB
    // 2000 entries of 1 GiB each declare 2000 GiB.
    libtest::writeZipDeclaring(sandbox.path() / "bomb64.zip", 2000, 1ull << 30, true);
    ZipArchive::ExtractLimits threeEntries;
    threeEntries.maxEntries = 3;
    struct Case {
        std::string archive;
        ZipArchive::ExtractLimits limits;
        std::string message;
    } cases[] = {
        {"four.zip", threeEntries, "The archive holds 4 entries, more than 3."},
        {"bomb.zip", {}, "The archive unpacks to 4000.0 GiB, more than the "},
        {"bomb64.zip", {}, "The archive unpacks to 2000.0 GiB, more than the "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        auto summary = ZipArchive::extractAll(sandbox.path() / c.archive, lib, collect(), c.limits);
        ASSERT_FALSE(summary);
        // Only the start of each message is compared.
        EXPECT_EQ(summary.error().message.substr(0, c.message.size()), c.message) << summary.error().message;
        EXPECT_TRUE(fs::is_empty(lib)) << "nothing is written";
    }
    // With room for four entries the same archive unzips in full, so the bound is exact.
    threeEntries.maxEntries = 4;
    auto summary = ZipArchive::extractAll(sandbox.path() / "four.zip", lib, collect(), threeEntries);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->extracted, 4);
}

// Entries that share their bytes would unpack one small stream many times over: such an
// archive is refused whole, as the other archivers refuse it.
TEST_F(ZipArchiveTest, EntriesSharingTheirBytesAreRefusedWhole) {
    using libtest::ListedEntry;
    // Many names over one deflated MiB: each would unpack the whole stream again.
    const std::string mib(1 << 20, '\0'), deflated = libtest::rawDeflate(mib);
    // A single local entry holds the deflated MiB; method 8 is deflate.
    const std::string stream = libtest::localEntry("e0", mib, deflated, 8);
    std::vector<ListedEntry> sameStream;
    // All 100 listed entries point at offset 0, so they share one stream.
    for (int i = 0; i < 100; ++i) sameStream.push_back({"e" + std::to_string(i), mib, deflated, 8, 0});
    // One stored entry whose data holds a whole second entry, header and all.
    const std::string inner = libtest::localEntry("inner.wav", "inner", "inner", 0);
    const std::string outer = libtest::localEntry("outer.wav", inner, inner, 0);
    // inner is the tail of outer's data, so this offset lands inside outer's stored bytes.
    const auto innerAt = static_cast<std::uint32_t>(outer.size() - inner.size());
    const std::vector<ListedEntry> nested{{"outer.wav", inner, inner, 0, 0}, {"inner.wav", "inner", "inner", 0, innerAt}};
    const struct {
        const char* archive;
        std::string body;
        std::vector<ListedEntry> entries;
    } cases[] = {{"same-stream.zip", stream, sameStream}, {"nested.zip", outer, nested}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const auto archive = sandbox.path() / c.archive;
        libtest::writeZipListing(archive, c.body, c.entries);
        // The archive opens without complaint; the overlap is refused only when extracting.
        ASSERT_TRUE(ZipArchive::canOpen(archive));
        auto summary = ZipArchive::extractAll(archive, lib, collect());
        ASSERT_FALSE(summary);
        EXPECT_NE(summary.error().message.find("overlap"), std::string::npos) << summary.error().message;
        EXPECT_TRUE(fs::is_empty(lib)) << "nothing is written";
    }
    // The same entries laid one after the other unzip.
    const std::string second = libtest::localEntry("inner.wav", "inner", "inner", 0);
    // Here inner.wav's entry starts right after outer's, so no bytes are shared and both extract.
    // outer.wav's contents are inner's header and data.
    libtest::writeZipListing(sandbox.path() / "apart.zip", outer + second,
                             {{"outer.wav", inner, inner, 0, 0},
                              {"inner.wav", "inner", "inner", 0, static_cast<std::uint32_t>(outer.size())}});
    auto summary = ZipArchive::extractAll(sandbox.path() / "apart.zip", lib, collect());
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->extracted, 2);
    EXPECT_EQ(readFile(lib / "outer.wav"), inner);
    EXPECT_EQ(readFile(lib / "inner.wav"), "inner");
}

TEST_F(ZipArchiveTest, AnEntryYieldsNoMoreThanItDeclares) {
    // The bound on space rests on the declared sizes: an entry that holds more gives no more.
    const auto archive = sandbox.path() / "liar.zip";
    writeRawZip(archive, {{"liar.wav", "HELLOHELLOHELLO"}}, 0);
    std::string bytes = readFile(archive);
    // This is the checksum of the first five bytes, so the shortened output checks out.
    const std::uint32_t first = libtest::zipChecksum("HELLO");
    auto patch32 = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const std::size_t local = bytes.find("PK\x03\x04"), central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // Offsets 14 and 16 are where the local and central headers hold the CRC-32, and the
    // uncompressed size sits 8 bytes later in each. Values are written little-endian.
    for (const std::size_t header : {local + 14, central + 16}) {
        patch32(header, first);  // checksum
        patch32(header + 8, 5);  // uncompressed size
    }
    writeFile(archive, bytes);
    auto summary = ZipArchive::extractAll(archive, lib, collect());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(errors.empty()) << errors[0];
    // Only the declared five bytes come out, with no error, although the entry stores fifteen.
    EXPECT_EQ(readFile(lib / "liar.wav"), "HELLO");
}

TEST_F(ZipArchiveTest, RunningOutOfSpaceStopsAndLeavesNoPartialFile) {
    writeFile(lib / "big.wav", "old");
    const auto archive = sandbox.path() / "big.zip";
    // The 512 KiB entry cannot fit under the 100 KiB limit, and after.wav comes after it.
    writeRawZip(archive, {{"big.wav", noise(512 * 1024)}, {"after.wav", "a"}});

    // Files may grow to 100 KiB here: the write fails as on a full disk.
    auto summary = [&] {
        // The limit is held only while extractAll runs inside the lambda, so the checks below are
        // not bound by it.
        FileSizeLimit limit(100 * 1024);
        return ZipArchive::extractAll(archive, lib, collect());
    }();

    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->failed);
    EXPECT_EQ(summary->extracted, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'big.wav'"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("stopped"), std::string::npos) << errors[0];
    // Extraction stops at the first failed write: after.wav is never written, the old big.wav is
    // neither replaced nor moved to the Trash, and the temporary folder is left empty.
    EXPECT_EQ(tree(lib), std::vector<std::string>{"big.wav"}) << "no temporary file, and nothing after the failure";
    EXPECT_EQ(filesIn(sb::sandbox::tmpDir()), 0u);
    EXPECT_EQ(readFile(lib / "big.wav"), "old");
    EXPECT_FALSE(fs::exists(Utils::trashcanURL())) << "the old file stays where it was";
}

// Info-ZIP's archives with ZIP64 fields on every entry (zip -fz), deflated and stored,
// unzip identical; the space they need is read from those fields, so 1 GiB to spare is
// plenty.
TEST_F(ZipArchiveTest, Zip64ArchivesOfOtherToolsUnzipIdentical) {
    // system returns nonzero when the zip command is missing or fails.
    if (std::system("zip -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "the zip command is not installed";
    fs::create_directories(outside / "Kit/Loops");
    writeFile(outside / "Kit/a.wav", noise(300000));
    writeFile(outside / "Kit/Loops/b.txt", std::string(70000, 'b'));
    // -fz writes ZIP64 fields; -0 stores the entries instead of deflating them.
    for (const std::string options : {"-fz", "-fz -0"}) {
        SCOPED_TRACE(options);
        const fs::path archive = sandbox.path() / "kit.zip", out = sandbox.path() / "out";
        fs::remove(archive);
        fs::remove_all(out);
        fs::create_directories(out);
        // Zipping from inside outside gives entry names that start with Kit/.
        const std::string zip = "cd '" + outside.string() + "' && zip -q -r " + options + " '" + archive.string() + "' Kit";
        ASSERT_EQ(std::system(zip.c_str()), 0);
        auto space = sb::files::fileSystemSpace(out);
        ASSERT_TRUE(space);
        ZipArchive::ExtractLimits limits;
        // The margin takes all but 1 GiB of the free space, so with 50 GiB free it is 49 GiB. When
        // 1 GiB or less is free, the margin is 0.
        limits.spaceMargin = space->free > (1ull << 30) ? space->free - (1ull << 30) : 0;
        auto summary = ZipArchive::extractAll(archive, out, collect(), limits);
        ASSERT_TRUE(summary) << summary.error().message;
        EXPECT_EQ(summary->extracted, 2);
        EXPECT_TRUE(errors.empty()) << errors[0];
        EXPECT_EQ(tree(out), (std::vector<std::string>{"Kit/", "Kit/Loops/", "Kit/Loops/b.txt", "Kit/a.wav"}));
        EXPECT_EQ(readFile(out / "Kit/a.wav"), readFile(outside / "Kit/a.wav"));
        EXPECT_EQ(readFile(out / "Kit/Loops/b.txt"), readFile(outside / "Kit/Loops/b.txt"));
    }
}

// Where an entry meets a folder or a file in its way, the report names the entry and
// what was in the way, never a path of ours.
TEST_F(ZipArchiveTest, AClashNamesTheEntryAndWhatIsInItsWay) {
    const struct {
        std::vector<RawEntry> entries;
        int extracted;
        std::string message;
    } cases[] = {
        {{{"dir", "file"}, {"dir/", ""}}, 1, "Could not extract 'dir/': the file 'dir' is in the way."},
        {{{"dir/", ""}, {"dir", "file"}}, 0, "Could not extract 'dir': a folder of that name is in the way."},
        {{{"a", "file"}, {"a/b/c.wav", "c"}}, 1, "Could not extract 'a/b/c.wav': the file 'a' is in the way."},
        {{{"Kit/", ""}, {"Kit/x", "x"}, {"Kit/x/y.wav", "y"}}, 1,
         "Could not extract 'Kit/x/y.wav': the file 'Kit/x' is in the way."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from an empty lib and an empty error list, so leftovers from one case
        // cannot clash with the next.
        fs::remove_all(lib);
        fs::create_directories(lib);
        errors.clear();
        writeRawZip(sandbox.path() / "clash.zip", c.entries);
        auto summary = ZipArchive::extractAll(sandbox.path() / "clash.zip", lib, collect());
        ASSERT_TRUE(summary);
        EXPECT_TRUE(summary->failed);
        EXPECT_EQ(summary->extracted, c.extracted);
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
        EXPECT_EQ(filesIn(sb::sandbox::tmpDir()), 0u) << "no temporary file is left";
    }
}

// The launch's sweep takes what a killed zip or unzip left, and nothing else: a take
// left by a killed recording is still there to be recovered.
TEST_F(ZipArchiveTest, TheSweepTakesOnlyUnheldZipTemporaries) {
    const fs::path tmp = sandbox.path() / "tmp";
    fs::create_directories(tmp);
    for (const char* name : {"zipping-a1b2c3.zip", "unzipping-d4e5f6", "recording-g7h8i9.wav", "cloud-download-j0"})
        writeFile(tmp / name, "left");
    // A temporary held by a running unzip must survive the sweep.
    auto running = sb::files::HeldTempFile::create(tmp, ZipArchive::kUnzipTempPrefix);
    ASSERT_TRUE(running);
    // Two are removed: the zipping and unzipping leftovers. The recording and the download are not
    // zip temporaries, and the held one is still in use.
    EXPECT_EQ(ZipArchive::removeUnfinished(tmp), 2);
    EXPECT_EQ(tree(tmp), (std::vector<std::string>{"cloud-download-j0", "recording-g7h8i9.wav",
                                                   running->path().filename().string()}));
}

TEST(ZipExtractSummary, DoneMessageCountsTheReplacedFilesAndTheSkippedEntries) {
    const struct {
        int replaced;
        std::vector<std::string> skipped, tooLong;
        std::string text;
    } cases[] = {
        {0, {}, {}, "Unzipped"},
        {0, {"../a"}, {}, "Unzipped\n1 unsafe entry skipped"},
        {0, {"../a", "/b", "link/c"}, {}, "Unzipped\n3 unsafe entries skipped"},
        {1, {}, {}, "Unzipped\n1 existing file replaced, its old version is in the Trash"},
        {3, {"../a"}, {}, "Unzipped\n3 existing files replaced, their old versions are in the Trash\n1 unsafe entry skipped"},
        {0, {}, {"x"}, "Unzipped\n1 entry with too long a name skipped"},
        {0, {"../a"}, {"x", "y"}, "Unzipped\n1 unsafe entry skipped\n2 entries with too long names skipped"},
    };
    // Lines are joined by newlines in a fixed order: replaced files, then unsafe entries, then
    // names that are too long. Each line is singular for one and plural otherwise, and a zero
    // count adds no line.
    for (const auto& c : cases) {
        ZipArchive::ExtractSummary s;
        s.replaced = c.replaced;
        s.skipped = c.skipped;
        s.tooLong = c.tooLong;
        EXPECT_EQ(s.doneMessage(), c.text);
    }
}

TEST(ZipExtractSummary, SkippedMessageNamesTheEntriesCountFirstWhenMany) {
    ZipArchive::ExtractSummary none;
    EXPECT_EQ(none.skippedMessage(), "");
    ZipArchive::ExtractSummary one;
    one.skipped = {"../bad\nname\xff.wav"};
    // The newline in the name is dropped and the invalid byte 0xFF becomes U+FFFD, encoded EF BF
    // BD, so each name prints on one line.
    EXPECT_EQ(one.skippedMessage(), "This entry was skipped, its name is unsafe:\n../badname\xEF\xBF\xBD.wav");
    ZipArchive::ExtractSummary many;
    for (int i = 0; i < 25; ++i) many.skipped.push_back("../" + std::to_string(i));
    std::string expected = "These 25 entries were skipped, their names are unsafe:";
    for (int i = 0; i < 20; ++i) expected += "\n../" + std::to_string(i);
    // Past 20 names the list stops and the rest are counted: 25 gives 20 lines and "and 5 more",
    // with the count moved into the heading.
    EXPECT_EQ(many.skippedMessage(), expected + "\nand 5 more");
}

}  // namespace

// A file that shrinks between being listed and being read fails the archive instead of
// ending its entry short.
TEST(ZipWriter, AFileThatShrankWhileZippingFailsTheArchive) {
    sbtest::TempDir dir;
    const auto source = dir.path() / "take.wav", archive = dir.path() / "out.zip";
    { std::ofstream(source) << std::string(100000, 'x'); }
    // No O_TRUNC is needed because the file is new in a fresh folder.
    const int fd = ::open(archive.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<std::string> errors;
    {
        ZipArchive::Writer writer(fd, [&](const std::string& e) { errors.push_back(e); });
        ASSERT_TRUE(writer.addFile(source, "take.wav"));
        // The shrink comes after addFile has succeeded and before close, so the failure has to
        // surface at close.
        std::filesystem::resize_file(source, 10);
        EXPECT_FALSE(writer.close());
    }
    ::close(fd);
    EXPECT_FALSE(errors.empty());
}
