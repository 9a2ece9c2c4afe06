#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "library/LibraryFileOps.h"
#include "library/LibraryTestSupport.h"
#include "library/ZipArchive.h"
#include "library/ZipTestSupport.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sandbox.h"
#include "shared/LibraryPaths.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;
namespace ops = LibraryFileOps;

// Each refusal is the alert's text and leaves the disk as it was.
TEST(LibraryFileOps, RefusalsSayWhyAndChangeNothing) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "Drums/Loops");
    writeFile(root / "Kick.wav", "kick");
    writeFile(root / "Drums/Kick.wav", "other");
    writeFile(root / "Kick.zip", "PK");
    writeFile(root / "notes.txt", "keep");

    auto renamed = ops::renameItem(*file((root / "Kick.wav").string()), root.string(), "notes.txt");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message, "An item with that name already exists!");

    const struct {
        fs::path from, into;
        const char* message;
    } moves[] = {
        {root / "Drums", root / "Drums/Loops", "'Drums' can't be moved into itself!"},
        {root / "Drums", root / "Drums", "'Drums' can't be moved into itself!"},
        {root / "Kick.wav", root / "Drums", "'Kick.wav' already exists at destination folder!"},
    };
    for (const auto& m : moves) {
        auto moved = ops::moveItemInto(m.from.string(), m.into.string());
        ASSERT_FALSE(moved) << m.from << " -> " << m.into;
        EXPECT_EQ(moved.error().message, m.message);
    }

    auto archive = ops::zipTarget(*file((root / "Kick.wav").string()), root.string());
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().message, "'Kick.zip' already exists in this folder. Remove it and try again.");

    auto created = ops::createEmptyFile((root / "notes.txt").string());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message.rfind("Could not create 'notes.txt': ", 0), 0u) << created.error().message;

    EXPECT_EQ(sbtest::readBytes(root / "Kick.wav"), "kick");
    EXPECT_EQ(sbtest::readBytes(root / "Drums/Kick.wav"), "other");
    EXPECT_EQ(sbtest::readBytes(root / "notes.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(root / "Drums/Loops"));
}

// A note is only ever a regular file: a name taken by anything else is passed over.
TEST(LibraryFileOps, TheNoteIsTheFirstNameThatIsFreeOrARegularFile) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    const struct {
        const char* setup;  // what stands at take.txt, take(1).txt: '-' none, 'f' file, 'd' folder, 'l' link
        const char* note;
    } cases[] = {
        {"--", "take.txt"},   {"f-", "take.txt"},     {"d-", "take(1).txt"},
        {"df", "take(1).txt"}, {"dd", "take(2).txt"}, {"l-", "take(1).txt"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        fs::create_directories(root);
        writeFile(root / "take.wav", "wav");
        const fs::path names[] = {root / "take.txt", root / "take(1).txt"};
        for (int i = 0; i < 2; ++i) {
            if (c.setup[i] == 'f') writeFile(names[i], "note");
            if (c.setup[i] == 'd') fs::create_directory(names[i]);
            if (c.setup[i] == 'l') fs::create_symlink(root / "take.wav", names[i]);
        }
        EXPECT_EQ(ops::noteFile((root / "take.wav").string()), (root / c.note).string()) << c.setup;
    }
}

// The names of the folder's entries; none when it is missing.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The bar moves by the bytes packed: one large file moves it on its way, never back.
TEST(LibraryFileOps, ZipProgressMovesByBytesWithinOneLargeFile) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "Take");
    writeFile(root / "Take/big.wav", std::string(3 << 20, 'x'));
    writeFile(root / "Take/small.wav", "s");
    std::vector<float> told;
    auto zipped = ops::writeZip((root / "Take").string(), (root / "Take.zip").string(), root.string(),
                                [&](float f) { told.push_back(f); });
    ASSERT_TRUE(zipped) << zipped.error().message;
    ASSERT_GE(told.size(), 10u);
    EXPECT_EQ(told.front(), 0.0f);
    EXPECT_EQ(told.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_GT(std::count_if(told.begin(), told.end(), [](float f) { return f > 0.1f && f < 0.9f; }), 5)
        << "the large file alone moves the bar";
}

// An archive of the link to the shared folder unzips where it was made, through the
// link; a link to anywhere else still has its entry skipped.
TEST(LibraryFileOps, AnArchiveOfTheSharedFolderLinkUnzipsWhereItWasMade) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    const fs::path shared = Utils::localDocumentsURL();
    const fs::path link = Utils::localDocumentsLinkURL();
    fs::create_directories(root);
    fs::create_directories(shared);
    if (!fs::is_symlink(link)) fs::create_directory_symlink(shared, link);
    writeFile(shared / "a.wav", "aaa");
    const fs::path archive = root / "iTunes File Sharing.zip";
    ASSERT_TRUE(ops::writeZip(link.string(), archive.string(), root.string(), {}));
    ASSERT_EQ(readZip(archive).size(), 1u);
    writeFile(shared / "a.wav", "changed");

    auto unzipped = ops::extractZip(archive.string(), root.string());
    ASSERT_TRUE(unzipped) << unzipped.error().message;
    EXPECT_EQ(unzipped->message, "Unzipped\n1 existing file replaced, its old version is in the Trash");
    EXPECT_EQ(sbtest::readBytes(shared / "a.wav"), "aaa");

    // The same archive where the link leads elsewhere (outside the library).
    const fs::path elsewhere = sandbox.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(root / "Sub");
    fs::create_directory_symlink(elsewhere, root / "Sub/iTunes File Sharing");
    auto refused = ops::extractZip(archive.string(), (root / "Sub").string());
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->message, "Unzipped\n1 unsafe entry skipped");
    EXPECT_NE(refused->skipped.find("a.wav"), std::string::npos) << refused->skipped;
    EXPECT_FALSE(fs::exists(elsewhere / "a.wav"));
}

// The archive is made in the sandbox's tmp folder and only then given its name: one
// taken meanwhile is never replaced, the archive takes the next free name.
TEST(LibraryFileOps, AZipTakesTheNextFreeNameWhenItsNameWasTakenMeanwhile) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "Drums");
    writeFile(root / "Drums/a.wav", "aaa");
    writeFile(root / "Drums.zip", "arrived while zipping");
    ASSERT_TRUE(ops::writeZip((root / "Drums").string(), (root / "Drums.zip").string(), root.string(), {}));
    EXPECT_EQ(sbtest::readBytes(root / "Drums.zip"), "arrived while zipping");
    EXPECT_EQ(readZip(root / "Drums(1).zip").size(), 1u);
    EXPECT_EQ(sbtest::permissionsOf(root / "Drums(1).zip"), sbtest::permissionsOf(root / "Drums/a.wav"));
    EXPECT_EQ(namesIn(sb::sandbox::tmpDir()), std::vector<std::string>{});
}

// A zip that fails on the way (here: the archive may not grow past 64 KiB, as on a full
// disk) leaves nothing, in the library or in the tmp folder.
TEST(LibraryFileOps, AZipThatFailsLeavesNothingBehind) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "Take");
    writeFile(root / "Take/take.wav", noise(1 << 20));
    auto zipped = [&] {
        FileSizeLimit limit(64 * 1024);
        return ops::writeZip((root / "Take").string(), (root / "Take.zip").string(), root.string(), {});
    }();

    ASSERT_FALSE(zipped);
    EXPECT_NE(zipped.error().message.find("too large"), std::string::npos) << zipped.error().message;
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"Take"}));
    EXPECT_EQ(namesIn(sb::sandbox::tmpDir()), std::vector<std::string>{});
}

// A file over 4 GiB goes into the program's own archive with ZIP64 sizes and comes back
// whole. The source is sparse; the copy that comes back is not, so it needs the space.
TEST(LibraryFileOps, AFileOver4GiBRoundTripsThroughAnArchive) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    auto space = sb::files::fileSystemSpace(root);
    if (!space || space->free < 12ull * 1000 * 1000 * 1000)
        GTEST_SKIP() << "needs 12 GB free for the file that comes back and the margin";
    const std::uint64_t size = (4ull << 30) + (3u << 20) + 7;
    const struct {
        std::uint64_t at;
        std::string mark;
    } marks[] = {{0, "START"}, {(4ull << 30) - 2, "LINE"}, {size - 3, "END"}};
    fs::create_directories(root / "Huge");
    {
        std::ofstream out(root / "Huge/take.wav", std::ios::binary);
        for (const auto& m : marks) {
            out.seekp(static_cast<std::streamoff>(m.at));
            out << m.mark;
        }
    }
    ASSERT_EQ(fs::file_size(root / "Huge/take.wav"), size);
    auto zipped = ops::writeZip((root / "Huge").string(), (root / "Huge.zip").string(), root.string(), {});
    ASSERT_TRUE(zipped) << zipped.error().message;
    fs::remove_all(root / "Huge");

    std::vector<std::string> errors;
    auto summary = ZipArchive::extractAll(root / "Huge.zip", root, [&](const std::string& m) { errors.push_back(m); });
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->extracted, 1);
    EXPECT_TRUE(errors.empty()) << errors[0];
    ASSERT_EQ(fs::file_size(root / "Huge/take.wav"), size);
    std::ifstream in(root / "Huge/take.wav", std::ios::binary);
    for (const auto& m : marks) {
        std::string got(m.mark.size(), '\0');
        in.seekg(static_cast<std::streamoff>(m.at));
        in.read(got.data(), static_cast<std::streamsize>(got.size()));
        EXPECT_EQ(got, m.mark) << "at " << m.at;
    }
}
