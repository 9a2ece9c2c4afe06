#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/WebFileManager.h"
#include "support/PeakMemory.h"
#include "support/RawHttp.h"
#include "support/TempSandbox.h"
#include "support/WebDriveClient.h"

using namespace sb;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sbtest::RawHttp;
using sbtest::WebDriveClient;

namespace {

// Creates parent folders first so a nested path can be written in one call. Binary mode writes the
// bytes unchanged.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// The error_code overload makes a missing folder give an empty list instead of throwing.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    return out;
}

// Byte i of a generated upload: a pattern that a shifted or dropped chunk breaks.
void pattern(char* out, std::size_t n, std::uint64_t offset) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t k = offset + i;
        // Each byte depends on its absolute offset k, so any slice can be regenerated from its
        // offset alone, and a chunk written at the wrong offset or dropped shows as a mismatch.
        out[i] = static_cast<char>((k * 2654435761u) >> 13);
    }
}


using sbtest::peakRss;
using sbtest::resetPeakRss;

int connectTo(int port) {
    // Returns -1 if socket or connect fails, otherwise a connected descriptor that the caller
    // closes.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The response head exactly as it went over the wire.
std::string rawResponseHead(int port, const std::string& request) {
    int fd = connectTo(port);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    // Reads until the blank line ending the head appears or the peer closes or fails. Bytes after
    // the head are cut off by substr, and with no blank line the whole text is returned.
    while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got.substr(0, got.find("\r\n\r\n"));
}

}  // namespace

class WebDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = sandbox.path() / "root";
        temp = sandbox.path() / "tmp";
        outside = sandbox.path() / "outside";
        fs::create_directories(root);
        fs::create_directories(temp);
        writeFile(outside / "secret.txt", "secret");
        // The server gets root as its folder, the page resources from the source tree and temp as
        // the staging folder for uploads.
        server = std::make_shared<WebFileManager>(root, fs::path(SB_SOURCE_DIR) / "resources/web",
                                                  std::vector<fs::path>{}, temp);
        server->setBindAddress("127.0.0.1");
        server->setAnnouncementEnabled(false);
        // Started with port 0; the client below uses server->port() read after start.
        ASSERT_TRUE(server->start(0, ""));
        client.emplace(server->port());
    }
    void TearDown() override {
        server->stop();
        server->waitUntilStopped();
        // Run-loop work posted by this test's server is discarded so none of it runs during a
        // later test.
        RunLoop::main().discardPending();
    }

    sbtest::TempSandbox sandbox;
    fs::path root, temp, outside;
    std::shared_ptr<WebFileManager> server;
    std::optional<WebDriveClient> client;
};

TEST_F(WebDriveTest, ListShowsFoldersFirstWithSizesAndHidesDotNames) {
    writeFile(root / "b.wav", "12345");
    writeFile(root / "A.txt", "x");
    writeFile(root / ".secret", "hidden");
    writeFile(root / "Takes/one.wav", "1");
    writeFile(root / "Takes/two.wav", "22");
    writeFile(root / "Takes/.DS_Store", "");
    fs::create_directories(root / "empty");

    auto r = client->list("/");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["path"], "/");
    std::vector<std::string> names;
    for (const auto& item : r.body["items"]) names.push_back(item["name"]);
    // Folders come first ("empty", "Takes"), then files. Each group is ordered without regard to
    // case, which is why "empty" precedes "Takes" and "A.txt" precedes "b.wav". Dot names are left
    // out.
    EXPECT_EQ(names, (std::vector<std::string>{"empty", "Takes", "A.txt", "b.wav"}));
    const auto& items = r.body["items"];
    EXPECT_EQ(items[1]["folder"], true);
    // count is 2 because .DS_Store, a dot name, is not counted.
    EXPECT_EQ(items[1]["count"], 2);
    EXPECT_EQ(items[1]["path"], "/Takes");
    EXPECT_EQ(items[3]["size"], 5);
    EXPECT_EQ(items[3]["folder"], false);

    auto sub = client->list("/Takes/");
    ASSERT_EQ(sub.status, 200);
    // A trailing slash is dropped from the reported path.
    EXPECT_EQ(sub.body["path"], "/Takes");
    ASSERT_EQ(sub.body["items"].size(), 2u);
    EXPECT_EQ(sub.body["items"][1]["path"], "/Takes/two.wav");

    EXPECT_EQ(client->list("/missing").status, 404);
    // Listing a missing path gives 404, and listing a file gives 400.
    EXPECT_EQ(client->list("/b.wav").status, 400);
}

TEST_F(WebDriveTest, DownloadSendsTheBytesAsAnAttachment) {
    std::string bytes(300000, '\0');
    pattern(bytes.data(), bytes.size(), 0);
    writeFile(root / "Sub/Grüße 1.wav", bytes);

    auto r = client->download("/Sub/Grüße 1.wav");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.raw, bytes);
    // A raw request is used to see the header text exactly as sent. The path is the same UTF-8
    // name, percent-encoded.
    std::string head = rawResponseHead(server->port(), "GET /download?path=%2FSub%2FGr%C3%BC%C3%9Fe%201.wav HTTP/1.1\r\n"
                                                       "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The plain filename turns each non-ASCII byte into '_'; ü and ß take two UTF-8 bytes each,
    // hence "____". filename* carries the full name percent-encoded.
    EXPECT_NE(head.find("Content-Disposition: attachment; filename=\"Gr____e 1.wav\"; "
                        "filename*=UTF-8''Gr%C3%BC%C3%9Fe%201.wav\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");

    // A folder gives 400 and a missing file 404.
    EXPECT_EQ(client->download("/Sub").status, 400);
    EXPECT_EQ(client->download("/nothing.wav").status, 404);
}

TEST_F(WebDriveTest, UploadLandsInTheFolderAndNeverReplaces) {
    fs::create_directories(root / "Takes");
    auto r = client->upload("/Takes", "new take.wav", "RIFF-data");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["path"], "/Takes/new take.wav");
    EXPECT_EQ(sbtest::readBytes(root / "Takes/new take.wav"), "RIFF-data");
    // The stored file ends up readable by others.
    EXPECT_EQ(fs::status(root / "Takes/new take.wav").permissions() & fs::perms::others_read, fs::perms::others_read);

    auto again = client->upload("/Takes", "new take.wav", "other");
    EXPECT_EQ(again.status, 409);
    // A second upload of the same name is refused with 409 and leaves the first content in place.
    EXPECT_EQ(again.error(), "\"/Takes/new take.wav\" already exists");
    EXPECT_EQ(sbtest::readBytes(root / "Takes/new take.wav"), "RIFF-data");

    EXPECT_EQ(client->upload("/Nowhere", "a.wav", "x").status, 404);
    // A missing folder gives 404, and a dot name gives 403 without any file being created.
    EXPECT_EQ(client->upload("/", ".profile", "x").status, 403);
    EXPECT_FALSE(fs::exists(root / ".profile"));
    // No staged file is left by any of the accepted or refused uploads.
    EXPECT_TRUE(namesIn(temp).empty());
}

TEST_F(WebDriveTest, UploadCutShortLeavesNothingBehind) {
    int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    // Content-Length announces 10,000,000 bytes, but only the head and 200,000 content bytes of
    // one part are sent.
    std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"half.wav\"\r\n\r\n" +
                       std::string(200000, 'a');
    std::string head = "POST /upload?path=%2F HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sonabinder-Request: 1\r\n"
                       "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 10000000\r\n\r\n";
    std::string all = head + part;
    ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    // Wait until the server holds the partial upload, then drop the connection.
    for (int i = 0; i < 500 && namesIn(temp).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one staging file exists while the upload is open.
    EXPECT_EQ(namesIn(temp).size(), 1u);
    ::close(fd);
    // Once the connection is closed, the staging file must go within 5 s and nothing may land in
    // root.
    for (int i = 0; i < 500 && !namesIn(temp).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(namesIn(temp).empty());
    EXPECT_TRUE(namesIn(root).empty());
}

TEST_F(WebDriveTest, StreamedGigabyteUploadKeepsMemoryFlat) {
    constexpr std::uint64_t kSize = 1ull << 30;
    // Whether the peak could be reset is only shown in the failure text; without a reset, an
    // earlier higher peak can hide the growth.
    bool resettable = resetPeakRss();
    std::uint64_t before = peakRss();
    auto started = std::chrono::steady_clock::now();
    // 1 GiB made by pattern on the fly, so the client holds none of it whole.
    auto r = client->uploadGenerated("/", "big.bin", kSize, pattern);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::uint64_t grown = peakRss() - before;
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["size"], kSize);
    // kSize is 1024 MiB, so 1024 / seconds gives MiB per second.
    RecordProperty("upload_mb_per_s", std::to_string(static_cast<int>(1024 / seconds)));
    RecordProperty("peak_growth_mb", std::to_string(grown >> 20));
    // Growth must stay under 64 MiB while 1 GiB passes through, so the body cannot be held in
    // memory.
    EXPECT_LT(grown, 64ull << 20) << "peak memory grew by " << (grown >> 20) << " MB (reset: " << resettable << ")";

    // Every byte arrived in order.
    std::ifstream in(root / "big.bin", std::ios::binary);
    // Compares the stored file in 4 MiB blocks against the pattern regenerated at each offset.
    std::vector<char> got(4 << 20), want(4 << 20);
    std::uint64_t offset = 0;
    // A short last read fails the stream but leaves gcount above zero, so the tail is still
    // compared. The next read gives 0 and ends the loop.
    while (in.read(got.data(), static_cast<std::streamsize>(got.size())) || in.gcount() > 0) {
        std::size_t n = static_cast<std::size_t>(in.gcount());
        pattern(want.data(), n, offset);
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<long>(n), want.begin())) << "at " << offset;
        offset += n;
    }
    EXPECT_EQ(offset, kSize);
    EXPECT_TRUE(namesIn(temp).empty());
}

TEST_F(WebDriveTest, ConcurrentUploadsOfOneNameHaveExactlyOneWinner) {
    constexpr int kClients = 6;
    std::vector<std::future<WebDriveClient::Reply>> replies;
    for (int i = 0; i < kClients; ++i) {
        replies.push_back(std::async(std::launch::async, [this, i] {
            WebDriveClient c(server->port());
            // Each of the six clients sends 4 MiB of its own letter, 'A' + i, under one name at
            // the same time.
            return c.uploadGenerated("/", "same.wav", 4 << 20, [i](char* out, std::size_t n, std::uint64_t) {
                std::fill_n(out, n, static_cast<char>('A' + i));
            });
        }));
    }
    int won = 0, conflicts = 0;
    char winner = 0;
    for (int i = 0; i < kClients; ++i) {
        auto r = replies[static_cast<std::size_t>(i)].get();
        if (r.status == 200) {
            ++won;
            winner = static_cast<char>('A' + i);
        } else if (r.status == 409) {
            ++conflicts;
        } else {
            ADD_FAILURE() << "status " << r.status << " " << r.raw;
        }
    }
    // Exactly one upload succeeds and the other five get 409.
    EXPECT_EQ(won, 1);
    EXPECT_EQ(conflicts, kClients - 1);
    std::string content = sbtest::readBytes(root / "same.wav");
    EXPECT_EQ(content.size(), 4u << 20);
    // The file holds only the winner's letter, so no losing upload mixed in or replaced it.
    EXPECT_EQ(content.find_first_not_of(winner), std::string::npos);
    EXPECT_EQ(namesIn(root).size(), 1u);
    EXPECT_TRUE(namesIn(temp).empty());
}

TEST_F(WebDriveTest, MoveAndRenameNeverReplace) {
    writeFile(root / "a.wav", "a");
    writeFile(root / "b.wav", "b");
    writeFile(root / "Folder/inner.wav", "i");

    // Rename in place, then move into a folder, then move a whole folder.
    EXPECT_EQ(client->move("/a.wav", "/renamed.wav").status, 200);
    EXPECT_EQ(sbtest::readBytes(root / "renamed.wav"), "a");
    auto into = client->move("/renamed.wav", "/Folder/renamed.wav");
    EXPECT_EQ(into.status, 200);
    EXPECT_EQ(into.body["path"], "/Folder/renamed.wav");
    EXPECT_EQ(client->move("/Folder", "/Moved Folder").status, 200);
    EXPECT_EQ(sbtest::readBytes(root / "Moved Folder/inner.wav"), "i");

    struct Case {
        const char* from;
        const char* to;
        int status;
    };
    // The cases are: existing target 409, missing source 404, missing target folder 404, a folder
    // into its own subfolder 400, the root 403, and a dot-name target 403.
    for (const Case& c : {Case{"/b.wav", "/Moved Folder/inner.wav", 409}, Case{"/missing.wav", "/x.wav", 404},
                          Case{"/b.wav", "/No Folder/b.wav", 404}, Case{"/Moved Folder", "/Moved Folder/Sub", 400},
                          Case{"/", "/Root", 403}, Case{"/b.wav", "/.b.wav", 403}}) {
        EXPECT_EQ(client->move(c.from, c.to).status, c.status) << c.from << " -> " << c.to;
    }
    // The refused moves left both files untouched.
    EXPECT_EQ(sbtest::readBytes(root / "b.wav"), "b");
    EXPECT_EQ(sbtest::readBytes(root / "Moved Folder/inner.wav"), "i");
}

TEST_F(WebDriveTest, DeleteRemovesALinkNeverItsTarget) {
    writeFile(root / "take.wav", "t");
    writeFile(root / "Folder/keep.wav", "k");
    // Two links inside root, one to a file and one to a folder.
    fs::create_symlink(root / "Folder/keep.wav", root / "file link");
    fs::create_symlink(root / "Folder", root / "folder link");

    EXPECT_EQ(client->remove("/take.wav").status, 200);
    EXPECT_FALSE(fs::exists(root / "take.wav"));
    EXPECT_EQ(client->remove("/file link").status, 200);
    EXPECT_EQ(client->remove("/folder link").status, 200);
    EXPECT_FALSE(fs::is_symlink(root / "file link"));
    EXPECT_FALSE(fs::is_symlink(root / "folder link"));
    // Deleting the links removed only the links; the target file is still there.
    EXPECT_EQ(sbtest::readBytes(root / "Folder/keep.wav"), "k");

    EXPECT_EQ(client->remove("/take.wav").status, 404);
    auto rootDelete = client->remove("/");
    EXPECT_EQ(rootDelete.status, 403);
    // The root cannot be deleted, and the error names it.
    EXPECT_EQ(rootDelete.error(), "Deleting \"/\" is not permitted");
    EXPECT_TRUE(fs::exists(root / "Folder/keep.wav"));
}

TEST_F(WebDriveTest, CreateMakesOneNewFolder) {
    auto r = client->create("/New Folder");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(fs::is_directory(root / "New Folder"));
    EXPECT_EQ(client->create("/New Folder").status, 409);
    EXPECT_EQ(client->create("/Missing/Child").status, 404);
    EXPECT_EQ(client->create("/.config").status, 403);
    // "/" always exists, so creating it answers 409.
    EXPECT_EQ(client->create("/").status, 409);
    // A missing parent gives 404 and is not created along the way.
    EXPECT_FALSE(fs::exists(root / "Missing"));
}

// Every route refuses paths that lead out of the folder, however they are written.
TEST_F(WebDriveTest, PathsThatLeaveTheFolderAreRefused) {
    // A link inside root that points to the outside folder.
    fs::create_symlink(outside, root / "out");
    writeFile(root / "in.wav", "in");
    struct Case {
        const char* name;
        std::function<WebDriveClient::Reply(WebDriveClient&)> request;
        int status;
    };
    // Plain and percent-encoded dot-dot, and a path through the link, all give 403. An absolute
    // outside path gives 404, a NUL byte gives 400, and upload names are cleaned instead of
    // rejected where possible.
    const std::vector<Case> cases = {
        {"list dot-dot", [](auto& c) { return c.get("/list?path=/../outside"); }, 403},
        {"list encoded dot-dot", [](auto& c) { return c.get("/list?path=%2F%2E%2E%2Foutside"); }, 403},
        {"download encoded", [](auto& c) { return c.get("/download?path=..%2Foutside%2Fsecret.txt"); }, 403},
        {"download deep dot-dot", [](auto& c) { return c.download("/a/../../outside/secret.txt"); }, 403},
        {"download absolute", [this](auto& c) { return c.download((outside / "secret.txt").string()); }, 404},
        {"download link out", [](auto& c) { return c.download("/out/secret.txt"); }, 403},
        {"list link out", [](auto& c) { return c.list("/out"); }, 403},
        {"download NUL", [](auto& c) { return c.get("/download?path=%2Fin.wav%00.txt"); }, 400},
        {"upload dot-dot", [](auto& c) { return c.upload("/../outside", "x.wav", "x"); }, 403},
        {"upload link out", [](auto& c) { return c.upload("/out", "x.wav", "x"); }, 403},
        {"upload name with dot-dot", [](auto& c) { return c.upload("/", "sub/../x.wav", "x"); }, 200},
        {"upload hidden name", [](auto& c) { return c.upload("/", "../x.wav", "x"); }, 403},
        {"create dot-dot", [](auto& c) { return c.create("/../outside/new"); }, 403},
        {"create link out", [](auto& c) { return c.create("/out/new"); }, 403},
        {"move out", [](auto& c) { return c.move("/in.wav", "/../outside/in.wav"); }, 403},
        {"move in from out", [](auto& c) { return c.move("/out/secret.txt", "/stolen.txt"); }, 403},
        {"delete link target", [](auto& c) { return c.remove("/out/secret.txt"); }, 403},
        {"delete dot-dot", [](auto& c) { return c.remove("/../outside/secret.txt"); }, 403},
    };
    for (const Case& c : cases) {
        auto r = c.request(*client);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.raw;
        // Neither the secret as a JSON string nor as a bare body appears in any answer.
        EXPECT_EQ(r.raw.find("secret\""), std::string::npos) << c.name;
        EXPECT_NE(r.raw, "secret") << c.name;
    }
    EXPECT_EQ(sbtest::readBytes(outside / "secret.txt"), "secret");
    // The outside folder still holds only secret.txt, with its content intact.
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"secret.txt"});
    // The link out is not even listed.
    auto listing = client->list("/");
    ASSERT_EQ(listing.status, 200);
    for (const auto& item : listing.body["items"]) EXPECT_NE(item["name"], "out");
    // A file name is only a name: cleaned, it stays in the folder.
    EXPECT_TRUE(fs::exists(root / "sub..x.wav"));
    EXPECT_FALSE(fs::exists(root / "..x.wav"));
    EXPECT_TRUE(fs::exists(root / "in.wav"));
}

TEST_F(WebDriveTest, OnlyThePageOnThisMachineChangesFiles) {
    writeFile(root / "keep.wav", "k");
    const std::string host = "127.0.0.1:" + std::to_string(server->port());
    struct Case {
        const char* name;
        bool pageHeader;
        WebDriveClient::Headers headers;
        int status;
    };
    // Changes need the page header; a foreign Origin or a foreign Host, with or without the port,
    // is refused. The same-origin case is the only one allowed.
    const std::vector<Case> cases = {
        {"no page header", false, {}, 403},
        {"other site's origin", true, {{"Origin", "http://evil.example"}}, 403},
        {"rebound host name", true, {{"Host", "evil.example"}}, 403},
        {"rebound host with port", true, {{"Host", "evil.example:" + std::to_string(server->port())}}, 403},
        {"same origin", true, {{"Origin", "http://" + host}}, 200},
    };
    int created = 0;
    for (const Case& c : cases) {
        // Each case uses its own folder, /F0 to /F4, so the existence check below reflects that
        // case alone.
        std::string folder = "/F" + std::to_string(created);
        auto r = client->post("/create", {{"path", folder}}, c.pageHeader, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name;
        // The folder exists exactly when the request was answered 200.
        EXPECT_EQ(fs::exists(root / folder.substr(1)), c.status == 200) << c.name;
        ++created;
    }
    // Reads refuse a foreign Host too, while localhost with the port is accepted.
    EXPECT_EQ(client->get("/list?path=/", {{"Host", "evil.example"}}).status, 403);
    EXPECT_EQ(client->get("/download?path=/keep.wav", {{"Host", "attacker.test"}}).status, 403);
    EXPECT_EQ(client->get("/list?path=/", {{"Host", "localhost:" + std::to_string(server->port())}}).status, 200);
    // A text/plain body without the page header is refused and the file stays.
    EXPECT_EQ(client->postRaw("/delete", "{\"path\":\"/keep.wav\"}", "text/plain").status, 403);
    EXPECT_TRUE(fs::exists(root / "keep.wav"));
}

TEST_F(WebDriveTest, MalformedCommandsAreRefusedPlainly) {
    WebDriveClient::Headers page{{WebFileManager::kRequestHeader, "1"}};
    // A body that is not JSON, or a field of the wrong type, is answered 400.
    EXPECT_EQ(client->postRaw("/delete", "not json", "application/json", page).status, 400);
    EXPECT_EQ(client->postRaw("/move", "{\"oldPath\":1}", "application/json", page).status, 400);
    // One byte over kMaxCommandBytes is answered 413.
    auto big = client->postRaw("/create", std::string(WebFileManager::kMaxCommandBytes + 1, ' '), "application/json", page);
    EXPECT_EQ(big.status, 413);
    // A text/plain upload with no name in the query is answered 400.
    EXPECT_EQ(client->postRaw("/upload", "plain", "text/plain", page).status, 400);
}

TEST_F(WebDriveTest, RequestsRunWithoutASocketAsOverTheNetwork) {
    writeFile(root / "a.txt", "abc");
    // processRequest takes the whole request text and returns the whole answer text.
    const std::string list = server->processRequest("GET /list?path=/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(list.rfind("HTTP/1.1 200", 0), 0u) << list;
    EXPECT_NE(list.find("\"a.txt\""), std::string::npos) << list;

    const std::string body = "{\"path\":\"/New\"}";
    const std::string create = server->processRequest("POST /create HTTP/1.1\r\nHost: localhost\r\n" +
                                                      std::string(WebFileManager::kRequestHeader) +
                                                      ": 1\r\nContent-Type: application/json\r\nContent-Length: " +
                                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(create.rfind("HTTP/1.1 200", 0), 0u) << create;
    EXPECT_TRUE(fs::is_directory(root / "New"));

    // A raw-body upload, with the file name given in the query.
    const std::string upload = server->processRequest("POST /upload?path=%2F&name=b.txt HTTP/1.1\r\nHost: localhost\r\n" +
                                                      std::string(WebFileManager::kRequestHeader) +
                                                      ": 1\r\nContent-Length: 3\r\n\r\nxyz");
    EXPECT_EQ(upload.rfind("HTTP/1.1 200", 0), 0u) << upload;
    EXPECT_EQ(sbtest::readBytes(root / "b.txt"), "xyz");
    // A body cut short: the client sends nothing more.
    const std::string cut = server->processRequest("POST /upload?path=%2F&name=c.txt HTTP/1.1\r\nHost: localhost\r\n" +
                                                   std::string(WebFileManager::kRequestHeader) +
                                                   ": 1\r\nContent-Length: 30\r\n\r\nxyz");
    // Content-Length says 30 but 3 bytes follow, so the answer is 400, with no file in root and no
    // staged file left.
    EXPECT_EQ(cut.rfind("HTTP/1.1 400", 0), 0u) << cut;
    EXPECT_FALSE(fs::exists(root / "c.txt"));
    EXPECT_TRUE(namesIn(temp).empty());

    // The Host check applies here too, and text that is not HTTP gets 400.
    EXPECT_EQ(server->processRequest("GET /list?path=/ HTTP/1.1\r\nHost: evil.example\r\n\r\n").rfind("HTTP/1.1 403", 0), 0u);
    EXPECT_EQ(server->processRequest("not http at all\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
}

TEST_F(WebDriveTest, ServesItsPageWithAStrictPolicy) {
    auto page = client->get("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page.raw.find("app.js"), std::string::npos);
    // The policy limits sources to 'self'.
    EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(client->get("/app.js").status, 200);
    EXPECT_EQ(client->get("/style.css").status, 200);
    EXPECT_EQ(client->get("/missing.js").status, 404);
    auto icon = client->get("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/x-icon");
    EXPECT_EQ(icon.raw.substr(0, 4), std::string("\0\0\1\0", 4));
}

TEST_F(WebDriveTest, ARawBodyUploadLandsWhole) {
    std::string bytes(3 << 20, '\0');
    pattern(bytes.data(), bytes.size(), 0);
    fs::create_directories(root / "Takes");
    // A raw body sent once with Content-Length and once chunked. The first name has '&', quotes
    // and '+', which must reach the file name intact through the query.
    for (bool chunked : {false, true}) {
        std::string name = chunked ? "chunked take.wav" : "take & \"quote\" + plus.wav";
        auto r = client->uploadRaw("/Takes", name, bytes, chunked);
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body["path"], "/Takes/" + name);
        EXPECT_EQ(r.body["size"], bytes.size());
        EXPECT_TRUE(sbtest::readBytes(root / "Takes" / name) == bytes) << name;
    }
    EXPECT_TRUE(namesIn(temp).empty());

    // The connection carries the next request once the body is read.
    RawHttp connection(server->port());
    // Upload and listing are sent together, so the second answer is the listing only if the server
    // took exactly 3 body bytes.
    ASSERT_TRUE(connection.send("POST /upload?path=%2F&name=a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "X-Sonabinder-Request: 1\r\nContent-Length: 3\r\n\r\nabc"
                                "GET /list?path=%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(RawHttp::status(connection.readAnswer()), 200);
    std::string listing = connection.readAnswer();
    EXPECT_EQ(RawHttp::status(listing), 200);
    EXPECT_NE(listing.find("\"a.txt\""), std::string::npos);
    // An empty name is answered 400.
    EXPECT_EQ(client->uploadRaw("/", "", "x").status, 400);
}

// An upload that cannot be kept is answered as soon as its name is known, before the
// client sends the body it announced.
TEST_F(WebDriveTest, AnUploadIsRefusedBeforeItsBody) {
    writeFile(root / "taken.wav", "mine");
    const std::string longName(300, 'n');
    // Announces 100,000,000 bytes but sends none (raw) or only "RIFF" (form), so any answer must
    // come before the body.
    const std::string head = "Host: 127.0.0.1\r\nX-Sonabinder-Request: 1\r\nContent-Length: 100000000\r\n";
    const std::string formHead = head + "Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n"
                                        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"taken.wav\"\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"raw, name taken", "POST /upload?path=%2F&name=taken.wav HTTP/1.1\r\n" + head + "\r\n", 409,
         "\"/taken.wav\" already exists"},
        {"form, name taken", "POST /upload?path=%2F HTTP/1.1\r\n" + formHead + "RIFF", 409,
         "\"/taken.wav\" already exists"},
        {"raw, hidden name", "POST /upload?path=%2F&name=.hidden HTTP/1.1\r\n" + head + "\r\n", 403,
         "Uploading file \"/.hidden\" is not permitted"},
        {"raw, no such folder", "POST /upload?path=%2FNowhere&name=a.wav HTTP/1.1\r\n" + head + "\r\n", 404,
         "The folder \"/Nowhere\" does not exist"},
        {"raw, name too long", "POST /upload?path=%2F&name=" + longName + " HTTP/1.1\r\n" + head + "\r\n", 400,
         "The name \"" + longName + "\" is too long"},
    };
    for (const Case& c : cases) {
        RawHttp connection(server->port());
        ASSERT_TRUE(connection.send(c.request)) << c.name;
        std::string answer = connection.readAnswer();
        EXPECT_EQ(RawHttp::status(answer), c.status) << c.name << ": " << answer;
        // The error is looked for in its JSON-encoded form so that its quotes match their escaped
        // form in the body.
        EXPECT_NE(RawHttp::body(answer).find(nlohmann::json(c.error).dump()), std::string::npos) << c.name << ": " << answer;
        // The server closes the connection within 3 s instead of waiting for the announced body.
        EXPECT_TRUE(connection.waitForClose(3s)) << c.name;
    }
    EXPECT_EQ(sbtest::readBytes(root / "taken.wav"), "mine");
    EXPECT_TRUE(namesIn(temp).empty());
}

// Browsers send '"', CR and LF in a form's file name as %22, %0D and %0A; the control
// characters are then dropped, as from every name that comes from outside.
TEST_F(WebDriveTest, FormFileNamesDecodeWhatBrowsersEscape) {
    struct Case {
        const char* sent;
        const char* stored;
    };
    // %22 becomes a quote, and %0D%0A is decoded and then dropped. Other escapes stay as written,
    // so "%2e%2e%2fup.wav" is only a name. A cut-off "%2" stays too.
    for (const Case& c : {Case{"say %22hi%22.wav", "say \"hi\".wav"}, Case{"two%0D%0Alines.txt", "twolines.txt"},
                          Case{"100%25 take.wav", "100%25 take.wav"}, Case{"%2e%2e%2fup.wav", "%2e%2e%2fup.wav"},
                          Case{"end%2", "end%2"}}) {
        auto r = client->upload("/", c.sent, "x");
        ASSERT_EQ(r.status, 200) << c.sent << ": " << r.raw;
        EXPECT_EQ(r.body["path"], std::string("/") + c.stored);
        EXPECT_TRUE(fs::exists(root / c.stored)) << c.sent;
    }
    // Five uploads, five distinct files.
    EXPECT_EQ(namesIn(root).size(), 5u);
}

TEST_F(WebDriveTest, ErrorsSayWhy) {
    writeFile(root / "a.wav", "a");
    fs::create_directories(root / "Folder");
    const std::string longName(300, 'x');
    struct Case {
        const char* name;
        std::function<WebDriveClient::Reply(WebDriveClient&)> request;
        int status;
        std::string error;
    };
    // A 300-character name is over the limit in moves, creates and form uploads alike, and each
    // message quotes it.
    const std::vector<Case> cases = {
        {"rename onto itself", [](auto& c) { return c.move("/a.wav", "/a.wav"); }, 400, "\"/a.wav\" is already there"},
        {"move a folder into itself", [](auto& c) { return c.move("/Folder", "/Folder/In"); }, 400,
         "A folder cannot be moved into itself"},
        {"long name in a move", [&](auto& c) { return c.move("/a.wav", "/" + longName); }, 400,
         "The name \"" + longName + "\" is too long"},
        {"long name for a folder", [&](auto& c) { return c.create("/Folder/" + longName); }, 400,
         "The name \"" + longName + "\" is too long"},
        {"long name in a form upload", [&](auto& c) { return c.upload("/", longName, "x"); }, 400,
         "The name \"" + longName + "\" is too long"},
    };
    for (const Case& c : cases) {
        auto r = c.request(*client);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    EXPECT_EQ(sbtest::readBytes(root / "a.wav"), "a");
    // No folder was created by the refused requests.
    EXPECT_EQ(namesIn(root / "Folder").size(), 0u);
}

// A server whose temporary folder is a 1 MB file system of its own, in a child process
// with a mount namespace of its own; skipped where namespaces are not allowed.
TEST_F(WebDriveTest, AFullDiskIsSaid) {
#if defined(SB_SANITIZED)
    // A child forked from this threaded process can hang in the sanitizer's allocator;
    // the normal build runs this test.
    GTEST_SKIP() << "forks a threaded process";
#endif
    const fs::path small = sandbox.path() / "small";
    fs::create_directories(small);
    // The pipe carries the child's port to the parent; -1 means the child could not set up.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        int port = -1;
        // A new mount namespace with private mounts keeps the 1 MB tmpfs over small inside the
        // child, where it is the server's staging folder.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") == 0) {
            auto s = std::make_shared<WebFileManager>(root, fs::path(SB_SOURCE_DIR) / "resources/web",
                                                      std::vector<fs::path>{}, small);
            s->setBindAddress("127.0.0.1");
            s->setAnnouncementEnabled(false);
            if (s->start(0, "")) port = s->port();
            (void)!::write(ready[1], &port, sizeof port);
            // The child serves until the parent kills it.
            for (;;) ::pause();
        }
        (void)!::write(ready[1], &port, sizeof port);
        ::_exit(0);
    }
    ::close(ready[1]);
    int port = -1;
    (void)!::read(ready[0], &port, sizeof port);
    ::close(ready[0]);
    if (port <= 0) {
        ::waitpid(child, nullptr, 0);
        GTEST_SKIP() << "no mount namespace here";
    }
    WebDriveClient full(port);
    const std::string twoMegabytes(2 << 20, 'm');
    // 2 MiB cannot fit in the 1 MB staging folder, for a raw upload and a form upload alike.
    for (bool raw : {true, false}) {
        auto r = raw ? full.uploadRaw("/", "m100.bin", twoMegabytes) : full.upload("/", "m100.bin", twoMegabytes);
        EXPECT_EQ(r.status, 507) << r.raw;
        EXPECT_EQ(r.error(), "Could not store \"/m100.bin\": the disk is full");
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Neither failed upload put anything in root.
    EXPECT_FALSE(fs::exists(root / "m100.bin"));
}

// Upload files left by a process that ended mid-upload go when a server is made; a
// running upload's file stays.
TEST_F(WebDriveTest, StaleUploadFilesAreRemovedWhenAServerIsMade) {
    RawHttp running(server->port());
    // Announces 1,000,000 bytes and sends 7 ("partial"), so the upload stays open with its staged
    // file.
    ASSERT_TRUE(running.send("POST /upload?path=%2F&name=running.wav HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "X-Sonabinder-Request: 1\r\nContent-Length: 1000000\r\n\r\npartial"));
    for (int i = 0; i < 500 && namesIn(temp).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(namesIn(temp).size(), 1u);
    const std::string live = namesIn(temp)[0];
    // A staging-style file from an ended process and an unrelated file.
    writeFile(temp / ".upload-Crash1", "left by a crash");
    writeFile(temp / "notes.txt", "not an upload");

    // Only constructing another manager on the same temp, never started and with another root, is
    // what clears the stale file.
    WebFileManager another(sandbox.path() / "elsewhere", fs::path(SB_SOURCE_DIR) / "resources/web", {}, temp);
    auto names = namesIn(temp);
    std::sort(names.begin(), names.end());
    // The open upload's file and the unrelated file remain.
    EXPECT_EQ(names, (std::vector<std::string>{live, "notes.txt"}));

    // The other 999,993 bytes complete the upload, after which its staged file is gone too.
    ASSERT_TRUE(running.send(std::string(1000000 - 7, 'p')));
    EXPECT_EQ(RawHttp::status(running.readAnswer()), 200);
    EXPECT_EQ(fs::file_size(root / "running.wav"), 1000000u);
    EXPECT_EQ(namesIn(temp), std::vector<std::string>{"notes.txt"});
}

// One range is answered with its bytes; several with the whole file; one outside the
// file with 416.
TEST_F(WebDriveTest, DownloadRangesAnswerTheirBytes) {
    writeFile(root / "digits.txt", "0123456789");
    struct Case {
        const char* range;
        int status;
        std::string body;
        std::string contentRange;
    };
    for (const Case& c : {Case{"bytes=2-4", 206, "234", "bytes 2-4/10"}, Case{"bytes=-3", 206, "789", "bytes 7-9/10"},
                          Case{"bytes=8-", 206, "89", "bytes 8-9/10"}, Case{"bytes=5-100", 206, "56789", "bytes 5-9/10"},
                          Case{"bytes=0-1,4-5", 200, "0123456789", ""}, Case{"bytes=10-", 416, "", "bytes */10"}}) {
        auto r = client->get("/download?path=%2Fdigits.txt", {{"Range", c.range}});
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.raw, c.body) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range;
    }
    // The connection goes on after each.
    RawHttp connection(server->port());
    // After a 416 the same connection still answers the next request, here with one byte.
    ASSERT_TRUE(connection.send("GET /download?path=%2Fdigits.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-\r\n\r\n"
                                "GET /download?path=%2Fdigits.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1-1\r\n\r\n"));
    EXPECT_EQ(RawHttp::status(connection.readAnswer()), 416);
    const std::string one = connection.readAnswer();
    EXPECT_EQ(RawHttp::status(one), 206);
    EXPECT_EQ(RawHttp::body(one), "1");
}

// An empty file is answered with its length at once, so a client neither waits for the
// close nor takes the next answer on the connection for its content.
TEST_F(WebDriveTest, AnEmptyFileIsServedWithItsLengthAtOnce) {
    writeFile(root / "empty.txt", "");
    writeFile(root / "digits.txt", "0123456789");
    RawHttp connection(server->port());
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(connection.send("GET /download?path=%2Fempty.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                "GET /download?path=%2Fempty.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\n\r\n"
                                "GET /download?path=%2Fdigits.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string empty = connection.readAnswer(1s);
    // Answered within 500 ms, so the server did not wait for a close to end the body.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 500ms);
    EXPECT_EQ(RawHttp::status(empty), 200) << empty;
    EXPECT_NE(empty.find("\r\nContent-Length: 0\r\n"), std::string::npos) << empty;
    EXPECT_EQ(RawHttp::body(empty), "");
    const std::string range = connection.readAnswer(1s);
    EXPECT_EQ(RawHttp::status(range), 416) << range;
    // "bytes=0-" on an empty file gets 416 because no byte 0 exists.
    EXPECT_NE(range.find("\r\nContent-Range: bytes */0\r\n"), std::string::npos) << range;
    const std::string digits = connection.readAnswer(1s);
    EXPECT_EQ(RawHttp::status(digits), 200) << digits;
    // The third answer is the digits, so the empty answers left no stray bytes on the connection.
    EXPECT_EQ(RawHttp::body(digits), "0123456789");
}

// Only a form's file part goes into the file: a plain field after it stays out.
TEST_F(WebDriveTest, AFormKeepsOnlyItsFilePart) {
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nbefore\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"take.wav\"\r\n"
                             "Content-Type: audio/wav\r\n\r\nRIFF-data\r\n"
                             "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nafter\r\n--XyZ--\r\n";
    // Plain "note" fields come before and after the file part. Only the file part's content is
    // stored.
    auto r = client->postRaw("/upload?path=%2F", body, "multipart/form-data; boundary=XyZ",
                             {{WebFileManager::kRequestHeader, "1"}});
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(sbtest::readBytes(root / "take.wav"), "RIFF-data");
    EXPECT_TRUE(namesIn(temp).empty());
}
