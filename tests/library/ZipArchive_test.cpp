#include <gtest/gtest.h>
#include <sys/resource.h>

#include <unzip.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "library/LibraryTestSupport.h"
#include "shared/LibraryPaths.h"
#include "library/ZipArchive.h"
#include "library/ZipTestSupport.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;

struct RawEntry {
    std::string name;
    std::string data;
};

// An archive with exactly these entry names, as a hostile or careless tool would make it.
void writeRawZip(const fs::path& archive, const std::vector<RawEntry>& entries, int method = Z_DEFLATED) {
    zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    ASSERT_TRUE(zf);
    for (const auto& e : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                        method ? Z_DEFAULT_COMPRESSION : 0, 0),
                  ZIP_OK);
        if (!e.data.empty()) zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size()));
        zipCloseFileInZip(zf);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Entry names and contents, in archive order.
std::vector<RawEntry> readZip(const fs::path& archive) {
    std::vector<RawEntry> out;
    unzFile uf = unzOpen64(archive.c_str());
    if (!uf) return out;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        char name[512];
        unz_file_info64 info{};
        unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        std::string data(info.uncompressed_size, '\0');
        unzOpenCurrentFile(uf);
        unzReadCurrentFile(uf, data.data(), static_cast<unsigned>(data.size()));
        unzCloseCurrentFile(uf);
        out.push_back({name, data});
    }
    unzClose(uf);
    return out;
}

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
    ZipArchive::ErrorHandler collect() {
        return [this](const std::string& m) { errors.push_back(m); };
    }

    // Every path in the listing below `dir`, relative to it, folders with a trailing "/".
    static std::vector<std::string> tree(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out.push_back(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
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
        ZipArchive::Writer w(archive, collect());
        for (const auto& f : ZipArchive::regularFilesAtOrBelow(lib / c.item))
            w.addFile(f, ZipArchive::entryName(f, lib.string()));
        ASSERT_TRUE(w.close());
        std::vector<std::string> names;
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
    fs::create_directory_symlink(lib / "Shared", lib / "Drums/shared");
    fs::create_directory_symlink(outside, lib / "Drums/away");
    fs::create_directory_symlink(lib / "Drums", lib / "Drums/again");  // a loop
    const auto listed = ZipArchive::regularFilesAtOrBelow(lib / "Drums", {lib});
    EXPECT_EQ(listed, (std::vector<std::string>{(lib / "Drums/a.wav").string(), (lib / "Drums/shared/s.wav").string()}));
}

TEST_F(ZipArchiveTest, ExtractionStaysInsideTheFolder) {
    fs::create_directories(lib / "Inner");
    fs::create_directory_symlink(outside, lib / "away");
    fs::create_directory_symlink(lib / "Inner", lib / "inner");
    writeFile(lib / "ok.wav", "old");
    const auto archive = sandbox.path() / "mixed.zip";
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
    for (const auto& e : fs::directory_iterator(lib))
        EXPECT_NE(e.path().filename().string().rfind(".unzip-", 0), 0u) << "no temporary file is left";
}

TEST_F(ZipArchiveTest, DamagedEntryLeavesTheOldFileAndReportsIt) {
    writeFile(lib / "take.wav", "original");
    const auto archive = sandbox.path() / "damaged.zip";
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
    EXPECT_EQ(std::distance(fs::directory_iterator(lib), fs::directory_iterator()), 1);
}

TEST_F(ZipArchiveTest, AnythingButAnArchiveCannotBeOpened) {
    writeFile(lib / "fake.zip", "not a zip at all");
    auto summary = ZipArchive::extractAll(lib / "fake.zip", lib, collect());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, "Could not open zip file.");
}

TEST_F(ZipArchiveTest, EmptyFoldersAreStoredAndComeBack) {
    fs::create_directories(lib / "Kit/Empty");
    fs::create_directories(lib / "Kit/Nested/Inner");
    fs::create_directories(lib / "Kit/Full");
    fs::create_directories(lib / "Void");
    writeFile(lib / "Kit/Full/x.wav", "x");
    fs::create_directory_symlink(lib / "Kit", lib / "Kit/Full/loop");  // listed once, not as an empty folder
    struct Case {
        std::string item;
        std::vector<std::string> names;
    } cases[] = {{"Kit", {"Kit/Empty/", "Kit/Full/x.wav", "Kit/Nested/Inner/"}}, {"Void", {"Void/"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        const auto archive = sandbox.path() / (c.item + ".zip");
        ZipArchive::Writer w(archive, collect());
        for (const auto& f : ZipArchive::regularFilesAtOrBelow(lib / c.item, {lib}))
            w.addFile(f, ZipArchive::entryName(f, lib.string()));
        ASSERT_TRUE(w.close());
        std::vector<std::string> names;
        for (const auto& e : readZip(archive)) names.push_back(e.name);
        EXPECT_EQ(names, c.names);
    }
    const fs::path out = sandbox.path() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(ZipArchive::extractAll(sandbox.path() / "Kit.zip", out, collect()));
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
    writeRawZip(archive, {{"Drums/a.wav", "new a"},
                          {"ok.wav", "new ok"},
                          {"ok.wav", "newer ok"},  // replaces what this unzip wrote, no second trip to the trash
                          {"Clash", "a file where a folder is"},
                          {"fresh.wav", "fresh"}});
    auto summary = ZipArchive::extractAll(archive, lib, collect());
    ASSERT_TRUE(summary);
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
    for (const auto& e : fs::directory_iterator(trash)) dated.push_back(e.path());
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_TRUE(std::regex_match(dated[0].filename().string(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << dated[0];
    EXPECT_EQ(tree(dated[0]), (std::vector<std::string>{"Drums/", "Drums/a.wav", "ok.wav"}));
    EXPECT_EQ(readFile(dated[0] / "Drums/a.wav"), "old a");
    EXPECT_EQ(readFile(dated[0] / "ok.wav"), "old ok");
}

TEST_F(ZipArchiveTest, AnArchiveBeyondTheBoundsIsRefusedWhole) {
    writeRawZip(sandbox.path() / "four.zip", {{"1.wav", "1"}, {"2.wav", "2"}, {"3.wav", "3"}, {"4.wav", "4"}});
    libtest::writeZipDeclaring(sandbox.path() / "bomb.zip", 1000, 0xfffffffe);  // about 4 TiB
    ZipArchive::ExtractLimits threeEntries;
    threeEntries.maxEntries = 3;
    struct Case {
        std::string archive;
        ZipArchive::ExtractLimits limits;
        std::string message;
    } cases[] = {
        {"four.zip", threeEntries, "The archive holds 4 entries, more than 3."},
        {"bomb.zip", {}, "The archive unpacks to 4000.0 GiB, more than the "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        auto summary = ZipArchive::extractAll(sandbox.path() / c.archive, lib, collect(), c.limits);
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().message.substr(0, c.message.size()), c.message) << summary.error().message;
        EXPECT_TRUE(fs::is_empty(lib)) << "nothing is written";
    }
    threeEntries.maxEntries = 4;
    auto summary = ZipArchive::extractAll(sandbox.path() / "four.zip", lib, collect(), threeEntries);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->extracted, 4);
}

TEST_F(ZipArchiveTest, AnEntryYieldsNoMoreThanItDeclares) {
    // The bound on space rests on the declared sizes: an entry that holds more gives no more.
    const auto archive = sandbox.path() / "liar.zip";
    writeRawZip(archive, {{"liar.wav", "HELLOHELLOHELLO"}}, 0);
    std::string bytes = readFile(archive);
    const std::uint32_t first = libtest::zipChecksum("HELLO");
    auto patch32 = [&bytes](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const std::size_t local = bytes.find("PK\x03\x04"), central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (const std::size_t header : {local + 14, central + 16}) {
        patch32(header, first);  // checksum
        patch32(header + 8, 5);  // uncompressed size
    }
    writeFile(archive, bytes);
    auto summary = ZipArchive::extractAll(archive, lib, collect());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(readFile(lib / "liar.wav"), "HELLO");
}

TEST_F(ZipArchiveTest, RunningOutOfSpaceStopsAndLeavesNoPartialFile) {
    writeFile(lib / "big.wav", "old");
    std::string noise(512 * 1024, '\0');
    std::uint32_t x = 1;
    for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);  // does not compress
    const auto archive = sandbox.path() / "big.zip";
    writeRawZip(archive, {{"big.wav", noise}, {"after.wav", "a"}});

    // Files may grow to 100 KiB here: the write fails as on a full disk.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto summary = ZipArchive::extractAll(archive, lib, collect());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->failed);
    EXPECT_EQ(summary->extracted, 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("'big.wav'"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("stopped"), std::string::npos) << errors[0];
    EXPECT_EQ(tree(lib), std::vector<std::string>{"big.wav"}) << "no temporary file, and nothing after the failure";
    EXPECT_EQ(readFile(lib / "big.wav"), "old");
    EXPECT_FALSE(fs::exists(Utils::trashcanURL())) << "the old file stays where it was";
}

TEST(ZipExtractSummary, DoneMessageCountsTheReplacedFilesAndTheUnsafeEntries) {
    const struct {
        int replaced;
        std::vector<std::string> skipped;
        std::string text;
    } cases[] = {
        {0, {}, "Unzipped"},
        {0, {"../a"}, "Unzipped\n1 unsafe entry skipped"},
        {0, {"../a", "/b", "link/c"}, "Unzipped\n3 unsafe entries skipped"},
        {1, {}, "Unzipped\n1 existing file replaced, its old version is in the Trash"},
        {3, {"../a"}, "Unzipped\n3 existing files replaced, their old versions are in the Trash\n1 unsafe entry skipped"},
    };
    for (const auto& c : cases) {
        ZipArchive::ExtractSummary s;
        s.replaced = c.replaced;
        s.skipped = c.skipped;
        EXPECT_EQ(s.doneMessage(), c.text);
    }
}

}  // namespace
