/*
 * Checks the library's storage helpers inside a temporary sandbox: size texts, the documents root
 * with its trash and link folders, and path classification. It also covers trashing into dated
 * folders under free names, setting items aside, deleting for good inside the trash, and
 * content-based file kinds. Each test that touches the library makes its own TempSandbox, so the
 * Utils paths lie inside it.
 */
#include <gtest/gtest.h>

#include "library/LibraryTestSupport.h"
#include "platform/foundation/Date.h"
#include "shared/FileKinds.h"
#include "shared/LibraryPaths.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;

TEST(UtilsStorage, SizeTexts) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},
        {1024, "1024 Bytes"},
        {1025, "1.0 KiB"},
        {1048576, "1024.0 KiB"},
        {1048577, "1.0 MiB"},
        {5368709120ull, "5.0 GiB"},
        {UINT64_MAX, "17179869184.0 GiB"},
    };
    // Up to 1024 the text stays in bytes, and one more switches to the next unit with one decimal,
    // so 1048576 is 1024.0 KiB. UINT64_MAX stays in GiB, which is the top unit.
    for (const auto& c : cases) EXPECT_EQ(Utils::fileSizeToString(c.bytes), c.text) << c.bytes;
}

TEST(UtilsStorage, LibraryFoldersLieInTheSandbox) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    EXPECT_TRUE(fs::is_directory(root)) << "asking for the root creates it";
    EXPECT_EQ(root.filename(), "File Provider Storage");
    EXPECT_EQ(Utils::localDocumentsLinkURL(), root / "iTunes File Sharing");
    EXPECT_EQ(Utils::trashcanURL(), root / "Trash");
    // Asking for the trash path does not create the folder.
    EXPECT_FALSE(fs::exists(Utils::trashcanURL()));
    EXPECT_TRUE(Utils::pathIsSystemItem((root / "Trash").string()));
    EXPECT_TRUE(Utils::pathIsSystemItem((root / "iTunes File Sharing").string()));
    // Only the exact names count as system items; Trash2 shares a prefix but is not one.
    EXPECT_FALSE(Utils::pathIsSystemItem((root / "Trash2").string()));
}

TEST(UtilsStorage, InsideTrashNeedsTheSlash) {
    sbtest::TempSandbox sandbox;
    const std::string trash = Utils::trashcanURL().string();
    EXPECT_TRUE(Utils::pathIsInsideTrashcan(trash + "/2024-01-01 10:00:00"));
    EXPECT_FALSE(Utils::pathIsInsideTrashcan(trash));
    // Neither the trash path itself nor a sibling whose name extends it is inside; only paths
    // below it after a separator are.
    EXPECT_FALSE(Utils::pathIsInsideTrashcan(trash + "2/file.wav"));
}

TEST(UtilsStorage, InboxIsFoundThroughTheLinkFolder) {
    sbtest::TempSandbox sandbox;
    const fs::path docs = Utils::localDocumentsURL();
    fs::create_directories(docs / "Inbox");
    // The link folder in the documents root points at the local documents, so Inbox is reached
    // both through the link and directly.
    fs::create_directory_symlink(docs, Utils::documentsURL() / "iTunes File Sharing");
    const fs::path viaLink = Utils::localDocumentsLinkURL() / "Inbox";
    EXPECT_TRUE(Utils::pathIsInbox(viaLink.string()));
    EXPECT_TRUE(Utils::pathIsInbox((docs / "Inbox").string()));
    // An Inbox folder directly under the documents root is not the inbox.
    EXPECT_FALSE(Utils::pathIsInbox((Utils::documentsURL() / "Inbox").string()));
    EXPECT_TRUE(Utils::pathIsInsideLocalDocs((Utils::localDocumentsLinkURL() / "song.wav").string()));
    EXPECT_FALSE(Utils::pathIsInsideLocalDocs((Utils::documentsURL() / "song.wav").string()));
}

// Two items of one name trashed by one action, or within one second, share a dated
// folder: the second gets a free name beside the first, and nothing is replaced.
TEST(UtilsStorage, OneTrashActionLandsInOneDatedFolderAndNeverReplaces) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    writeFile(root / "a/take.wav", "first");
    writeFile(root / "b/take.wav", "second");
    writeFile(root / "take.wav", "third");
    // One fixed stamp sends all three trashings into one dated folder named after it.
    const sb::Date stamp = *sb::parseDate("2024-03-05 14:07:09");

    // The first item takes the plain name; the next two find it taken and get take(1).wav and
    // take(2).wav, in that order.
    EXPECT_TRUE(Utils::trashItemAtPath((root / "a/take.wav").string(), stamp));
    EXPECT_TRUE(Utils::trashItemAtPath((root / "b/take.wav").string(), stamp));
    EXPECT_TRUE(Utils::trashItemAtPath((root / "take.wav").string(), stamp));

    const fs::path dated = Utils::trashcanURL() / "2024-03-05 14:07:09";
    auto text = [](const fs::path& p) {
        std::ifstream in(p);
        std::string t;
        in >> t;
        return t;
    };
    EXPECT_EQ(text(dated / "take.wav"), "first");
    EXPECT_EQ(text(dated / "take(1).wav"), "second");
    EXPECT_EQ(text(dated / "take(2).wav"), "third");
    // Each original was moved, not copied.
    for (const char* gone : {"a/take.wav", "b/take.wav", "take.wav"}) EXPECT_FALSE(fs::exists(root / gone)) << gone;
}

// The shared set-aside: folders on the way are made, a taken name gives a free one, and
// an item that cannot go stays where it was.
TEST(UtilsStorage, SetAsideInTrashKeepsEveryVersion) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    const fs::path dated = Utils::datedTrashFolder(*sb::parseDate("2024-03-05 14:07:09"));
    EXPECT_EQ(dated, Utils::trashcanURL() / "2024-03-05 14:07:09");
    for (const char* text : {"one", "two"}) {
        writeFile(root / "a.wav", text);
        // The first run creates the Drums folder; the second finds a.wav taken there and lands at
        // a(1).wav.
        ASSERT_TRUE(Utils::setAsideInTrash(root / "a.wav", dated, "Drums/a.wav"));
    }
    EXPECT_TRUE(fs::exists(dated / "Drums/a.wav"));
    EXPECT_TRUE(fs::exists(dated / "Drums/a(1).wav"));

    writeFile(root / "b.wav", "kept");
    // A plain file stands where the Loops folder must be made, so the set-aside fails and b.wav
    // stays in place.
    writeFile(dated / "Loops", "a file where a folder would go");
    EXPECT_FALSE(Utils::setAsideInTrash(root / "b.wav", dated, "Loops/b.wav"));
    EXPECT_TRUE(fs::exists(root / "b.wav"));
}

TEST(UtilsStorage, DeletingInsideTheTrashRemovesForGood) {
    sbtest::TempSandbox sandbox;
    const fs::path root = Utils::documentsURL();
    const fs::path dated = Utils::trashcanURL() / "2024-03-05 14:07:09";
    fs::create_directories(dated / "folder");
    writeFile(dated / "one.wav", "1");
    writeFile(dated / "two.wav", "2");
    writeFile(dated / "folder/deep.wav", "3");

    // Inside the trash, trashing deletes instead of moving again. A dated folder goes with its
    // last item, while an emptied folder deeper down is kept.
    EXPECT_TRUE(Utils::trashItemAtPath((dated / "folder/deep.wav").string()));
    EXPECT_TRUE(fs::is_directory(dated / "folder")) << "two levels down the emptied folder stays";
    EXPECT_TRUE(Utils::trashItemAtPath((dated / "one.wav").string()));
    EXPECT_TRUE(fs::exists(dated)) << "still holds two.wav and folder";
    EXPECT_TRUE(Utils::trashItemAtPath((dated / "folder").string()));
    EXPECT_TRUE(Utils::trashItemAtPath((dated / "two.wav").string()));
    EXPECT_FALSE(fs::exists(dated)) << "the last item takes its dated folder along";
    // The trash folder itself survives the removal of its last dated folder.
    EXPECT_TRUE(fs::is_directory(Utils::trashcanURL()));

    // A dated folder itself lies inside the trash: trashing it deletes it with its contents.
    const fs::path other = Utils::trashcanURL() / "2024-03-06 09:00:00";
    fs::create_directories(other);
    writeFile(other / "x.wav", "x");
    EXPECT_TRUE(Utils::trashItemAtPath(other.string()));
    EXPECT_FALSE(fs::exists(other));
}

TEST(UtilsStorage, FileKinds) {
    sbtest::TempDir dir;
    const fs::path d = dir.path();
    writeFile(d / "short.mid", "MT");
    // The explicit length keeps the zero bytes. The .bin name leaves only the content to mark the
    // file as MIDI.
    writeFile(d / "song.bin", std::string("MThd\0\0\0\6", 8));
    writeFile(d / "take.wav", "RIFF");
    writeFile(d / "notes.txt", "hello");
    writeFile(d / "pack.zip", "PK");
    EXPECT_FALSE(Utils::fileIsMIDI((d / "short.mid").string())) << "two bytes are not enough";
    EXPECT_TRUE(Utils::fileIsMIDI((d / "song.bin").string())) << "decided by content, not by name";
    EXPECT_FALSE(Utils::fileIsMIDI((d / "missing.mid").string()));
    EXPECT_TRUE(Utils::fileIsAudio((d / "take.wav").string()));
    // fileIsAudio accepts short.mid even though its content fails fileIsMIDI.
    EXPECT_TRUE(Utils::fileIsAudio((d / "short.mid").string())) << "MIDI audio conforms to audio";
    EXPECT_FALSE(Utils::fileIsAudio((d / "notes.txt").string()));
    EXPECT_TRUE(Utils::fileIsText((d / "notes.txt").string()));
    EXPECT_TRUE(Utils::fileIsZip((d / "pack.zip").string()));
    EXPECT_FALSE(Utils::fileIsAudio((d / "missing.wav").string())) << "an unreadable path has no kind";
}

}  // namespace
