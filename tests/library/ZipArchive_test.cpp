#include <gtest/gtest.h>

#include <unzip.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/LibraryTestSupport.h"
#include "library/ZipArchive.h"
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

    sbtest::TempDir sandbox;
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
              (std::vector<std::string>{"../x.wav", "/abs.wav", "sub/../../y.wav", "away/evil.wav", "./"}));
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

}  // namespace
