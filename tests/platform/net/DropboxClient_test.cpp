/*
 * Exercises `DropboxClient` against the in-process `FakeDropbox` server. The fake counts requests
 * per route and can inject failures, rate limits, dropped or corrupted downloads and lost answers.
 * The tests cover paged listing, token refresh and unlinking, downloads and chunked batch uploads,
 * sign-in through a redirect URL or a loopback page, retry waits, resuming broken transfers, and
 * the `ContentHasher` and `CloudListingGuard` helpers. Client calls are asynchronous and their
 * callbacks fire while the main run loop is pumped. Each test therefore spins `RunLoop::main()`
 * through `waitFor` until its callback has set a local, and `TearDown` discards whatever is still
 * queued.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/ContentHash.h"
#include "platform/net/DropboxClient.h"
#include "support/FakeDropbox.h"
#include "support/PeakMemory.h"
#include "support/TempSandbox.h"

using namespace sb;
namespace fs = std::filesystem;

namespace {

// Runs the main loop until the flag is set (at most 60 s).
template <class Pred>
bool waitFor(Pred done, double seconds = 60) {
    // The deadline takes fractional seconds. The loop polls in 50 ms steps of `runOnce`, and the
    // final `done()` call means a condition met on the last step still counts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) RunLoop::main().runOnce(0.05);
    return done();
}

// Wraps a callback-style client call and returns the result, or an empty optional if nothing
// arrives within 60 s. This is why tests check `r &&` before reading `ok()`.
template <class T>
std::optional<CloudResult<T>> await(std::function<void(DropboxClient::Callback<T>)> start) {
    std::optional<CloudResult<T>> out;
    start([&out](CloudResult<T> r) { out.emplace(std::move(r)); });
    waitFor([&] { return out.has_value(); });
    return out;
}

// Computes the PKCE S256 challenge: base64url of the SHA-256 of the verifier, without padding. A
// 32-byte digest encodes to 44 base64 characters with one '=' (32 mod 3 = 2), which is trimmed to
// 43 after '+' and '/' become '-' and '_'.
std::string s256(const std::string& verifier) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(verifier.data(), verifier.size(), d, &n, EVP_sha256(), nullptr);
    std::string s = Json::base64Encode(d, n);
    for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

// Finds the first "key=" in the URL, so "code_challenge" does not match "code_challenge_method=".
// The value runs to the next '&' or the end, because an npos length is clamped by substr. A
// missing key or a failed unescape gives "".
std::string queryValue(const std::string& url, const std::string& key) {
    const auto at = url.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return percentUnescape(url.substr(start, url.find('&', start) - start)).value_or("");
}

// Binding to port 0 on loopback makes the kernel assign a free port, which `getsockname` reads
// back before the socket is closed.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Lists the file names in a directory, so tests can check that a failed transfer left no partial
// or temporary file behind.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

class DropboxClientTest : public ::testing::Test {
protected:
    // Drops queued callbacks so none runs after this test's locals are gone.
    void TearDown() override { RunLoop::main().discardPending(); }
    sbtest::TempSandbox sandbox;
    sbtest::FakeDropbox server;
    fs::path dir = sandbox.path() / "cloud";
    // Members initialise in declaration order: `dir` needs `sandbox`, and `client` needs both
    // `server` and `dir`. Reordering these fields would use them before they are built.
    std::shared_ptr<DropboxClient> client = server.linkedClient(dir);
};

// With a page size of 2, five entries arrive as pages of 2, 2 and 1, which is one list call plus
// two continue calls. Only the first request needs an access token. The lowercase "/music" finds
// the folder added as "/Music".
TEST_F(DropboxClientTest, PagedListingGivesEveryEntryAfterOneTokenRefresh) {
    server.setPageSize(2);
    for (const char* name : {"a.wav", "b.wav", "c.mid", "d.txt"}) server.addFile(std::string("/Music/") + name, "x");
    server.addFolder("/Music/Drums");

    std::vector<CloudEntry> all;
    auto page = await<CloudListPage>([&](auto cb) { client->listFolder("/music", cb); });
    ASSERT_TRUE(page && page->ok()) << page->error().message;
    all = page->value().entries;
    while (page->value().hasMore) {
        const std::string cursor = page->value().cursor;
        page = await<CloudListPage>([&](auto cb) { client->listFolderContinue(cursor, cb); });
        ASSERT_TRUE(page && page->ok());
        all.insert(all.end(), page->value().entries.begin(), page->value().entries.end());
    }
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].pathDisplay, "/Music/a.wav");
    EXPECT_EQ(all[0].pathLower, "/music/a.wav");
    EXPECT_EQ(all[0].size, 1u);
    EXPECT_TRUE(all[0].clientModified.has_value());
    EXPECT_EQ(all[4].kind, CloudEntry::Kind::Folder);
    EXPECT_EQ(server.count("/oauth2/token"), 1);
    EXPECT_EQ(server.count("/2/files/list_folder/continue"), 2);
}

// The first call costs one token request and one account request. After expiry, the account
// request is refused, the token is refreshed and the request is repeated. That totals 2 token
// calls and 3 account calls.
TEST_F(DropboxClientTest, AnExpiredTokenIsRefreshedOnceAndTheRequestRepeated) {
    auto first = await<CloudAccount>([&](auto cb) { client->getCurrentAccount(cb); });
    ASSERT_TRUE(first && first->ok());
    EXPECT_EQ(first->value().displayName, "Test User");

    server.expireAccessTokens();
    auto second = await<CloudAccount>([&](auto cb) { client->getCurrentAccount(cb); });
    ASSERT_TRUE(second && second->ok());
    EXPECT_EQ(server.count("/oauth2/token"), 2);
    EXPECT_EQ(server.count("/2/users/get_current_account"), 3);
}

// After an unlink revokes the grant, a client built from the same stored refresh token gets a 401.
// That 401 unlinks this client too and removes its token file.
TEST_F(DropboxClientTest, ARevokedGrantUnlinksAndAnswers401) {
    ASSERT_TRUE(await<CloudAccount>([&](auto cb) { client->getCurrentAccount(cb); })->ok());
    bool unlinked = false;
    client->unlink([&] { unlinked = true; });
    ASSERT_TRUE(waitFor([&] { return unlinked; }));
    EXPECT_TRUE(server.revoked());
    EXPECT_FALSE(client->isLinked());
    // Stored again as if another device still held it; the service refuses it.
    auto stale = server.linkedClient(dir);
    auto r = await<CloudAccount>([&](auto cb) { stale->getCurrentAccount(cb); });
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().status, 401);
    EXPECT_FALSE(stale->isLinked());
    EXPECT_FALSE(fs::exists(dir / "dropbox-token"));
}

// A route error keeps the service's error summary as given, and its message includes the summary's
// leading tag.
TEST_F(DropboxClientTest, RouteErrorsCarryTheirSummary) {
    auto r = await<CloudListPage>([&](auto cb) { client->listFolder("/nowhere", cb); });
    ASSERT_TRUE(r && !r->ok());
    EXPECT_TRUE(r->error().isRouteError());
    EXPECT_EQ(r->error().summary, "path/not_found/..");
    EXPECT_NE(r->error().message.find("path/not_found"), std::string::npos);
}

TEST_F(DropboxClientTest, DownloadEscapesTheArgumentHeaderAndLeavesNoPartialFile) {
    const std::string name = "/M\xC3\xBAsic/\xE2\x98\x83 Snare\x7f.wav";
    server.addFile(name, "snare bytes");
    const fs::path out = sandbox.path() / "out";
    fs::create_directories(out);

    // A successful download answers with the path it was asked for.
    auto ok = await<std::string>([&](auto cb) { client->download(name, out / "snare.wav", nullptr, cb); });
    ASSERT_TRUE(ok && ok->ok()) << ok->error().message;
    EXPECT_EQ(ok->value(), name);
    EXPECT_EQ(sbtest::readBytes(out / "snare.wav"), "snare bytes");
    ASSERT_FALSE(server.downloadArgs().empty());
    EXPECT_EQ(server.downloadArgs().back(), "{\"path\":\"/M\\u00fasic/\\u2603 Snare\\u007f.wav\"}");

    // A missing file gives a route error, and no partial "gone.wav" is left beside the earlier
    // download.
    auto missing = await<std::string>([&](auto cb) { client->download("/gone.wav", out / "gone.wav", nullptr, cb); });
    ASSERT_TRUE(missing && !missing->ok());
    EXPECT_TRUE(missing->error().isRouteError());
    EXPECT_EQ(leftovers(out), std::vector<std::string>{"snare.wav"});
}

// With 1000-byte chunks, the 2500-byte file goes as start (1000), append (1000), append (500). The
// empty and refused files each need one start of their own. The missing file never starts. That
// gives 3 starts, 2 appends and one batch finish. The 'Z' at 1234 would expose chunks stored out
// of order.
TEST_F(DropboxClientTest, BatchUploadSendsChunksAndReportsEachFile) {
    auto cfg = server.config(dir);
    cfg.chunkSize = 1000;
    auto small = std::make_shared<DropboxClient>(cfg);
    // Writes the refresh token so the separately built client is linked the same way as the
    // fixture's client.
    std::ofstream(dir / "dropbox-token") << sbtest::FakeDropbox::kRefreshToken << "\n";
    const fs::path src = sandbox.path() / "src";
    fs::create_directories(src);
    std::string big(2500, 'q');
    big[1234] = 'Z';
    std::ofstream(src / "big.wav", std::ios::binary) << big;
    std::ofstream(src / "empty.txt");
    std::ofstream(src / "x.wav") << "refused";
    server.rejectUploadNamed("x.wav");

    std::optional<CloudBatchUploadResult> result;
    std::vector<std::int64_t> progress;
    small->uploadBatch({{src / "big.wav", "/Up/big.wav"}, {src / "empty.txt", "/Up/empty.txt"}, {src / "x.wav", "/Up/x.wav"},
                        {src / "missing.wav", "/Up/missing.wav"}},
                       [&](std::int64_t done, std::int64_t total) { progress.push_back(done * 10000 / total); },
                       [&](CloudBatchUploadResult r) { result = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_FALSE(result->batchError);
    std::map<std::string, bool> ok;
    // Maps each local file name to whether the service reported a stored path for it.
    for (const auto& f : result->files) ok[f.local.filename().string()] = f.storedPath.has_value();
    EXPECT_EQ(ok, (std::map<std::string, bool>{{"big.wav", true}, {"empty.txt", true}, {"x.wav", false}, {"missing.wav", false}}));
    EXPECT_EQ(server.fileBytes("/Up/big.wav"), big);
    // The path here differs in case from "/Up/empty.txt", so the check relies on the fake matching
    // paths without regard to case.
    EXPECT_EQ(server.fileBytes("/up/EMPTY.txt"), "");
    EXPECT_EQ(server.count("/2/files/upload_session/start"), 3);
    EXPECT_EQ(server.count("/2/files/upload_session/append_v2"), 2);
    EXPECT_EQ(server.count("/2/files/upload_session/finish_batch_v2"), 1);
    ASSERT_FALSE(progress.empty());
    // Progress is scaled to ten-thousandths of the total and must never go backwards.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// Removing the token file gives an unlinked client. `startAuthorization` returns the URL whose
// state and challenge the later redirects must match.
TEST_F(DropboxClientTest, SignInChecksStateAndStoresTheTokenPrivately) {
    fs::remove(dir / "dropbox-token");
    auto fresh = std::make_shared<DropboxClient>(server.config(dir));
    EXPECT_FALSE(fresh->isLinked());
    const std::string url = fresh->startAuthorization();
    const std::string state = queryValue(url, "state");
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(queryValue(url, "code_challenge_method"), "S256");
    EXPECT_EQ(queryValue(url, "client_id"), "testkey");

    // A redirect with an unrelated scheme is not claimed (false), and no callback is taken.
    EXPECT_FALSE(fresh->handleRedirect("sonabinder://x?code=good-code&state=" + state, nullptr));

    std::optional<std::optional<CloudError>> answer;
    auto take = [&](std::optional<CloudError> e) { answer = e; };
    // A redirect with the right scheme but a wrong state is claimed and answered with an error,
    // and the code is never exchanged.
    ASSERT_TRUE(fresh->handleRedirect("db-testkey://2/token?code=good-code&state=wrong", take));
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(server.count("/oauth2/token"), 0);
    EXPECT_FALSE(fresh->isLinked());

    answer.reset();
    ASSERT_TRUE(fresh->handleRedirect("db-testkey://2/token?code=good-code&state=" + state, take));
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value()) << (*answer)->message;
    EXPECT_TRUE(fresh->isLinked());
    // The verifier sent in the code exchange must hash to the challenge published in the
    // authorization URL.
    EXPECT_EQ(s256(server.lastCodeVerifier()), queryValue(url, "code_challenge"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "dropbox-token").c_str(), &st), 0);
    // The stored refresh token must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sbtest::readBytes(dir / "dropbox-token"), std::string(sbtest::FakeDropbox::kRefreshToken) + "\n");

    // The same answer again is stale: the attempt is used up.
    answer.reset();
    ASSERT_TRUE(fresh->handleRedirect("db-testkey://2/token?code=good-code&state=" + state, take));
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->has_value());
}

// For loopback sign-in, the redirect URI points at a local HTTP page on the configured port. The
// browser's GET runs on its own thread because the blocking request can only be answered while
// this thread pumps the main loop.
TEST_F(DropboxClientTest, TheLoopbackPageTakesTheBrowsersAnswerOnce) {
    auto cfg = server.config(sandbox.path() / "loop");
    cfg.loopbackPort = freePort();
    auto fresh = std::make_shared<DropboxClient>(cfg);
    std::optional<std::optional<CloudError>> answer;
    const std::string url = fresh->startAuthorization([&](std::optional<CloudError> e) { answer = e; });
    EXPECT_EQ(queryValue(url, "redirect_uri"), "http://127.0.0.1:" + std::to_string(cfg.loopbackPort) + "/oauth2");

    httplib::Result page{nullptr, httplib::Error::Unknown};
    std::thread browser([&] {
        httplib::Client c("127.0.0.1", cfg.loopbackPort);
        page = c.Get("/oauth2?code=good-code&state=" + percentEscape(queryValue(url, "state")));
    });
    // The thread is joined only after the answer arrives, so `page` is read once the request has
    // finished.
    const bool answered = waitFor([&] { return answer.has_value(); });
    browser.join();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answer->has_value()) << (*answer)->message;
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("go back to Sonabinder"), std::string::npos);
    EXPECT_TRUE(fresh->isLinked());
}

// A redirect with the correct state that carries an error of access_denied is reported as a
// cancellation (ECANCELED), not as a service failure.
TEST_F(DropboxClientTest, ADeclinedSignInIsACancel) {
    auto fresh = std::make_shared<DropboxClient>(server.config(sandbox.path() / "other"));
    const std::string state = queryValue(fresh->startAuthorization(), "state");
    std::optional<std::optional<CloudError>> answer;
    ASSERT_TRUE(fresh->handleRedirect("db-testkey://2/token?error=access_denied&state=" + state,
                                      [&](std::optional<CloudError> e) { answer = e; }));
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->code, ECANCELED);
}

TEST_F(DropboxClientTest, LargeTransfersStreamWithFlatMemoryAndProgress) {
    // The file is 200 MiB, written as 1 MiB blocks whose first byte is the block index, so the
    // blocks differ from one another.
    constexpr std::uint64_t kSize = 200ull << 20;
    const fs::path src = sandbox.path() / "big.bin";
    {
        std::ofstream out(src, std::ios::binary);
        std::vector<char> block(1 << 20, 'a');
        for (std::uint64_t i = 0; i < kSize / block.size(); ++i) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Large blocks are mapped and unmapped each time, so freed chunks do not linger in
    // the allocator's per-thread arenas and only memory in use counts.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // If the peak cannot be reset, the baseline still includes earlier use. The flag is printed
    // with the failure message.
    const bool resettable = sbtest::resetPeakRss();
    const std::uint64_t before = sbtest::peakRss();

    std::optional<CloudBatchUploadResult> up;
    int upReports = 0;
    client->uploadBatch({{src, "/big.bin"}}, [&](std::int64_t, std::int64_t) { ++upReports; },
                        [&](CloudBatchUploadResult r) { up = std::move(r); });
    // The transfers may take up to 300 s each.
    ASSERT_TRUE(waitFor([&] { return up.has_value(); }, 300));
    ASSERT_EQ(up->files.size(), 1u);
    EXPECT_TRUE(up->files[0].storedPath.has_value());
    EXPECT_EQ(fs::file_size(*server.fileOnDisk("/big.bin")), kSize);
    const std::uint64_t afterUpload = sbtest::peakRss() - before;

    std::optional<CloudResult<std::string>> down;
    std::int64_t lastDone = 0, lastTotal = 0;
    client->download("/big.bin", sandbox.path() / "back.bin",
                     [&](std::int64_t d, std::int64_t t) { lastDone = d, lastTotal = t; },
                     [&](CloudResult<std::string> r) { down.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return down.has_value(); }, 300));
    ASSERT_TRUE(down->ok()) << down->error().message;
    EXPECT_EQ(fs::file_size(sandbox.path() / "back.bin"), kSize);

#if !defined(SB_SANITIZED)
    // The sanitizer's allocator keeps freed blocks in quarantine, so peak memory says
    // nothing about what the transfer holds there.
    const std::uint64_t grown = sbtest::peakRss() - before;
    // Growth must stay under 96 MiB, less than half of the 200 MiB file, which holds only if the
    // transfer streams instead of buffering the whole file.
    EXPECT_LT(afterUpload, 96ull << 20) << "upload: " << (afterUpload >> 20) << " MB";
    EXPECT_LT(grown, 96ull << 20) << "peak memory grew by " << (grown >> 20) << " MB (reset: " << resettable << ")";
#else
    (void)afterUpload;
    (void)resettable;
#endif
    // Progress reports must come during the upload and not only at its end. The download's last
    // report must cover the full size.
    EXPECT_GE(upReports, 20);
    EXPECT_EQ(lastTotal, static_cast<std::int64_t>(kSize));
    EXPECT_EQ(lastDone, lastTotal);
}

// Retries with short waits, so the waits are measurable but quick.
class DropboxRetryTest : public DropboxClientTest {
protected:
    // Builds a client with a 10 ms first retry step, a configurable longest wait, and 1000-byte
    // chunks, so a 2500-byte upload needs a start and two appends.
    std::shared_ptr<DropboxClient> retrying(double maxWait = 0.2) {
        auto cfg = server.config(dir);
        cfg.retryBase = 0.01;
        cfg.maxRetryWait = maxWait;
        cfg.chunkSize = 1000;
        return std::make_shared<DropboxClient>(cfg);
    }
    fs::path source(const std::string& name, const std::string& bytes) {
        fs::create_directories(sandbox.path() / "src");
        std::ofstream(sandbox.path() / "src" / name, std::ios::binary) << bytes;
        return sandbox.path() / "src" / name;
    }
    // Runs a batch upload without progress reporting and waits for its result.
    std::optional<CloudBatchUploadResult> upload(DropboxClient& c, std::vector<CloudUpload> files) {
        std::optional<CloudBatchUploadResult> result;
        c.uploadBatch(std::move(files), nullptr, [&](CloudBatchUploadResult r) { result = std::move(r); });
        waitFor([&] { return result.has_value(); });
        return result;
    }
};

// Each case fails a route a given number of times and checks that the operation still succeeds.
// The wait callback hears each wait and then a 0 when it ends, giving 2 reports per failure.
TEST_F(DropboxRetryTest, EveryRouteWaitsOutARateLimitAndServerErrors) {
    server.addFile("/a.wav", std::string(2500, 'a'));
    const std::string big(2500, 'b');
    struct Case {
        const char* route;
        int status;
        int times;
    };
    for (const Case& c : {Case{"/2/files/list_folder", 429, 1}, Case{"/2/files/download", 429, 1},
                          Case{"/2/files/upload_session/append_v2", 429, 1},
                          Case{"/2/files/upload_session/finish_batch_v2", 429, 1}, Case{"/2/files/list_folder", 503, 2},
                          Case{"/2/files/download", 500, 2}}) {
        SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.status));
        auto client = retrying();
        // A 429 carries Retry-After: 1, while server errors carry no Retry-After.
        server.failNext(c.route, c.status, c.times, c.status == 429 ? std::optional<int>(1) : std::nullopt);
        const int before = server.count(c.route);
        std::vector<double> waits;
        const auto start = std::chrono::steady_clock::now();
        const std::string route = c.route;
        if (route == "/2/files/list_folder") {
            std::optional<CloudResult<CloudListPage>> r;
            client->listFolder("", [&](CloudResult<CloudListPage> p) { r.emplace(std::move(p)); },
                               [&](double s) { waits.push_back(s); });
            ASSERT_TRUE(waitFor([&] { return r.has_value(); }));
            ASSERT_TRUE(r->ok()) << r->error().message;
        } else if (route == "/2/files/download") {
            std::optional<CloudResult<std::string>> r;
            client->download("/a.wav", sandbox.path() / "a.wav", nullptr, [&](CloudResult<std::string> d) { r.emplace(std::move(d)); },
                             [&](double s) { waits.push_back(s); });
            ASSERT_TRUE(waitFor([&] { return r.has_value(); }));
            ASSERT_TRUE(r->ok()) << r->error().message;
            EXPECT_EQ(fs::file_size(sandbox.path() / "a.wav"), 2500u);
        } else {
            // The destination includes the route's request count so each case uploads to a new
            // path.
            const std::string dest = "/up/" + std::to_string(server.count(c.route)) + "-" + std::to_string(c.status) + ".wav";
            std::optional<CloudBatchUploadResult> r;
            client->uploadBatch({{source("b.wav", big), dest}}, nullptr, [&](CloudBatchUploadResult u) { r = std::move(u); },
                                [&](double s) { waits.push_back(s); });
            ASSERT_TRUE(waitFor([&] { return r.has_value(); }));
            ASSERT_FALSE(r->batchError) << r->batchError->message;
            ASSERT_EQ(r->files.size(), 1u);
            EXPECT_TRUE(r->files[0].storedPath.has_value());
            EXPECT_EQ(server.fileBytes(dest), big);
        }
        // The upload's second chunk is an append too.
        EXPECT_EQ(server.count(c.route) - before, c.times + (route == "/2/files/upload_session/append_v2" ? 2 : 1));
        ASSERT_EQ(waits.size(), 2u * c.times);
        if (c.status == 429) {
            // Retry-After: 1, bounded by the configured longest wait.
            EXPECT_DOUBLE_EQ(waits[0], 0.2);
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
        }
        EXPECT_EQ(waits.back(), 0.0);
    }
}

// Ten failures are queued, but the client gives up after 5 attempts and reports the last status.
TEST_F(DropboxRetryTest, PersistentServerErrorsFailAfterTheLastAttempt) {
    auto client = retrying();
    server.failNext("/2/files/list_folder", 500, 10);
    auto r = await<CloudListPage>([&](auto cb) { client->listFolder("", cb); });
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().status, 500);
    EXPECT_EQ(server.count("/2/files/list_folder"), 5);
}

// A 429 with Retry-After 30, under a 60 s longest wait, starts a 30 s wait. Cancelling must end it
// within 500 ms, with a cancelled error, no file and no second request.
TEST_F(DropboxRetryTest, CancelEndsAWaitAtOnceAndLeavesNothing) {
    auto client = retrying(60);
    server.addFile("/a.wav", "abc");
    server.failNext("/2/files/download", 429, 1, 30);
    bool waiting = false;
    std::optional<CloudResult<std::string>> r;
    auto task = client->download("/a.wav", sandbox.path() / "a.wav", nullptr,
                                 [&](CloudResult<std::string> d) { r.emplace(std::move(d)); },
                                 [&](double s) { waiting = s > 0; });
    ASSERT_TRUE(waitFor([&] { return waiting; }, 10));
    const auto cancelled = std::chrono::steady_clock::now();
    task->cancel();
    ASSERT_TRUE(waitFor([&] { return r.has_value(); }, 10));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(500));
    ASSERT_FALSE(r->ok());
    EXPECT_TRUE(r->error().isCancelled());
    EXPECT_FALSE(fs::exists(sandbox.path() / "a.wav"));
    EXPECT_EQ(server.count("/2/files/download"), 1);
}

// With a 0.3 s first step, both "0" and a date already past still wait 0.3 s. A date 2 s ahead
// waits between 1 and 2 s, because HTTP dates have whole-second resolution. The elapsed-time check
// allows 5% slack.
TEST_F(DropboxRetryTest, NoWaitIsShorterThanTheFirstStepAndAnHttpDateIsRead) {
    // Formats a time as an HTTP date in GMT, the second form a Retry-After header may take.
    auto httpDate = [](std::time_t t) {
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        return std::string(text);
    };
    struct Case {
        std::string retryAfter;
        double least, most;
    };
    const std::time_t now = std::time(nullptr);
    for (const Case& c : {Case{"0", 0.3, 0.3}, Case{httpDate(now - 60), 0.3, 0.3}, Case{httpDate(now + 2), 1.0, 2.0}}) {
        SCOPED_TRACE(c.retryAfter);
        auto cfg = server.config(dir);
        cfg.retryBase = 0.3;
        cfg.maxRetryWait = 5;
        auto client = std::make_shared<DropboxClient>(cfg);
        server.failNextWith("/2/files/list_folder", 429, 1, c.retryAfter, "", "");
        std::vector<double> waits;
        const auto start = std::chrono::steady_clock::now();
        auto r = await<CloudListPage>([&](auto cb) { client->listFolder("", cb, [&](double s) { waits.push_back(s); }); });
        ASSERT_TRUE(r && r->ok()) << r->error().message;
        ASSERT_FALSE(waits.empty());
        EXPECT_GE(waits[0], c.least);
        EXPECT_LE(waits[0], c.most);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(c.least * 0.95));
    }
}

// Four downloads each wait 30 s on a 429, and the wait callback counts when each wait has begun.
TEST_F(DropboxRetryTest, LongWaitsLeaveTheGlobalQueueFree) {
    auto client = retrying(60);
    server.addFile("/a.wav", "abc");
    server.failNext("/2/files/download", 429, 4, 30);
    int waiting = 0, answered = 0;
    std::vector<std::shared_ptr<HttpTask>> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.push_back(client->download(
            "/a.wav", sandbox.path() / ("a" + std::to_string(i) + ".wav"), nullptr, [&](CloudResult<std::string>) { ++answered; },
            [&](double s) { waiting += s > 0 ? 1 : 0; }));
    ASSERT_TRUE(waitFor([&] { return waiting == 4; }, 10));
    // As many waits as the global pool has threads: a job there still runs at once.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // Checks that a job queued on the global queue still runs within 2 s while all four waits are
    // pending.
    DispatchQueue::global().async([ran] { *ran = true; });
    EXPECT_TRUE(waitFor([&] { return ran->load(); }, 2));
    // Cancelling all four tasks must answer each of them.
    for (auto& t : tasks) t->cancel();
    EXPECT_TRUE(waitFor([&] { return answered == 4 && ran->load(); }, 10));
}

// A markup body, either declared as text/html or starting with whitespace and a doctype, or an
// empty body, gives the status with its standard reason phrase. A plain-text body is quoted in
// parentheses without its trailing newline.
TEST(CloudErrorText, APageOfMarkupGivesTheStatusAndItsReason) {
    struct Case {
        long status;
        const char* type;
        std::string body;
        const char* message;
    };
    for (const Case& c : {Case{503, "text/html", "<html><body><h1>Down</h1></body></html>",
                               "The cloud service answered with status 503 Service Unavailable."},
                          Case{502, nullptr, "\n  <!DOCTYPE html><html></html>", "The cloud service answered with status 502 Bad Gateway."},
                          Case{500, nullptr, "", "The cloud service answered with status 500 Internal Server Error."},
                          Case{400, "text/plain; charset=utf-8", "Error in call: path: bad\n",
                               "The cloud service answered with status 400 (Error in call: path: bad)."}}) {
        HttpResponse r;
        r.status = c.status;
        if (c.type) r.headers.emplace_back("Content-Type", c.type);
        r.body = c.body;
        EXPECT_EQ(cloudErrorFromResponse(r).message, c.message) << c.body;
    }
}

TEST_F(DropboxRetryTest, ADroppedDownloadGoesOnFromTheLastByte) {
    // A position-dependent pattern (i*13 mod 251) makes a resume at the wrong offset show up as
    // different bytes.
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
    server.addFile("/long.wav", bytes);
    server.dropNextDownloadAfter(100000);
    auto client = retrying();
    auto r = await<std::string>([&](auto cb) { client->download("/long.wav", sandbox.path() / "long.wav", nullptr, cb); });
    ASSERT_TRUE(r && r->ok()) << r->error().message;
    EXPECT_EQ(sbtest::readBytes(sandbox.path() / "long.wav"), bytes);
    // An empty range means the first request had no Range header. The resumed request starts at
    // the 100000 bytes that arrived.
    EXPECT_EQ(server.downloadRanges(), (std::vector<std::string>{"", "bytes=100000-"}));
}

// The first append's answer is lost. Its repeat is answered with the service's current offset, and
// the client continues from that offset, so the stored bytes, including the 'Z' at 1500, match.
TEST_F(DropboxRetryTest, AnUploadGoesOnAtTheOffsetTheServiceReports) {
    auto client = retrying();
    std::string bytes(2500, 'q');
    bytes[1500] = 'Z';
    server.loseNextAppendAnswer();
    auto r = upload(*client, {{source("x.wav", bytes), "/x.wav"}});
    ASSERT_TRUE(r && !r->batchError);
    ASSERT_EQ(r->files.size(), 1u);
    EXPECT_TRUE(r->files[0].storedPath.has_value()) << r->files[0].error.message;
    EXPECT_EQ(server.fileBytes("/x.wav"), bytes);
    // The lost one, its repeat (answered with the offset), the last chunk.
    EXPECT_EQ(server.count("/2/files/upload_session/append_v2"), 3);
}

// 1001 files are committed as a group of 1000 followed by a group of 1.
TEST_F(DropboxRetryTest, MoreThanOneThousandFilesAreCommittedInGroups) {
    auto client = retrying();
    std::vector<CloudUpload> files;
    for (int i = 0; i < 1001; ++i) files.push_back({source("f" + std::to_string(i), "x"), "/many/f" + std::to_string(i)});
    auto r = upload(*client, files);
    ASSERT_TRUE(r && !r->batchError) << r->batchError->message;
    ASSERT_EQ(r->files.size(), 1001u);
    EXPECT_TRUE(std::all_of(r->files.begin(), r->files.end(), [](const auto& f) { return f.storedPath.has_value(); }));
    EXPECT_EQ(server.commitSizes(), (std::vector<std::size_t>{1000, 1}));
    EXPECT_EQ(server.fileBytes("/many/f1000"), "x");
}

// A 400 with a plain-text body puts the service's text into the error message.
TEST_F(DropboxRetryTest, ABadRequestShowsTheServicesText) {
    auto client = retrying();
    server.failNext("/2/files/list_folder", 400, 1, std::nullopt,
                    "Error in call to API function \"files/list_folder\": request body: path: did not match pattern\n");
    auto r = await<CloudListPage>([&](auto cb) { client->listFolder("", cb); });
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(r->error().status, 400);
    EXPECT_NE(r->error().message.find("path: did not match pattern"), std::string::npos) << r->error().message;
}

// The refresh succeeds, but its token contains CR LF. The account request is never sent, and the
// call fails instead.
TEST_F(DropboxRetryTest, ATokenWithALineBreakIsNeverSent) {
    server.setIssuedToken("tok\r\nX-Injected: yes");
    auto r = await<CloudAccount>([&](auto cb) { client->getCurrentAccount(cb); });
    ASSERT_TRUE(r && !r->ok());
    EXPECT_EQ(server.count("/oauth2/token"), 1);
    EXPECT_EQ(server.count("/2/users/get_current_account"), 0);
}

// Both requests start before any access token exists, and they share one token refresh.
TEST_F(DropboxRetryTest, RequestsWithoutATokenShareOneRefresh) {
    std::optional<CloudResult<CloudListPage>> list;
    std::optional<CloudResult<CloudAccount>> account;
    client->listFolder("", [&](CloudResult<CloudListPage> r) { list.emplace(std::move(r)); });
    client->getCurrentAccount([&](CloudResult<CloudAccount> r) { account.emplace(std::move(r)); });
    ASSERT_TRUE(waitFor([&] { return list && account; }));
    EXPECT_TRUE(list->ok());
    EXPECT_TRUE(account->ok());
    EXPECT_EQ(server.count("/oauth2/token"), 1);
}

// `accept` returns true when the listing must stop. Here that happens when "c1" comes back after
// "c2".
TEST(CloudListingGuardTest, ARepeatedCursorOrTooManyEntriesEndTheListing) {
    CloudListingGuard guard;
    EXPECT_FALSE(guard.accept(CloudListPage{{CloudEntry{}}, true, "c1"}));
    EXPECT_FALSE(guard.accept(CloudListPage{{CloudEntry{}}, true, "c2"}));
    EXPECT_TRUE(guard.accept(CloudListPage{{CloudEntry{}}, true, "c1"}));

    CloudListingGuard big;
    // Two pages of `kMaxEntries / 2` entries stay within the limit. The third pushes the total
    // past it.
    CloudListPage page{std::vector<CloudEntry>(CloudListingGuard::kMaxEntries / 2), true, "a"};
    EXPECT_FALSE(big.accept(page));
    page.cursor = "b";
    EXPECT_FALSE(big.accept(page));
    page.cursor = "c";
    EXPECT_TRUE(big.accept(page));
}

// Requests with a wrong state, with no state, or with no query get 400. No answer is delivered
// during 0.1 s of the loop. The same client then sends the right state on a thread and gets 200,
// and the client is linked.
TEST_F(DropboxClientTest, TheLoopbackPageIgnoresAnswersWithAnotherState) {
    auto cfg = server.config(sandbox.path() / "loop");
    cfg.loopbackPort = freePort();
    auto fresh = std::make_shared<DropboxClient>(cfg);
    std::optional<std::optional<CloudError>> answer;
    const std::string url = fresh->startAuthorization([&](std::optional<CloudError> e) { answer = e; });
    httplib::Client browser("127.0.0.1", cfg.loopbackPort);
    for (const std::string query : {"/oauth2?error=access_denied&state=wrong", "/oauth2?code=good-code", "/oauth2"}) {
        auto page = browser.Get(query);
        ASSERT_TRUE(page) << query;
        EXPECT_EQ(page->status, 400) << query;
    }
    RunLoop::main().runFor(0.1);
    EXPECT_FALSE(answer.has_value());

    httplib::Result page{nullptr, httplib::Error::Unknown};
    std::thread right([&] { page = browser.Get("/oauth2?code=good-code&state=" + percentEscape(queryValue(url, "state"))); });
    const bool answered = waitFor([&] { return answer.has_value(); });
    right.join();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answer->has_value());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(fresh->isLinked());
}

// Files of a fixed pattern, hashed apart from the program: `split -b 4M` and sha256sum
// over each part, then sha256sum over the concatenated binary digests.
TEST(ContentHash, MatchesBlockDigestsComputedApart) {
    auto pattern = [](std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) % 251);
        return s;
    };
    struct Case {
        std::size_t size;
        const char* hash;
    };
    for (const Case& c : {Case{0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                          Case{4u << 20, "c3e676634f2ffa44c48012c2fd13cd98765cb5b9ccc35f3ff7363f3352d74c9f"},
                          Case{(4u << 20) + 1, "b72986f16bd52c8d15f1eb0bb8433433ded7680313e86e903d8ea86b576a084f"}}) {
        // The three sizes are an empty file, exactly one 4 MiB block, and one block plus one byte.
        SCOPED_TRACE(c.size);
        const std::string bytes = pattern(c.size);
        EXPECT_EQ(ContentHasher::of(bytes), c.hash);
        // Fed in pieces that straddle the block edge, as a transfer brings them.
        ContentHasher streamed;
        for (std::size_t at = 0; at < bytes.size(); at += 65537)
            streamed.update(bytes.data() + at, std::min<std::size_t>(65537, bytes.size() - at));
        EXPECT_EQ(streamed.finishHex(), c.hash);
        // Finishing starts a new file.
        EXPECT_EQ(streamed.finishHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
}

using BadDownload = sbtest::FakeDropbox::BadDownload;

// A body that ends short, either plain or chunked, is resumed with a Range from the bytes that
// arrived. Wrong bytes cannot be located, so the whole file is fetched again without a Range.
TEST_F(DropboxRetryTest, ADownloadThatIsNotTheWholeFileIsResumedOrFetchedAgain) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
    server.addFile("/long.wav", bytes);
    struct Case {
        BadDownload how;
        std::vector<std::string> ranges;
    };
    for (const Case& c : {Case{BadDownload::ShortBody, {"", "bytes=150000-"}},
                          Case{BadDownload::ChunkedShortEnd, {"", "bytes=150000-"}},
                          Case{BadDownload::WrongBytes, {"", ""}}}) {
        SCOPED_TRACE(static_cast<int>(c.how));
        // Only the ranges recorded during this case are compared.
        const auto before = server.downloadRanges().size();
        server.breakNextDownloads(c.how);
        auto client = retrying();
        const fs::path dest = sandbox.path() / "long.wav";
        auto r = await<std::string>([&](auto cb) { client->download("/long.wav", dest, nullptr, cb); });
        ASSERT_TRUE(r && r->ok()) << r->error().message;
        EXPECT_EQ(r->value(), "/long.wav");
        EXPECT_EQ(sbtest::readBytes(dest), bytes);
        const auto ranges = server.downloadRanges();
        EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()), c.ranges);
    }
}

// Short or wrong bodies are retried up to 5 attempts and then fail. A web page, or an answer
// without the result header, fails after one request. In every case the output directory is left
// empty.
TEST_F(DropboxRetryTest, ADownloadThatStaysWrongOrIsNotTheServicesFailsAndLeavesNothing) {
    server.addFile("/Song.wav", std::string(3000, 's'));
    struct Case {
        BadDownload how;
        int attempts;
        const char* says;
    };
    for (const Case& c : {Case{BadDownload::ShortBody, 5, "ended before the whole file arrived"},
                          Case{BadDownload::ChunkedShortEnd, 5, "ended before the whole file arrived"},
                          Case{BadDownload::WrongBytes, 5, "does not match the cloud's copy"},
                          Case{BadDownload::Markup, 1, "a web page, not the file"},
                          Case{BadDownload::NoResultHeader, 1, "did not come from the cloud service"}}) {
        SCOPED_TRACE(c.says);
        server.breakNextDownloads(c.how, c.attempts);
        const int before = server.count("/2/files/download");
        auto client = retrying();
        const fs::path dest = sandbox.path() / "out" / "song.wav";
        fs::create_directories(dest.parent_path());
        auto r = await<std::string>([&](auto cb) { client->download("/Song.wav", dest, nullptr, cb); });
        ASSERT_TRUE(r && !r->ok());
        EXPECT_NE(r->error().message.find(c.says), std::string::npos) << r->error().message;
        EXPECT_EQ(server.count("/2/files/download") - before, c.attempts);
        EXPECT_TRUE(leftovers(dest.parent_path()).empty());
    }
}

// With the default configuration, Retry-After 120 is honoured in full and 3600 is cut to 600 s.
// Cancelling still ends either wait within 2 s.
TEST_F(DropboxRetryTest, ARetryAfterIsHonouredUpToTenMinutesAndCancelStillEndsIt) {
    server.addFile("/a.wav", "abc");
    struct Case {
        int retryAfter;
        double wait;
    };
    for (const Case& c : {Case{120, 120}, Case{3600, 600}}) {
        SCOPED_TRACE(c.retryAfter);
        auto client = std::make_shared<DropboxClient>(server.config(dir));
        server.failNext("/2/files/download", 429, 1, c.retryAfter);
        std::optional<double> announced;
        std::optional<CloudResult<std::string>> r;
        auto task = client->download("/a.wav", sandbox.path() / "a.wav", nullptr,
                                     [&](CloudResult<std::string> d) { r.emplace(std::move(d)); },
                                     [&](double s) { if (!announced) announced = s; });
        ASSERT_TRUE(waitFor([&] { return announced.has_value(); }, 10));
        EXPECT_DOUBLE_EQ(*announced, c.wait);
        task->cancel();
        ASSERT_TRUE(waitFor([&] { return r.has_value(); }, 2));
        EXPECT_TRUE(r->error().isCancelled());
    }
}
