/*
 * Exercises the HTTP client against a cpp-httplib server that runs on its own thread in the
 * fixture. It covers synchronous get and perform, the asynchronous request and download whose
 * callbacks come back on the main run loop, and the blocking downloadToFile. Failures come back as
 * Result errors carrying errno-style codes: ETIMEDOUT, EFBIG, EINVAL and ECANCELED. SetUp
 * registers every route, binds, and waits for the listener before any test runs. TearDown must
 * release the held /slow handler before stopping the server, so that the join does not wait.
 */
#include "platform/foundation/HttpClient.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "support/TempSandbox.h"

namespace {

using sb::HttpClient;
using sb::HttpRequest;
using sb::HttpResponse;
namespace fs = std::filesystem;

constexpr std::size_t kBigSize = 100000;
constexpr std::size_t kFileSize = 300000;

// Cycles 'a' to 'z' by index, so index 27 gives 'b'; a body that is cut, padded or reordered no
// longer compares equal.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Fills only the fields the cap and timeout tests vary; method and headers keep their defaults.
HttpRequest makeRequest(const std::string& url, std::size_t maxBytes = HttpRequest::kDefaultMaxBytes,
                        double timeoutSeconds = 60) {
    HttpRequest req;
    req.url = url;
    req.maxBytes = maxBytes;
    req.timeoutSeconds = timeoutSeconds;
    return req;
}

// A local server on a free port of 127.0.0.1.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Test", "yes");
            res.set_content("hello", "text/plain");
        });
        // Holds the response for up to 20 s until TearDown sets release_, far past the client's
        // 0.3 s timeout in SlowServerTimesOut.
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock l(mutex_);
            released_.wait_for(l, std::chrono::seconds(20), [this] { return release_; });
            res.set_content("late", "text/plain");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pattern(kBigSize), "application/octet-stream");
        });
        server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pattern(kFileSize), "application/octet-stream");
        });
        // Endless body without a length: only the client's cap stops it.
        server_.Get("/stream", [](const httplib::Request&, httplib::Response& res) {
            // Each call writes another 4 KB; once the client disconnects the write fails, and the
            // provider's false return ends the stream.
            res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                const std::string chunk(4096, 'x');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // Runs on the server thread, hence the atomic counter; echoing body|X-Key|Content-Type
        // lets a test see exactly what arrived.
        server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            ++echoCount_;
            res.status = 201;
            res.set_content(req.body + "|" + req.get_header_value("X-Key") + "|" + req.get_header_value("Content-Type"),
                            "text/plain");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        // Sends the client to a non-HTTP scheme, to check that redirects obey the same scheme rule
        // as direct requests.
        server_.Get("/redirect-file",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });

        // Lets the system pick a free port so no fixed port is needed; a value of 0 or less means
        // binding failed.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Polls for up to 10 s so that the first request cannot reach the port before the accept
        // loop is running.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(server_.is_running());
    }

    // Setting the flag under the mutex before notifying lets the waiting handler's predicate see
    // it; otherwise stop() and join() could stall for the handler's full 20 s.
    void TearDown() override {
        {
            std::lock_guard l(mutex_);
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> echoCount_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    // Guarded by mutex_ and read only in the /slow wait predicate.
    bool release_ = false;
};

TEST_F(HttpClientTest, GetAnswersStatusHeadersAndBody) {
    auto r = HttpClient::get(url("/hello"), 10);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    // Header lookup ignores case: the server sent X-Test.
    EXPECT_EQ(r->header("x-test"), "yes");
    EXPECT_EQ(r->header("X-Absent"), std::nullopt);

    // An HTTP error status is still a successful Result; only isSuccess reports the 404.
    auto missing = HttpClient::get(url("/missing"), 10);
    ASSERT_TRUE(missing.ok()) << missing.error().message;
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->isSuccess());

    auto redirected = HttpClient::get(url("/redirect"), 10);
    ASSERT_TRUE(redirected.ok()) << redirected.error().message;
    EXPECT_EQ(redirected->body, "hello");
    // Redirects are followed, and effectiveUrl names the final address rather than the one
    // requested.
    EXPECT_EQ(redirected->effectiveUrl, url("/hello"));
}

TEST_F(HttpClientTest, SlowServerTimesOut) {
    const auto start = std::chrono::steady_clock::now();
    auto r = HttpClient::get(url("/slow"), 0.3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ETIMEDOUT);
    // Bounds the elapsed time well below the handler's 20 s hold, which shows the client gave up
    // on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, BodiesOverTheCapAreRefused) {
    // The third argument is the byte cap: /big declares 100000 bytes, which is over 1000, so the
    // body is refused.
    auto known = HttpClient::get(url("/big"), 10, 1000);
    ASSERT_FALSE(known.ok());
    EXPECT_EQ(known.error().code, EFBIG);
    // No length is sent here, so the cap must be enforced while reading; without it this request
    // would never end.
    auto streamed = HttpClient::get(url("/stream"), 10, 10000);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().code, EFBIG);
    // A body exactly at the cap is accepted, so the limit is inclusive.
    auto exact = HttpClient::get(url("/big"), 10, kBigSize);
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(exact->body, pattern(kBigSize));
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreAllowed) {
    // A missing scheme and the empty string fail the same way as foreign schemes, with EINVAL.
    for (const std::string bad : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "127.0.0.1/hello", ""}) {
        auto r = HttpClient::get(bad, 5);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().code, EINVAL) << bad;
    }
    // Only failure is checked here, not the error code, for a redirect to a file URL.
    EXPECT_FALSE(HttpClient::get(url("/redirect-file"), 5).ok());
    // The scheme match ignores case.
    auto upper = HttpClient::get("HTTP://127.0.0.1:" + std::to_string(port_) + "/hello", 5);
    ASSERT_TRUE(upper.ok()) << upper.error().message;
    EXPECT_EQ(upper->body, "hello");
}

TEST_F(HttpClientTest, HeadersWithControlBytesAreRefusedUnsent) {
    // Covers CR LF injection, a bare LF, an embedded NUL, a tab and DEL in a header value; each
    // must be rejected with EINVAL.
    for (const std::string& bad : std::vector<std::string>{"tok\r\nX-Injected: yes", "a\nb", std::string("a\0b", 3), "tab\there", "del\x7f"}) {
        HttpRequest req = makeRequest(url("/echo"));
        req.method = "POST";
        req.headers = {{"X-Key", bad}};
        auto r = HttpClient::perform(req);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().code, EINVAL) << bad;
    }
    HttpRequest badName = makeRequest(url("/hello"));
    badName.headers = {{"X-A\r\nX-B", "v"}};
    EXPECT_FALSE(HttpClient::perform(badName).ok());
    // The server's counter stays 0, which shows no rejected request was sent at all.
    EXPECT_EQ(echoCount_.load(), 0);
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
    HttpRequest req;
    req.method = "POST";
    req.url = url("/echo");
    req.headers = {{"X-Key", "k1"}, {"Content-Type", "application/json"}};
    // The body passes through byte for byte and the given Content-Type is kept.
    req.body = R"({"path": ""})";
    auto r = HttpClient::perform(req);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"path": ""}|k1|application/json)");
}

TEST_F(HttpClientTest, AsyncResultArrivesOnTheMainLoop) {
    auto& loop = sb::RunLoop::main();
    std::optional<sb::Result<HttpResponse>> result;
    bool onMain = false;
    HttpRequest req;
    req.url = url("/hello");
    // The completion is expected on the main thread, which only runs while runUntil pumps the loop
    // below.
    HttpClient::request(req, [&](sb::Result<HttpResponse> r) {
        onMain = sb::isMainThread();
        result = std::move(r);
    });
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10));
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(result->ok());
    EXPECT_EQ((*result)->body, "hello");
}

TEST_F(HttpClientTest, DownloadStreamsToTheFileOnlyOnSuccess) {
    auto& loop = sb::RunLoop::main();
    sbtest::TempDir dir;
    const fs::path dest = dir.path() / "song.wav";
    std::optional<sb::Result<HttpResponse>> result;
    std::int64_t lastReceived = 0, lastExpected = 0;
    HttpClient::download(
        url("/file"), dest,
        [&](std::int64_t received, std::int64_t expected) {
            lastReceived = received;
            lastExpected = expected;
        },
        [&](sb::Result<HttpResponse> r) { result = std::move(r); });
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10));
    ASSERT_TRUE(result->ok()) << result->error().message;
    EXPECT_EQ((*result)->status, 200);
    std::ifstream in(dest, std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(contents, pattern(kFileSize));
    EXPECT_EQ(lastReceived, static_cast<std::int64_t>(kFileSize));
    EXPECT_EQ(lastExpected, static_cast<std::int64_t>(kFileSize));

    // A failed status leaves no file, and nothing is left behind in either case.
    const fs::path missing = dir.path() / "missing.wav";
    // The blocking variant returns a 404 as a successful Result but must not create the
    // destination file.
    auto notFound = HttpClient::downloadToFile(makeRequest(url("/missing")), missing);
    ASSERT_TRUE(notFound.ok()) << notFound.error().message;
    EXPECT_EQ(notFound->status, 404);
    EXPECT_FALSE(fs::exists(missing));
    auto tooBig = HttpClient::downloadToFile(makeRequest(url("/stream"), 10000), missing);
    ASSERT_FALSE(tooBig.ok());
    EXPECT_EQ(tooBig.error().code, EFBIG);
    EXPECT_FALSE(fs::exists(missing));
    int entries = 0;
    // Exactly one entry, song.wav, means neither failure left a partial or temporary file behind.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(HttpClientTest, CancelledDownloadReportsCancellation) {
    auto& loop = sb::RunLoop::main();
    sbtest::TempDir dir;
    std::optional<sb::Result<HttpResponse>> result;
    sb::HttpTask task;
    // Cancelling before the start makes the blocking download fail at once with ECANCELED, even
    // against the endless stream.
    task.cancel();
    auto r = HttpClient::downloadToFile(makeRequest(url("/stream"), 0), dir.path() / "x", {}, &task);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ECANCELED);

    // Cancelled while the endless body streams.
    bool streaming = false;
    // The test expects cancellation, not EFBIG or ETIMEDOUT, to end this endless stream, so a cap
    // and a timeout of 0 must not stop it.
    auto handle = HttpClient::download(
        makeRequest(url("/stream"), 0, 0), dir.path() / "y",
        [&](std::int64_t, std::int64_t) { streaming = true; },
        [&](sb::Result<HttpResponse> res) { result = std::move(res); });
    // Waiting until progress has been reported makes cancel land mid-transfer; a result arriving
    // first also ends the wait, so an early failure shows in the checks below.
    ASSERT_TRUE(loop.runUntil([&] { return streaming || result.has_value(); }, 10));
    handle->cancel();
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().code, ECANCELED);
    // A cancelled download leaves no file at the destination.
    EXPECT_FALSE(fs::exists(dir.path() / "y"));
}

}  // namespace
