/*
 * Exercises ProxyURLProtocol against a local httplib server that each fixture starts on a free
 * loopback port. Rule tests call the static checks directly: which content types are captured, how
 * a suggested file name is cleaned, and which requests a handler takes. The end-to-end tests
 * create a handler with a RecordingClient. The handler either passes the response through to that
 * client, or cancels the page load with kCancelledErrorCode and fetches the resource again as a
 * download. The download reports through the ProgressHUD singleton, the static delegate and
 * Utils::lastNewFile. The gated route stalls the body at its midpoint until the test opens the
 * Gate, so mid-download progress, cancellation and the temporary file can be checked.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "controls/ProgressHUD.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/UiFixture.h"
#include "shared/LibraryPaths.h"
#include "shared/PendingNewFile.h"
#include "support/TempSandbox.h"
#include "transfer/ProxyURLProtocol.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = ProxyURLProtocol::State;

// Bytes that differ from offset to offset, so a shifted or lost chunk shows.
std::string patternBytes(std::size_t n) {
    std::string s(n, '\0');
    // The 32-bit state wraps modulo 2^32 and is advanced once per byte, and each byte takes the
    // state's top 8 bits. The output is the same on every call, so a received copy equals it only
    // if every chunk lands at its own offset.
    std::uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Holds a response half-way until the test opens it.
class Gate {
public:
    // The flag is set under the lock before notifying, so a waiter whose predicate runs afterwards
    // cannot miss it; notify_all releases every blocked provider at once.
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    // False when the wait timed out.
    bool wait() {
        std::unique_lock lock(m_);
        // The predicate form also handles spurious wakeups and an open() that came before the wait
        // began; after 20 s it returns the flag's value, false if still shut.
        return cv_.wait_for(lock, 20s, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A web server on 127.0.0.1.
//   /typed/<name>?type=T[&cd=D]  "body of <name>" as type T, Content-Disposition D
//   /gated/<name>?type=T[&chunked]  the pattern bytes of kGatedSize, half of them
//                                  before the gate opens; chunked: without a length
//   /moved                         redirect to /typed/page.html as text/html
//   /missing.mp3                   404
class Server {
public:
    // 1 << 20 is 1048576 bytes, sent in 64 KiB chunks, so the offsets 0, 65536, … reach exactly
    // 524288 on the ninth call; that is where the gate stops the body and where the tests see
    // progress 0.5.
    static constexpr std::size_t kGatedSize = 1 << 20;

    // gated is filled in the initializer list, before any handler that reads it is registered or
    // the listen thread starts.
    Server() : gated(patternBytes(kGatedSize)) {
        server_.Get(R"(/typed/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted on the server's threads, hence the atomic; a captured resource shows up as
            // two requests, one from the page load and one from the download.
            ++requests;
            // The cd value arrives percent-decoded from the query string, so a test can send a
            // full Content-Disposition header.
            if (req.has_param("cd")) res.set_header("Content-Disposition", req.get_param_value("cd"));
            res.set_content("body of " + std::string(req.matches[1]), req.get_param_value("type"));
        });
        // POST answers with the same type, letting a test show that a non-GET media response is
        // passed through instead of captured.
        server_.Post(R"(/typed/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            res.set_content("posted " + std::string(req.matches[1]), req.get_param_value("type"));
        });
        server_.Get(R"(/gated/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            // Shared by both response modes: a false return aborts the response, either when the
            // sink write fails or when the gate times out.
            auto provide = [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= kGatedSize) {
                    sink.done();
                    return true;
                }
                // Only the call at exactly the midpoint waits, which holds because the 64 KiB
                // chunk size divides kGatedSize / 2 evenly.
                if (offset == kGatedSize / 2 && !gate.wait()) return false;
                const std::size_t n = std::min<std::size_t>(64 * 1024, kGatedSize - offset);
                return sink.write(gated.data() + offset, n);
            };
            const std::string type = req.get_param_value("type");
            if (req.has_param("chunked")) {
                // The chunked provider is not given a useful offset, so a counter tracks the
                // position. It is advanced before provide is called, and it lives in a shared_ptr
                // so every copy of the lambda sees the same value.
                auto offset = std::make_shared<std::size_t>(0);
                res.set_chunked_content_provider(type, [provide, offset](std::size_t, httplib::DataSink& sink) {
                    if (*offset >= kGatedSize) {
                        sink.done();
                        return true;
                    }
                    const std::size_t before = *offset;
                    *offset += std::min<std::size_t>(64 * 1024, kGatedSize - before);
                    return provide(before, sink);
                });
            } else {
                // A known length makes httplib send Content-Length, which the handler shows as the
                // total size.
                res.set_content_provider(kGatedSize, type,
                                         [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             return provide(offset, sink);
                                         });
            }
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            // A relative target; the client reports it resolved against the server's URL.
            res.set_redirect("/typed/page.html?type=text/html");
        });
        server_.Get("/missing.mp3", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // The port is chosen by the system and bound before listening starts, so url() is usable
        // as soon as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    ~Server() {
        // The gate is opened first so a provider blocked in wait() returns at once; otherwise
        // stop() and join() could wait out the full 20 s.
        gate.open();
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    const std::string gated;
    Gate gate;
    std::atomic<int> requests{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// What a page's loader is told.
struct RecordingClient : URLProtocolClient {
    // The marker test asks canInitWithRequest: a redirect reported with a URL the protocol would
    // still take is one without its own load's marker.
    void wasRedirectedToRequest(ProxyURLProtocol&, const sb::HttpRequest& r) override {
        redirectedTo = r.url;
        redirectMarked = !ProxyURLProtocol::canInitWithRequest(r);
    }
    void didReceiveResponse(ProxyURLProtocol&, const sb::HttpResponse& r) override {
        // A response with no Content-Type records an empty string.
        contentType = r.header("Content-Type").value_or("");
    }
    void didLoadData(ProxyURLProtocol&, std::string_view data) override { body += data; }
    void didFinishLoading(ProxyURLProtocol&) override { finished = true; }
    void didFailWithError(ProxyURLProtocol&, const sb::Error& e) override { errorCode = e.code; }
    // Either callback ends a load, so runUntil can wait for success and failure alike.
    bool ended() const { return finished || errorCode; }

    std::string redirectedTo, contentType, body;
    bool redirectMarked = false;
    bool finished = false;
    std::optional<int> errorCode;
};

struct RecordingDelegate : ProxyURLProtocolDelegate {
    // Each outcome is appended, not overwritten, so tests can prove the delegate was told exactly
    // once.
    void proxyURLProtocolFinishedWithSuccess(ProxyURLProtocol&, bool success) override { results.push_back(success); }
    std::vector<bool> results;
};

class ProxyURLProtocolTest : public UiTest {
protected:
    // The folder and delegate are static settings on ProxyURLProtocol, shared by every handler the
    // test creates.
    void SetUp() override {
        UiTest::SetUp();
        folder = Utils::documentsURL();
        ProxyURLProtocol::setDownloadFolder(folder);
        ProxyURLProtocol::setDelegate(delegate);
    }
    void TearDown() override {
        // The HUD is a process-wide singleton, and the statics persist too; both are reset so the
        // next test starts with no box, no delegate and no folder.
        ProgressHUD::instance()->dismissNow();
        ProxyURLProtocol::setDelegate({});
        ProxyURLProtocol::setDownloadFolder({});
        UiTest::TearDown();
    }
    static sb::HttpRequest get(const std::string& url, const std::string& method = "GET") {
        sb::HttpRequest r;
        r.url = url;
        r.method = method;
        return r;
    }
    // Pumps the main loop for up to 20 s and returns false on timeout, which callers wrap in
    // ASSERT_TRUE.
    bool runUntil(const std::function<bool()>& pred) { return mainLoop.loop().runUntil(pred, 20); }
    bool finished(const ProxyURLProtocol& p) {
        // Both loading and downloading count as still busy; any other state ends the wait.
        return runUntil([&] { return p.state() != State::downloading && p.state() != State::loading; });
    }
    ProgressHUD& hud() { return *ProgressHUD::instance(); }
    bool boxShows(const std::string& text) {
        return runUntil([&] { return hud().isShowing() && hud().label().text() == text; });
    }
    // A missing directory yields an empty list rather than throwing; names are sorted so
    // comparisons do not depend on directory order.
    std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        if (fs::exists(dir))
            for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    sbtest::TempSandbox sandbox;
    PendingNewFile pendingNewFile;
    fs::path folder;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    // Declared last, so it is destroyed first, and its gate is opened before the fixture's other
    // members go.
    Server server;
};

TEST(ProxyURLProtocolRules, CaptureRuleTakesMediaAndZipByTypeAndBinaryAudioByName) {
    const struct {
        const char* type;
        const char* name;
        bool captured;
    } cases[] = {
        {"audio/x-mpegurl", "list.m3u", false},
        {"Audio/X-MpegURL; charset=utf-8", "list.m3u", false},
        {"audio/mpeg", "", true},
        {"AUDIO/MPEG; foo=bar", "x", true},
        {"video/mp4", "clip.mp4", true},
        {"application/zip", "a.zip", true},
        {" application/zip ;name=a", "a", true},
        {"application/octet-stream", "take.wav", true},
        {"application/octet-stream", "TAKE.WAV", true},
        {"application/octet-stream", "readme.txt", false},
        {"application/octet-stream", "wav", false},
        {"text/html", "song.mp3", false},
        {"", "song.mp3", false},
        {"application/zipper", "a.zip", false},
    };
    // Type matching ignores case, parameters and surrounding spaces but not a longer type
    // ("application/zipper"). Playlists and text types are never captured, whatever the name.
    // octet-stream is captured only for a name with the audio extension, so "TAKE.WAV" is taken
    // and a bare "wav" is not.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.name);
        EXPECT_EQ(ProxyURLProtocol::shouldDownloadType(c.type, c.name), c.captured);
    }
}

TEST(ProxyURLProtocolRules, SuggestedNameIsTheCleanedBaseName) {
    const struct {
        const char* disposition;  // nullptr: none
        const char* url;
        const char* name;
    } cases[] = {
        {nullptr, "http://h/dir/song%20one.mp3?x=1", "song one.mp3"},
        {"attachment; filename=\"take.wav\"", "http://h/get?id=3", "take.wav"},
        {"attachment; filename=\"../../etc/evil.wav\"", "http://h/x", "evil.wav"},
        {"attachment; filename=..\\..\\win.wav", "http://h/x", "win.wav"},
        {"attachment; filename=\"a.mp3\"; filename*=UTF-8''caf%C3%A9.mp3", "http://h/x", "café.mp3"},
        {"attachment; filename=\"..\"", "http://h/x", "Untitled"},
        {nullptr, "http://h/", "Untitled"},
        {nullptr, "http://h/a%2F..%2F..%2Fb.wav", "b.wav"},
    };
    // Per the cases: filename* beats filename and is percent-decoded; any path, with / or \, is
    // dropped; a name that is only ".." or empty becomes "Untitled"; the URL path is decoded
    // before its base name is taken, so "%2F" acts as a separator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        sb::HttpResponse r;
        if (c.disposition) r.headers.emplace_back("Content-Disposition", c.disposition);
        EXPECT_EQ(ProxyURLProtocol::suggestedName(r, c.url), c.name);
    }
}

TEST(ProxyURLProtocolRules, OnlyUnmarkedWebRequestsAreTaken) {
    sb::HttpRequest r;
    r.url = "https://example.org/a.mp3";
    EXPECT_TRUE(ProxyURLProtocol::canInitWithRequest(r));
    r.url = "ftp://example.org/a.mp3";
    EXPECT_FALSE(ProxyURLProtocol::canInitWithRequest(r));
    r.url = "http://example.org/a.mp3";
    // create() marks the request it loads, so the protocol does not take its own request a second
    // time.
    auto handler = ProxyURLProtocol::create(r);
    EXPECT_FALSE(ProxyURLProtocol::canInitWithRequest(handler->request())) << "the handler's own load is marked";
}

TEST_F(ProxyURLProtocolTest, PlaylistsAndOtherTypesPassThroughWhileMediaAndZipAreCaptured) {
    const struct {
        std::string path, method;
        bool captured;
        std::string file;  // the file in the download folder when captured
    } cases[] = {
        {"/typed/list.m3u?type=audio/x-mpegurl", "GET", false, ""},
        {"/typed/page.html?type=text/html", "GET", false, ""},
        {"/typed/song.mp3?type=audio/mpeg", "POST", false, ""},
        {"/typed/song.mp3?type=audio/mpeg", "GET", true, "song.mp3"},
        {"/typed/clip.mp4?type=video/mp4", "GET", true, "clip.mp4"},
        {"/typed/pack.zip?type=application/zip", "GET", true, "pack.zip"},
        {"/typed/take.wav?type=application/octet-stream", "GET", true, "take.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto client = std::make_shared<RecordingClient>();
        // The count before the case, so the captured branch can check that exactly two requests
        // were made.
        const int before = server.requests;
        auto handler = ProxyURLProtocol::create(get(server.url(c.path), c.method), client);
        handler->startLoading();
        ASSERT_TRUE(runUntil([&] { return client->ended(); }));
        if (!c.captured) {
            EXPECT_TRUE(client->finished);
            EXPECT_FALSE(client->errorCode);
            // The expected type is the text after "type=", e.g. "audio/x-mpegurl" for the first
            // case.
            EXPECT_EQ(client->contentType, c.path.substr(c.path.find("type=") + 5));
            // substr(7, …) skips "/typed/" (7 characters) up to the '?', so the first case looks
            // for "list.m3u" in "body of list.m3u".
            EXPECT_NE(client->body.find(c.path.substr(7, c.path.find('?') - 7)), std::string::npos) << client->body;
            EXPECT_TRUE(entries(folder).empty());
            continue;
        }
        // A captured load is ended for the page with the cancel code, not finished.
        EXPECT_EQ(client->errorCode, ProxyURLProtocol::kCancelledErrorCode);
        handler.reset();  // the page lets go; the download lives on
        ASSERT_TRUE(runUntil([&] { return delegate->results.size() == 1; }));
        EXPECT_TRUE(delegate->results[0]);
        EXPECT_EQ(server.requests - before, 2) << "the resource is asked for again";
        // The file holds the second fetch's body, so the download did not reuse the page's
        // response.
        EXPECT_EQ(sbtest::readBytes(folder / c.file), "body of " + c.file);
        EXPECT_EQ(Utils::lastNewFile(), (folder / c.file).string());
        // Removing the file, clearing results and dismissing the box give each case a clean start.
        fs::remove(folder / c.file);
        delegate->results.clear();
        hud().dismissNow();
    }
}

TEST_F(ProxyURLProtocolTest, APassedThroughRedirectIsReportedWithoutTheMarker) {
    auto client = std::make_shared<RecordingClient>();
    auto handler = ProxyURLProtocol::create(get(server.url("/moved")), client);
    handler->startLoading();
    ASSERT_TRUE(runUntil([&] { return client->ended(); }));
    // Per the cases' design, the URL reported is the plain redirect target, with nothing of the
    // handler's own marker added.
    EXPECT_EQ(client->redirectedTo, server.url("/typed/page.html?type=text/html"));
    EXPECT_FALSE(client->redirectMarked);
    EXPECT_EQ(client->body, "body of page.html");
    EXPECT_TRUE(client->finished);
}

TEST_F(ProxyURLProtocolTest, OneMebibyteShowsItsSizeThenDoneAndArrivesIntact) {
    auto client = std::make_shared<RecordingClient>();
    auto handler = ProxyURLProtocol::create(get(server.url("/gated/song.mp3?type=audio/mpeg")), client);
    handler->startLoading();
    // "1.00 MiB" comes from the Content-Length of 1048576 bytes; the second line is the suggested
    // name.
    ASSERT_TRUE(boxShows("1.00 MiB\nsong.mp3"));
    EXPECT_EQ(hud().cancelButton().currentTitle(), "Cancel");
    ASSERT_TRUE(runUntil([&] { return hud().progressBar().progress() >= 0.5; }));
    // Exactly 0.5: 524288 of 1048576 bytes arrive before the gate stops the server.
    EXPECT_EQ(hud().progressBar().progress(), 0.5);
    // While loading, the bytes go to one temporary file in the sandbox, not into the library.
    EXPECT_EQ(entries(sb::sandbox::tmpDir()).size(), 1u) << "one temporary file in the sandbox";
    EXPECT_TRUE(entries(folder).empty()) << "nothing in the library while it loads";

    server.gate.open();
    ASSERT_TRUE(boxShows("Done"));
    EXPECT_EQ(handler->state(), State::done);
    EXPECT_EQ(sbtest::readBytes(folder / "song.mp3"), server.gated);
    EXPECT_EQ(Utils::lastNewFile(), (folder / "song.mp3").string());
    EXPECT_TRUE(entries(sb::sandbox::tmpDir()).empty());
    EXPECT_EQ(delegate->results, std::vector<bool>{true});
    // Waits 1.5 s of main-loop time for the "Done" box to dismiss itself.
    mainLoop.runFor(1.5);
    EXPECT_FALSE(hud().isShowing()) << "Done closes itself";
}

TEST_F(ProxyURLProtocolTest, CancelLeavesNoFileNoTemporaryAndNoPendingMark) {
    // A file remembered beforehand lets the test check that a cancel leaves no remembered new file
    // at all.
    Utils::rememberNewFile((folder / "earlier.wav").string());
    auto handler = ProxyURLProtocol::create(get(server.url("/gated/song.mp3?type=audio/mpeg")));
    handler->startDownload();
    ASSERT_TRUE(boxShows("1.00 MiB\nsong.mp3"));
    // 512 KiB is the gated midpoint, so the download is now blocked at the gate.
    ASSERT_TRUE(runUntil([&] { return handler->writtenBytes() >= 512 * 1024; }));
    handler.reset();  // only the download holds itself now

    // The cancel takes effect synchronously: the label, the temporary file, the remembered file
    // and the delegate are all checked without running the loop.
    hud().cancelPress();
    EXPECT_EQ(hud().label().text(), "Cancelled");
    EXPECT_TRUE(entries(sb::sandbox::tmpDir()).empty());
    EXPECT_FALSE(Utils::lastNewFile());
    EXPECT_EQ(delegate->results, std::vector<bool>{false});
    // The rest of the body is then released and the loop run, to show that late data revives
    // neither a file nor a second report.
    server.gate.open();
    mainLoop.runFor(1.5);
    std::this_thread::sleep_for(100ms);
    mainLoop.runUntilIdle();
    EXPECT_TRUE(entries(folder).empty());
    EXPECT_TRUE(entries(sb::sandbox::tmpDir()).empty());
    EXPECT_EQ(delegate->results, std::vector<bool>{false}) << "told once";
    EXPECT_FALSE(hud().isShowing());
}

TEST_F(ProxyURLProtocolTest, UnknownLengthCountsTheBytesReceivedWithARunningFullBar) {
    auto handler = ProxyURLProtocol::create(get(server.url("/gated/take.wav?type=audio/wav&chunked")));
    handler->startDownload();
    // With no length, the label shows the bytes received so far: 524288 bytes at the gate prints
    // as "0.50 MiB".
    ASSERT_TRUE(boxShows("0.50 MiB\ntake.wav")) << hud().label().text();
    // -1 stands for an unknown length; the bar is then held full and animated instead of showing a
    // fraction.
    EXPECT_EQ(handler->downloadLength(), -1);
    EXPECT_EQ(hud().progressBar().progress(), 1.0);
    EXPECT_TRUE(hud().progressBar().isRunning());
    server.gate.open();
    ASSERT_TRUE(boxShows("Done"));
    EXPECT_EQ(sbtest::readBytes(folder / "take.wav"), server.gated);
}

TEST_F(ProxyURLProtocolTest, ADownloadNeverReplacesALibraryFile) {
    // "song.mp3" is taken by a real file and "song(1).mp3" by a dangling link, so the download
    // must count on to "song(2).mp3".
    std::ofstream(folder / "song.mp3") << "mine";
    // A link to nothing holds its name against a move that never replaces.
    fs::create_symlink(folder / "nowhere", folder / "song(1).mp3");
    auto handler = ProxyURLProtocol::create(
        get(server.url("/typed/x?type=audio/mpeg&cd=attachment%3B%20filename%3D%22..%2Fsub%2Fsong.mp3%22")));
    handler->startDownload();
    ASSERT_TRUE(finished(*handler));
    EXPECT_EQ(handler->state(), State::done);
    EXPECT_EQ(sbtest::readBytes(folder / "song.mp3"), "mine");
    EXPECT_TRUE(fs::is_symlink(folder / "song(1).mp3"));
    EXPECT_EQ(sbtest::readBytes(folder / "song(2).mp3"), "body of x");
    EXPECT_EQ(handler->destination(), folder / "song(2).mp3");
}

TEST_F(ProxyURLProtocolTest, FailuresAreReportedAsFailuresAndLeaveNothingBehind) {
    const struct {
        std::string path;
        bool folderMissing;
        bool withDelegate;
    } cases[] = {
        {"/missing.mp3", false, true},
        {"/typed/song.mp3?type=audio/mpeg", true, true},
        {"/typed/song.mp3?type=audio/mpeg", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.folderMissing ? " into a missing folder" : ""));
        // "gone" is never created, so the final move into the library fails.
        ProxyURLProtocol::setDownloadFolder(c.folderMissing ? folder / "gone" : folder);
        ProxyURLProtocol::setDelegate(c.withDelegate ? delegate : std::shared_ptr<RecordingDelegate>());
        // A remembered file from before must be cleared by a failure, as Utils::lastNewFile() is
        // expected to be empty below.
        Utils::rememberNewFile("/somewhere/else.wav");
        auto handler = ProxyURLProtocol::create(get(server.url(c.path)));
        handler->startDownload();
        ASSERT_TRUE(finished(*handler));
        EXPECT_EQ(handler->state(), State::failed);
        ASSERT_TRUE(handler->failure());
        // With a delegate, only the delegate is told; without one, the failure message stays in
        // the box with an "OK" button.
        if (c.withDelegate) {
            EXPECT_EQ(delegate->results, std::vector<bool>{false});
            EXPECT_FALSE(hud().isShowing()) << "the delegate reports it";
        } else {
            ASSERT_TRUE(hud().isShowing());
            EXPECT_EQ(hud().label().text(), handler->failure()->message);
            EXPECT_EQ(hud().cancelButton().currentTitle(), "OK");
        }
        EXPECT_FALSE(Utils::lastNewFile());
        EXPECT_TRUE(entries(folder).empty());
        EXPECT_TRUE(entries(sb::sandbox::tmpDir()).empty());
        delegate->results.clear();
        hud().dismissNow();
        // Lets the dismissal finish before the next case checks the box again.
        ui::finishAnimations();
    }
}

}  // namespace
