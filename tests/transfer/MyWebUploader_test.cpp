/*
 * Tests MyWebUploader serving a temporary library root over loopback, with a WebDriveClient making
 * requests on the port the server reports. SetUp creates a file, a folder, a link to Documents
 * under the application's link name, a link to a folder and a link to a file that does not exist.
 * The tests check that deletes of folders or links and moves of the link folder are refused with
 * 403 and a fixed message, that other operations answer as usual, and that constructing a server
 * removes uploads left in tmp.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "shared/LibraryPaths.h"
#include "support/TempSandbox.h"
#include "support/WebDriveClient.h"
#include "transfer/MyWebUploader.h"

namespace fs = std::filesystem;
using sbtest::WebDriveClient;

namespace {

void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

// The library as the application lays it out: the root with its link to Documents.
class MyWebUploaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sb::sandbox::ensureLayout());
        root = sb::sandbox::libraryRoot();
        documents = sb::sandbox::documentsDir();
        // The tests reach this link at "/iTunes File Sharing", and files put there land in
        // Documents.
        fs::create_directory_symlink(documents, Utils::localDocumentsLinkURL());
        writeFile(root / "take.wav", "take");
        writeFile(root / "Folder/inner.wav", "inner");
        writeFile(documents / "shared.wav", "shared");
        fs::create_directory_symlink(root / "Folder", root / "folder link");
        // The link's target is never written, so the link stays broken.
        fs::create_symlink(root / "gone.wav", root / "broken link");
        uploader = std::make_shared<MyWebUploader>(root);
        uploader->setBindAddress("127.0.0.1");
        uploader->setAnnouncementEnabled(false);
        ASSERT_TRUE(uploader->start(0, ""));
        client.emplace(uploader->port());
    }
    void TearDown() override {
        // The server is destroyed first, then work still queued on the main run loop is discarded.
        uploader.reset();
        sb::RunLoop::main().discardPending();
    }

    sbtest::TempSandbox sandbox;
    fs::path root, documents;
    std::shared_ptr<MyWebUploader> uploader;
    std::optional<WebDriveClient> client;
};

TEST_F(MyWebUploaderTest, FoldersAreNeverDeleted) {
    struct Case {
        const char* path;
        int status;
    };
    // Folders and links of every kind, including the broken link to a file, are refused; plain
    // files are deleted, including one reached through the link folder.
    for (const Case& c : {Case{"/Folder", 403}, Case{"/iTunes File Sharing", 403}, Case{"/folder link", 403},
                          Case{"/broken link", 403}, Case{"/take.wav", 200},
                          Case{"/iTunes File Sharing/shared.wav", 200}}) {
        auto r = client->remove(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        if (c.status == 403) {
            EXPECT_EQ(r.error(), "Deleting \"" + std::string(c.path) + "\" is not permitted");
        }
    }
    // A refused delete leaves the folder's contents and every link in place, while the allowed
    // deletes removed both files.
    EXPECT_TRUE(fs::exists(root / "Folder/inner.wav"));
    EXPECT_TRUE(fs::is_symlink(root / "folder link"));
    EXPECT_TRUE(fs::is_symlink(root / "iTunes File Sharing"));
    EXPECT_TRUE(fs::is_symlink(root / "broken link"));
    EXPECT_FALSE(fs::exists(root / "take.wav"));
    EXPECT_FALSE(fs::exists(documents / "shared.wav"));
    EXPECT_TRUE(fs::is_directory(documents));
}

TEST_F(MyWebUploaderTest, TheLinkFolderIsNeverMoved) {
    // A trailing slash, a doubled slash and a "." segment all name the same link folder, and each
    // spelling is refused.
    for (const char* spelling : {"/iTunes File Sharing", "/iTunes File Sharing/", "//./iTunes File Sharing"}) {
        auto r = client->move(spelling, "/Elsewhere");
        EXPECT_EQ(r.status, 403) << spelling;
        EXPECT_EQ(r.error(), "Moving \"" + std::string(spelling) + "\" to \"/Elsewhere\" is not permitted");
    }
    EXPECT_TRUE(fs::is_symlink(root / "iTunes File Sharing"));
    EXPECT_FALSE(fs::exists(root / "Elsewhere"));

    // Everything else moves, into and out of the link folder too.
    EXPECT_EQ(client->move("/Folder", "/Renamed").status, 200);
    EXPECT_EQ(client->move("/take.wav", "/iTunes File Sharing/take.wav").status, 200);
    EXPECT_TRUE(fs::exists(documents / "take.wav"));
    EXPECT_EQ(client->move("/iTunes File Sharing/shared.wav", "/Renamed/shared.wav").status, 200);
    EXPECT_TRUE(fs::exists(root / "Renamed/shared.wav"));
}

TEST_F(MyWebUploaderTest, UploadsAndFoldersKeepTheDefaultAnswer) {
    // An upload into the link folder is written to Documents.
    EXPECT_EQ(client->upload("/iTunes File Sharing", "from browser.wav", "b").status, 200);
    EXPECT_TRUE(fs::exists(documents / "from browser.wav"));
    EXPECT_EQ(client->create("/Folder/New").status, 200);
    EXPECT_TRUE(fs::is_directory(root / "Folder/New"));
    auto listing = client->list("/");
    ASSERT_EQ(listing.status, 200);
    // The listing of the root has Folder as its first item.
    EXPECT_EQ(listing.body["items"][0]["name"], "Folder");
    // The page comes from the application's resources.
    EXPECT_EQ(client->get("/").status, 200);
}

// After a crash the sandbox's tmp still holds the upload that was running; the server
// made at the next launch removes it.
TEST_F(MyWebUploaderTest, ALaunchRemovesUploadsACrashLeft) {
    const fs::path tmp = sb::sandbox::tmpDir();
    writeFile(tmp / ".upload-Kx81Qz", "half a take");
    writeFile(tmp / "conversion.wav", "another feature's temporary");
    auto next = std::make_shared<MyWebUploader>(root);
    EXPECT_FALSE(fs::exists(tmp / ".upload-Kx81Qz"));
    EXPECT_TRUE(fs::exists(tmp / "conversion.wav"));
}
