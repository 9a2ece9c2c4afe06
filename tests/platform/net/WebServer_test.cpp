#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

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
using Monotonic = std::chrono::steady_clock;

namespace {

struct RecordingDelegate : WebServerDelegate {
    std::vector<std::string> events;
    void webServerDidStart(WebServer& s) override { events.push_back("start " + std::to_string(s.isRunning())); }
    void webServerDidCompleteAnnouncement(WebServer&) override { events.push_back("announced"); }
    void webServerDidStop(WebServer& s) override { events.push_back("stop " + std::to_string(s.isRunning())); }
};

std::shared_ptr<WebFileManager> makeServer(const sbtest::TempSandbox& sandbox) {
    fs::create_directories(sandbox.path() / "root");
    auto s = std::make_shared<WebFileManager>(sandbox.path() / "root", fs::path(SB_SOURCE_DIR) / "resources/web",
                                              std::vector<fs::path>{}, sandbox.path());
    s->setBindAddress("127.0.0.1");
    s->setAnnouncementEnabled(false);
    return s;
}

double millisecondsSince(Monotonic::time_point t0) {
    return std::chrono::duration<double, std::milli>(Monotonic::now() - t0).count();
}


using sbtest::peakRss;
using sbtest::resetPeakRss;

}  // namespace

class WebServerTest : public ::testing::Test {
protected:
    void TearDown() override { RunLoop::main().discardPending(); }
    sbtest::TempSandbox sandbox;
};

TEST_F(WebServerTest, StartAndStopReachTheDelegateOnTheMainLoop) {
    auto server = makeServer(sandbox);
    auto delegate = std::make_shared<RecordingDelegate>();
    server->setDelegate(delegate);
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->serverURL(), std::nullopt);

    ASSERT_TRUE(server->start(0, ""));
    EXPECT_TRUE(server->isRunning());
    EXPECT_GT(server->port(), 0);
    EXPECT_EQ(server->serverURL(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
    EXPECT_EQ(server->announcedServerURL(), std::nullopt);
    EXPECT_TRUE(delegate->events.empty());  // nothing is delivered off the main loop
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !delegate->events.empty(); }, 5));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"start 1"});
    EXPECT_FALSE(server->start(0, ""));  // already running

    int port = server->port();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->events.size() == 2; }, 10));
    EXPECT_EQ(delegate->events.back(), "stop 0");
    EXPECT_EQ(sbtest::WebDriveClient(port).list("/").status, 0);  // nobody answers any more

    // A stopped server starts again, on the same port too.
    ASSERT_TRUE(server->start(port, ""));
    EXPECT_EQ(sbtest::WebDriveClient(port).list("/").status, 200);
}

TEST_F(WebServerTest, ATakenPortFailsWithoutNotifying) {
    auto first = makeServer(sandbox);
    ASSERT_TRUE(first->start(0, ""));
    auto second = makeServer(sandbox);
    auto delegate = std::make_shared<RecordingDelegate>();
    second->setDelegate(delegate);
    LogCapture log;
    EXPECT_FALSE(second->start(first->port(), ""));
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(log.contains("Could not start the web server on port " + std::to_string(first->port())));
    // An address that is not this machine's cannot be bound either (nothing is sent).
    second->setBindAddress("192.0.2.1");
    EXPECT_FALSE(second->start(0, ""));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(WebServerTest, WithoutAnAnnouncementDaemonTheServerStillRuns) {
    auto server = makeServer(sandbox);
    server->setAnnouncementEnabled(true);
    ASSERT_TRUE(server->start(0, ""));
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(sbtest::WebDriveClient(server->port()).list("/").status, 200);
    server->stop();
    server->waitUntilStopped();
    EXPECT_EQ(server->announcedServerURL(), std::nullopt);
}

TEST_F(WebServerTest, HostNamesOfThisMachine) {
    auto server = makeServer(sandbox);
    std::string host = NetworkInterfaces::hostName();
    struct Case {
        std::string host;
        bool ours;
    };
    std::vector<Case> cases = {
        {"127.0.0.1", true},      {"127.0.0.1:8080", true},  {"localhost:80", true},     {"LOCALHOST", true},
        {"[::1]:8080", true},     {"[::1]", true},           {"evil.example", false},    {"192.0.2.1", false},
        {"", false},              {"127.0.0.1.evil.example", false}, {"localhost.evil.example", false},
        {"::1", false},
    };
    if (!host.empty()) {
        cases.push_back({host, true});
        cases.push_back({host + ".local:8080", true});
        cases.push_back({host + ".evil.example", false});
    }
    for (const auto& a : NetworkInterfaces::addresses())
        if (!a.ipv6) cases.push_back({a.address, true});
    for (const Case& c : cases) EXPECT_EQ(server->isHostOfThisMachine(c.host), c.ours) << c.host;
}

// Each answer goes out at once, not after the client's delayed acknowledgement of the
// one before (about 40 ms each without TCP_NODELAY).
TEST_F(WebServerTest, RequestsOnAKeptAliveConnectionDoNotStall) {
    auto server = makeServer(sandbox);
    ASSERT_TRUE(server->start(0, ""));
    RawHttp connection(server->port());
    ASSERT_TRUE(connection.connected());
    constexpr int kRequests = 30;
    auto t0 = Monotonic::now();
    for (int i = 0; i < kRequests; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        ASSERT_TRUE(connection.send("POST /upload?path=%2F&name=" + name +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sonabinder-Request: 1\r\n"
                                    "Content-Type: application/octet-stream\r\nContent-Length: 5\r\n\r\nhello"));
        ASSERT_EQ(RawHttp::status(connection.readAnswer()), 200) << "upload " << i;
        ASSERT_TRUE(connection.send("GET /list?path=%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_EQ(RawHttp::status(connection.readAnswer()), 200) << "list " << i;
    }
    // 60 answers on one connection: with stalls they take 2.4 s, without about 0.1 s.
    EXPECT_LT(millisecondsSince(t0), 1200) << "the answers waited for acknowledgements";
    EXPECT_TRUE(fs::exists(sandbox.path() / "root/f29.txt"));
}

// Slow downloads and clients that trickle their headers hold no thread; everybody
// else is still answered at once, and a trickler is cut off.
TEST_F(WebServerTest, SlowClientsDoNotLockOthersOut) {
    auto server = makeServer(sandbox);
    HttpLimits limits;
    limits.headTimeout = 1500ms;
    server->setLimits(limits);
    // A large sparse file: more than the socket buffers hold, nothing to write.
    { std::ofstream(sandbox.path() / "root/big.bin"); }
    fs::resize_file(sandbox.path() / "root/big.bin", 64 << 20);
    ASSERT_TRUE(server->start(0, ""));
    const int port = server->port();

    std::vector<std::unique_ptr<RawHttp>> downloads, tricklers;
    for (int i = 0; i < 16; ++i) {
        downloads.push_back(std::make_unique<RawHttp>(port, 4096));
        ASSERT_TRUE(downloads.back()->send("GET /download?path=%2Fbig.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    for (int i = 0; i < 8; ++i) {
        tricklers.push_back(std::make_unique<RawHttp>(port));
        ASSERT_TRUE(tricklers.back()->send("GET /list?path=%2F HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int step = 0; step < 40 && !done.load(); ++step) {
            for (auto& t : tricklers) t->send("a");
            std::this_thread::sleep_for(100ms);
        }
    });

    for (int i = 0; i < 4; ++i) {
        auto t0 = Monotonic::now();
        auto listing = sbtest::WebDriveClient(port).list("/");
        EXPECT_EQ(listing.status, 200) << "listing " << i;
        EXPECT_LT(millisecondsSince(t0), 1000) << "listing " << i;
        std::this_thread::sleep_for(200ms);
    }
    // The head timeout ends the tricklers while they still send.
    for (auto& t : tricklers) {
        std::string answer;
        EXPECT_TRUE(t->waitForClose(4s, &answer));
        EXPECT_EQ(RawHttp::status(answer), 408);
    }
    done = true;
    trickle.join();
    // The downloads were only held up, never cut.
    for (auto& d : downloads) {
        std::string got;
        EXPECT_FALSE(d->waitForClose(10ms, &got));
        EXPECT_EQ(RawHttp::status(got), 200);
    }
}

// A client cannot make the server hold a body or a head it will never use: the answer
// comes before the body is sent, and the connection ends.
TEST_F(WebServerTest, BodiesAndHeadsNobodyReadsAreRefusedUnread) {
    auto server = makeServer(sandbox);
    ASSERT_TRUE(server->start(0, ""));
    std::string manyLines, longLine(40000, 'a');
    for (int i = 0; i < 200; ++i) manyLines += "X-Line-" + std::to_string(i) + ": x\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"body on a listing", "GET /list?path=%2F HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 300000000\r\n\r\n", 400},
        {"chunked body on the page", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"body on an unknown route",
         "POST /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sonabinder-Request: 1\r\nContent-Length: 300000000\r\n\r\n", 404},
        {"body on another method", "PUT /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 300000000\r\n\r\n", 404},
        {"too many header lines", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + manyLines + "\r\n", 431},
        {"a header line without end", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + longLine, 431},
    };
    for (const Case& c : cases) {
        RawHttp client(server->port());
        ASSERT_TRUE(client.send(c.request)) << c.name;
        std::string answer = client.readAnswer();
        EXPECT_EQ(RawHttp::status(answer), c.status) << c.name << ": " << answer;
        EXPECT_TRUE(client.waitForClose(3s)) << c.name;
    }
    // A page request still carries no body and is answered as always.
    EXPECT_EQ(sbtest::WebDriveClient(server->port()).get("/").status, 200);
}

// A head that is not HTTP/1.x, or whose lengths disagree, is answered 400 at once; the
// head's time limit is for clients that are slow, not for those that speak otherwise.
TEST_F(WebServerTest, HeadsThatAreNotHttp1AreRefusedAtOnce) {
    auto server = makeServer(sandbox);
    ASSERT_TRUE(server->start(0, ""));
    const std::string page = "Host: 127.0.0.1\r\nX-Sonabinder-Request: 1\r\n";
    const std::string create = "POST /create HTTP/1.1\r\n" + page;
    // The start of a TLS ClientHello: a handshake record, then binary bytes without a line end.
    const std::string tlsHello = {'\x16', '\x03', '\x01', '\x02', '\x00', '\x01', '\x00', '\x01', '\xfc', '\x03', '\x03'};
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"two different lengths", create + "Content-Length: 13\r\nContent-Length: 14\r\n\r\n" R"({"path":"/A"})", 400},
        {"a line without a colon", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-No-Colon\r\n\r\n", 400},
        {"a NUL in a value", std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a") + '\0' + "b\r\n\r\n", 400},
        {"a folded line", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\r\n b: c\r\n\r\n", 400},
        {"a TLS hello", tlsHello, 400},
        {"bare LF line ends", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", 400},
        {"another version", "GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"the same length twice", create + "Content-Length: 13\r\nContent-Length: 13\r\n\r\n" R"({"path":"/B"})", 200},
    };
    for (const Case& c : cases) {
        RawHttp client(server->port());
        const auto sent = Monotonic::now();
        ASSERT_TRUE(client.send(c.request)) << c.name;
        const std::string answer = client.readAnswer(3s);
        EXPECT_EQ(RawHttp::status(answer), c.status) << c.name << ": " << answer;
        EXPECT_LT(millisecondsSince(sent), 1000) << c.name;
        if (c.status == 400) {
            EXPECT_TRUE(client.waitForClose(3s)) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(sandbox.path() / "root/A"));
    EXPECT_TRUE(fs::is_directory(sandbox.path() / "root/B"));
}

TEST_F(WebServerTest, AFloodOfHeaderLinesLeavesMemoryFlat) {
    auto server = makeServer(sandbox);
    ASSERT_TRUE(server->start(0, ""));
    resetPeakRss();
    const std::uint64_t before = peakRss();
    RawHttp client(server->port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::string lines;
    for (int i = 0; i < 4096; ++i) lines += "X-F: " + std::to_string(i) + "\r\n";
    // Up to 64 MB of header lines; the server stops taking them long before.
    std::uint64_t sent = 0;
    while (sent < (64u << 20) && client.send(lines)) sent += lines.size();
    EXPECT_LT(sent, 32u << 20) << "the server kept reading header lines";
    EXPECT_LT(peakRss() - before, 16u << 20);
    EXPECT_EQ(sbtest::WebDriveClient(server->port()).list("/").status, 200);
}

namespace {

// Files an upload left in the server's temporary folder.
int uploadFilesIn(const fs::path& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".upload-", 0) == 0) ++n;
    return n;
}

}  // namespace

// Clients that stop halfway hold no thread: with 500 of them connected, half after a
// request line and half trickling an upload body, a listing is answered at once;
// the head deadline (counted from the accept) and the body's pace end them all, and
// memory grows by no more than a small buffer for each.
TEST_F(WebServerTest, HundredsOfSlowClientsDoNotHoldUpOthers) {
    auto server = makeServer(sandbox);
    HttpLimits limits;
    limits.headTimeout = 3000ms;
    limits.transferWindow = 2000ms;
    limits.minBytesPerWindow = 1024;
    server->setLimits(limits);
    ASSERT_TRUE(server->start(0, ""));
    const int port = server->port();

    resetPeakRss();
    [[maybe_unused]] const std::uint64_t before = peakRss();
    constexpr int kEach = 250;
    std::vector<std::unique_ptr<RawHttp>> silent, tricklers;
    for (int i = 0; i < kEach; ++i) {
        silent.push_back(std::make_unique<RawHttp>(port));
        ASSERT_TRUE(silent.back()->send("GET /list?path=%2F HTTP/1.1\r\n")) << i;
        tricklers.push_back(std::make_unique<RawHttp>(port));
        ASSERT_TRUE(tricklers.back()->send("POST /upload?path=%2F&name=slow" + std::to_string(i) +
                                           ".bin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sonabinder-Request: 1\r\n"
                                           "Content-Length: 1000000\r\n\r\nx"))
            << i;
    }
    // A byte of each body now and then: far below the pace the server asks for.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done.load()) {
            for (auto& t : tricklers) t->send("x");
            std::this_thread::sleep_for(300ms);
        }
    });

    for (int i = 0; i < 3; ++i) {
        const auto t0 = Monotonic::now();
        RawHttp listing(port);
        ASSERT_TRUE(listing.send("GET /list?path=%2F HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(RawHttp::status(listing.readAnswer(2s)), 200) << "listing " << i;
        EXPECT_LT(millisecondsSince(t0), 1000) << "listing " << i;
        std::this_thread::sleep_for(100ms);
    }
#if !defined(SB_SANITIZED)
    // The sanitizer's allocator keeps freed blocks in quarantine: peak memory says
    // nothing about the server there.
    const std::uint64_t grown = peakRss() - before;
    EXPECT_LT(grown, 2 * kEach * (16u << 10)) << "grew by " << (grown >> 10) << " KB";
#endif
    EXPECT_EQ(uploadFilesIn(sandbox.path()), kEach);

    for (auto* group : {&silent, &tricklers}) {
        for (auto& client : *group) {
            std::string answer;
            EXPECT_TRUE(client->waitForClose(5s, &answer));
            EXPECT_EQ(RawHttp::status(answer), 408);
        }
    }
    done = true;
    trickle.join();
    EXPECT_EQ(uploadFilesIn(sandbox.path()), 0);
    EXPECT_EQ(sbtest::WebDriveClient(port).list("/").status, 200);
}

// A reader that stops taking its download is cut off by the pace rule; one that takes
// it gets every byte, with memory flat.
TEST_F(WebServerTest, DownloadsStreamAndStalledReadersAreCutOff) {
    auto server = makeServer(sandbox);
    HttpLimits limits;
    limits.transferWindow = 500ms;
    limits.minBytesPerWindow = 64 << 10;
    server->setLimits(limits);
    constexpr std::uint64_t kSize = 1ull << 30;
    { std::ofstream(sandbox.path() / "root/big.bin"); }
    fs::resize_file(sandbox.path() / "root/big.bin", kSize);  // sparse: nothing to write
    ASSERT_TRUE(server->start(0, ""));
    const std::string request = "GET /download?path=%2Fbig.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    RawHttp stalled(server->port(), 4096);
    ASSERT_TRUE(stalled.send(request));
    std::this_thread::sleep_for(2s);
    std::string got;
    EXPECT_TRUE(stalled.waitForClose(10s, &got));
    EXPECT_EQ(RawHttp::status(got), 200);
    EXPECT_LT(got.size(), kSize / 4) << "the stalled reader was not cut off";

    resetPeakRss();
    const std::uint64_t before = peakRss();
    RawHttp reader(server->port());
    ASSERT_TRUE(reader.send(request));
    std::vector<char> buffer(1 << 20);
    std::string head;
    std::uint64_t body = 0;
    while (body < kSize) {
        const ssize_t n = ::recv(reader.fd(), buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (head.find("\r\n\r\n") != std::string::npos) {
            body += static_cast<std::uint64_t>(n);
            continue;
        }
        head.append(buffer.data(), static_cast<std::size_t>(n));
        if (auto end = head.find("\r\n\r\n"); end != std::string::npos) {
            body = head.size() - end - 4;
            head.resize(end + 4);
        }
    }
    EXPECT_EQ(RawHttp::status(head), 200);
    EXPECT_EQ(body, kSize);
    const std::uint64_t grown = peakRss() - before;
    EXPECT_LT(grown, 64u << 20) << "peak memory grew by " << (grown >> 20) << " MB";
}

// A body that comes after its head, at once or later, in pieces or chunks, is waited
// for without a thread; "100 Continue" is sent once for a request that asks for it.
TEST_F(WebServerTest, BodiesThatComeLaterAreWaitedFor) {
    auto server = makeServer(sandbox);
    ASSERT_TRUE(server->start(0, ""));
    const std::string page = "Host: 127.0.0.1\r\nX-Sonabinder-Request: 1\r\n";
    struct Case {
        const char* name;
        std::string head;
        std::vector<std::string> pieces;
        bool expectsContinue;
        fs::path made;
    };
    const std::vector<Case> cases = {
        {"upload after 100 Continue",
         "POST /upload?path=%2F&name=late.txt HTTP/1.1\r\n" + page + "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n",
         {"0123456789"}, true, "late.txt"},
        {"command after 100 Continue",
         "POST /create HTTP/1.1\r\n" + page + "Expect: 100-continue\r\nContent-Length: 13\r\n\r\n",
         {R"({"path":"/A"})"}, true, "A"},
        {"command in two pieces", "POST /create HTTP/1.1\r\n" + page + "Content-Length: 13\r\n\r\n",
         {R"({"path")", R"(:"/B"})"}, false, "B"},
        {"command in chunks", "POST /create HTTP/1.1\r\n" + page + "Transfer-Encoding: chunked\r\n\r\n",
         {"7\r\n{\"path\"\r\n", "6\r\n:\"/C\"}\r\n", "0\r\n\r\n"}, false, "C"},
    };
    for (const Case& c : cases) {
        RawHttp client(server->port());
        ASSERT_TRUE(client.send(c.head)) << c.name;
        if (c.expectsContinue) {
            EXPECT_EQ(RawHttp::status(client.readAnswer()), 100) << c.name;
        }
        for (const std::string& piece : c.pieces) {
            std::this_thread::sleep_for(150ms);
            ASSERT_TRUE(client.send(piece)) << c.name;
        }
        const std::string answer = client.readAnswer();
        EXPECT_EQ(RawHttp::status(answer), 200) << c.name << ": " << answer;
        EXPECT_TRUE(fs::exists(sandbox.path() / "root" / c.made)) << c.name;
        // Nothing more follows the answer, a second "100 Continue" least of all.
        std::string rest;
        client.waitForClose(300ms, &rest);
        EXPECT_EQ(rest, "") << c.name;
    }
    EXPECT_EQ(sbtest::readBytes(sandbox.path() / "root/late.txt"), "0123456789");
}

// Stopping ends silent clients and running uploads at once; nothing is left behind.
TEST_F(WebServerTest, StoppingEndsEveryConnectionAtOnce) {
    auto server = makeServer(sandbox);
    auto delegate = std::make_shared<RecordingDelegate>();
    server->setDelegate(delegate);
    ASSERT_TRUE(server->start(0, ""));
    std::vector<std::unique_ptr<RawHttp>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<RawHttp>(server->port()));
        ASSERT_TRUE(clients.back()->send("GET / HTTP/1.1\r\n"));
    }
    RawHttp upload(server->port());
    ASSERT_TRUE(upload.send("POST /upload?path=%2F&name=cut.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "X-Sonabinder-Request: 1\r\nContent-Length: 100000000\r\n\r\n" + std::string(100000, 'u')));
    for (int i = 0; i < 500 && uploadFilesIn(sandbox.path()) == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(uploadFilesIn(sandbox.path()), 1);

    const auto t0 = Monotonic::now();
    server->stop();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->events.size() == 2; }, 5));
    EXPECT_LT(millisecondsSince(t0), 1000);
    EXPECT_EQ(delegate->events.back(), "stop 0");
    EXPECT_TRUE(upload.waitForClose(1s));
    for (auto& c : clients) EXPECT_TRUE(c->waitForClose(1s));
    EXPECT_EQ(uploadFilesIn(sandbox.path()), 0);
    EXPECT_FALSE(fs::exists(sandbox.path() / "root/cut.bin"));
}

// A soft limit on open files below what the connections need is raised at the start.
TEST_F(WebServerTest, TheOpenFileLimitMakesRoomForItsConnections) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 2048) GTEST_SKIP() << "the hard limit is too low";
    rlimit low = saved;
    low.rlim_cur = 300;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    auto server = makeServer(sandbox);
    HttpLimits limits;
    limits.maxConnections = 1000;
    server->setLimits(limits);
    const bool started = server->start(0, "");
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    server->stop();
    server->waitUntilStopped();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(started);
    EXPECT_GE(now.rlim_cur, 1000u);
}
