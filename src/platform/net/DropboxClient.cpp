/*
 * Talks to the cloud storage service over HTTP. It signs in with a PKCE authorization code, keeps
 * the refresh token in a file and the access token in memory, and lists, links, creates folders,
 * reads the account, downloads and uploads. Each public call builds its work; run() executes it on
 * the network queue and posts the result to the main run loop. Work sends through perform() and
 * authorized(), which fetch a token when none is held, retry once after a 401 and back off on
 * failures retryDelay() accepts. mutex_ guards accessToken_ and pending_, and refreshMutex_ keeps
 * token refreshes to one at a time.
 */
#include "platform/net/DropboxClient.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"
#include "platform/net/ContentHash.h"

namespace sb {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A function-local static, made on first use, holds the one shared client that shared() copies out
// and setShared() replaces.
std::shared_ptr<DropboxClient>& sharedSlot() {
    static std::shared_ptr<DropboxClient> client;
    return client;
}

// An unset variable and an empty one both give the fallback.
std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// Turns standard base64 into the URL-safe form without padding: 32 bytes encode to 44 characters
// ending in one '=', which leaves 43.
std::string base64Url(const unsigned char* bytes, std::size_t n) {
    std::string s = Json::base64Encode(bytes, n);
    for (char& c : s) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

// 48 bytes give 64 characters and 24 give 32, since every 3 bytes make 4 characters with no
// padding left to strip.
std::string randomToken(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) {
        // RAND_bytes only fails without an entropy source; the stream is the fallback.
        std::ifstream in("/dev/urandom", std::ios::binary);
        in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    }
    return base64Url(buf.data(), buf.size());
}

// Builds the S256 code challenge sent at sign-in: SHA-256 of the verifier text, in URL-safe base64
// without padding.
std::string sha256Base64Url(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
    return base64Url(digest, len);
}

// Keys and values each go through percentEscape, keep the order given and are joined by '&'.
std::string formEncode(std::initializer_list<std::pair<std::string, std::string>> fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += percentEscape(k) + "=" + percentEscape(v);
    }
    return out;
}

// The query parameters of a URL, decoded.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& url) {
    // Splits after the first '?' and before any '#', on '&', then at each part's first '='. A part
    // with no '=' has an empty value, '+' becomes a space in values only, and text percentUnescape
    // rejects is kept raw.
    std::vector<std::pair<std::string, std::string>> out;
    const auto q = url.find('?');
    if (q == std::string::npos) return out;
    std::string query = url.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    std::size_t start = 0;
    // The <= lets the text after the last '&' be read, so an empty query or a trailing '&' also
    // yields one empty pair.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string part = query.substr(start, end - start);
        const auto eq = part.find('=');
        std::string k = part.substr(0, eq), v = eq == std::string::npos ? "" : part.substr(eq + 1);
        for (char& c : v)
            if (c == '+') c = ' ';
        out.emplace_back(percentUnescape(k).value_or(k), percentUnescape(v).value_or(v));
        start = end + 1;
    }
    return out;
}

// The first pair with the name wins, so a repeated parameter is read from its first occurrence.
std::optional<std::string> param(const std::vector<std::pair<std::string, std::string>>& q, const std::string& name) {
    for (const auto& [k, v] : q)
        if (k == name) return v;
    return std::nullopt;
}

// Any body Json::parse cannot read becomes an EPROTO error; callers still check the JSON type.
Result<json> parseBody(const HttpResponse& r) {
    auto j = Json::parse(r.body);
    if (!j) return makeError("The cloud service sent an answer that could not be read", EPROTO);
    return *j;
}

// Tokens go into a header line; one with control bytes or spaces is not a token.
bool usableToken(const std::string& token) {
    // Bytes at or below space are refused, and so is DEL; bytes from 0x80 up pass because the test
    // is on the unsigned value.
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && c != '\x7f';
    });
}

// Plain text by its type, or, without one, by not being markup.
bool isPlainText(const HttpResponse& r) {
    // The type test is a case-insensitive prefix, so "text/plain; charset=utf-8" counts. With no
    // type, an empty or blank body counts as plain and one starting with '<' does not.
    if (auto type = r.header("Content-Type")) return toLower(*type).rfind("text/plain", 0) == 0;
    const auto first = r.body.find_first_not_of(" \t\r\n");
    return first == std::string::npos || r.body[first] != '<';
}

// The first line of a plain-text answer, without control bytes, at most 300 bytes.
std::string answerText(const std::string& body) {
    // Stops at the first line feed or at 300 kept bytes and drops CR, tabs and other control
    // bytes; trailing spaces are trimmed after.
    std::string out;
    for (char c : body) {
        if (c == '\n' || out.size() >= 300) break;
        if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7f') out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Status 0 here, as in the other CloudErrors built without an HTTP answer, marks a failure that no
// status line gave.
CloudError protocolError() { return CloudError{0, EPROTO, "", "The cloud service sent an answer that could not be read."}; }

// A missing key or a non-string value reads as empty, which is why callers test for empty instead
// of for presence.
std::string stringAt(const json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

CloudEntry entryFromJson(const json& e) {
    CloudEntry entry;
    const std::string tag = stringAt(e, ".tag");
    // Any tag other than folder or deleted, a missing one included, is taken for a file.
    entry.kind = tag == "folder" ? CloudEntry::Kind::Folder : tag == "deleted" ? CloudEntry::Kind::Deleted : CloudEntry::Kind::File;
    entry.name = stringAt(e, "name");
    entry.pathLower = stringAt(e, "path_lower");
    entry.pathDisplay = stringAt(e, "path_display");
    // size is kept only when it is an unsigned integer; otherwise the entry keeps its default.
    if (auto it = e.find("size"); it != e.end() && it->is_number_unsigned()) entry.size = it->get<std::uint64_t>();
    entry.clientModified = DropboxClient::parseServiceDate(stringAt(e, "client_modified"));
    return entry;
}

// Checks run in this order: transfer failure, non-2xx status, then unreadable or non-object JSON.
// Entries that are not objects are skipped.
CloudResult<CloudListPage> pageFrom(const Result<HttpResponse>& r) {
    if (!r) return cloudErrorFromTransfer(r.error());
    if (!r->isSuccess()) return cloudErrorFromResponse(*r);
    auto j = parseBody(*r);
    if (!j || !j->is_object()) return protocolError();
    CloudListPage page;
    if (auto it = j->find("entries"); it != j->end() && it->is_array())
        for (const auto& e : *it)
            if (e.is_object()) page.entries.push_back(entryFromJson(e));
    page.cursor = stringAt(*j, "cursor");
    // A has_more that is absent or not a boolean leaves the page's default.
    if (auto it = j->find("has_more"); it != j->end() && it->is_boolean()) page.hasMore = it->get<bool>();
    // A page that says more follow without a cursor would never end.
    if (page.hasMore && page.cursor.empty()) return protocolError();
    return page;
}

}  // namespace

// Counts entries across every page it is shown and fails with EOVERFLOW past kMaxEntries. The
// cursor of each page promising more must be new, so a repeated cursor ends the listing with ELOOP
// instead of looping forever.
std::optional<CloudError> CloudListingGuard::accept(const CloudListPage& page) {
    entries_ += page.entries.size();
    if (entries_ > kMaxEntries)
        return CloudError{0, EOVERFLOW, "", "The folder lists more than " + std::to_string(kMaxEntries) + " items."};
    if (page.hasMore && !cursors_.insert(page.cursor).second)
        return CloudError{0, ELOOP, "", "The cloud service sent the same page of the listing again."};
    return std::nullopt;
}

// Errors.

CloudError cloudErrorFromResponse(const HttpResponse& response) {
    // status copies the answer's code, and summary comes from error_summary when the body is a
    // JSON object.
    CloudError e;
    e.status = response.status;
    auto j = Json::parse(response.body);
    if (j && j->is_object()) e.summary = stringAt(*j, "error_summary");
    std::string what = e.summary;
    // A bad request is answered in plain text, which says what was wrong; a page of
    // markup (from a proxy, say) says nothing the user can read.
    if (what.empty() && !(j && j->is_object()) && isPlainText(response)) what = answerText(response.body);
    // "path/not_found/.." reads "path/not_found".
    while (!what.empty() && (what.back() == '.' || what.back() == '/')) what.pop_back();
    // This reads like "502 Bad Gateway" when reasonPhrase knows the code, or as the bare number
    // otherwise; it is used only when no reason text was found.
    std::string status = std::to_string(response.status);
    if (const auto reason = HttpClient::reasonPhrase(response.status); !reason.empty()) status += " " + std::string(reason);
    // 409 and 401 get their own wording. For example, an error_summary of "path/not_found/.." is
    // trimmed and reads "The cloud service refused the request (path/not_found)."
    if (response.status == 409)
        e.message = "The cloud service refused the request (" + (what.empty() ? std::string("no reason given") : what) + ").";
    else if (response.status == 401)
        e.message = "The cloud account is not linked or its access has expired.";
    else if (!what.empty())
        e.message = "The cloud service answered with status " + std::to_string(response.status) + " (" + what + ").";
    else
        e.message = "The cloud service answered with status " + status + ".";
    return e;
}

// Keeps status 0 with the transfer's own code and message, so retry and cancel checks can read the
// code.
CloudError cloudErrorFromTransfer(const Error& error) { return CloudError{0, error.code, "", error.message}; }

// Configuration.

DropboxConfig DropboxConfig::fromEnvironment(const std::string& builtInKey) {
    // The key is taken in rising priority: the built-in one, then the first line of
    // dropbox-app-key in the library folder with trailing CR and spaces trimmed, then
    // SONABINDER_DROPBOX_KEY.
    DropboxConfig c;
    std::string key = builtInKey;
    if (std::ifstream in(sandbox::libraryDir() / "dropbox-app-key"); in) {
        std::string line;
        if (std::getline(in, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (!line.empty()) key = line;
        }
    }
    c.appKey = envOr("SONABINDER_DROPBOX_KEY", key);
    // Each endpoint keeps its default unless its variable is set and non-empty.
    c.apiBase = envOr("SONABINDER_DROPBOX_API", c.apiBase);
    c.contentBase = envOr("SONABINDER_DROPBOX_CONTENT", c.contentBase);
    c.authorizeUrl = envOr("SONABINDER_DROPBOX_AUTHORIZE", c.authorizeUrl);
    c.redirectUri = envOr("SONABINDER_DROPBOX_REDIRECT", "sonabinder.dropbox://oauth2");
    // atoi turns text that is not a number into 0, and a value outside 0 to 65535 is also set to
    // 0; 0 later means no loopback listener is started.
    c.loopbackPort = std::atoi(envOr("SONABINDER_DROPBOX_LOOPBACK_PORT", "53682").c_str());
    if (c.loopbackPort < 0 || c.loopbackPort > 65535) c.loopbackPort = 0;
    c.tokenFile = sandbox::libraryDir() / "dropbox-token";
    return c;
}

// The loopback page: listens on 127.0.0.1 for the browser's one answer to a sign-in.
class DropboxClient::Loopback {
public:
    using Answer = std::function<void(const std::string& url)>;

    // False when the port cannot be had. Only a request carrying `state` answers the
    // sign-in; any other program's request is turned away and the page keeps listening.
    bool start(int port, const std::string& state, Answer answer) {
        // The handler is registered before binding and runs on the listener's threads; it copies
        // state and answer so they outlive start()'s arguments.
        server_.Get("/oauth2", [this, state, answer](const httplib::Request& req, httplib::Response& res) {
            // A request after the one answer, or any request without the exact state value, gets a
            // 400 page, and the listener keeps running.
            if (answered_.load() || req.get_param_value("state") != state) {
                res.status = 400;
                res.set_content("<html><body><p>This is not the answer to the sign-in Sonabinder started.</p></body></html>",
                                "text/html; charset=utf-8");
                return;
            }
            // The sign-in is marked answered before the callback runs, so later requests are
            // turned away.
            answered_.store(true);
            std::string query;
            // Rebuilds the query from the parsed parameters, each re-escaped, so handleRedirect
            // can parse it like a custom-scheme URL.
            for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + percentEscape(k) + "=" + percentEscape(v);
            res.set_content("<html><body><p>You can close this page and go back to Sonabinder.</p></body></html>",
                            "text/html; charset=utf-8");
            // The URL starts with url(), which is the pending redirect that handleRedirect matches
            // against.
            answer(url() + "?" + query);
            // One answer per sign-in.
            server_.stop();
        });
        if (!server_.bind_to_port("127.0.0.1", port)) return false;
        port_ = port;
        // listen_after_bind blocks, so it runs on a thread that the destructor joins after stop().
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return true;
    }
    // Stopping before the join ends the blocking listen, so destroying a Loopback closes its port.
    ~Loopback() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/oauth2"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> answered_{false};
};

// The client.

DropboxClient::DropboxClient(DropboxConfig config) : config_(std::move(config)) {}

DropboxClient::~DropboxClient() = default;

std::shared_ptr<DropboxClient> DropboxClient::shared() { return sharedSlot(); }

void DropboxClient::setShared(std::shared_ptr<DropboxClient> client) { sharedSlot() = std::move(client); }

// Answers null both when no shared client is set and when the shared one is not linked.
std::shared_ptr<DropboxClient> DropboxClient::authorizedClient() {
    auto c = shared();
    return c && c->isLinked() ? c : nullptr;
}

// The in-memory token is checked under the lock. Failing that, the file is read without the lock,
// and a non-empty first line counts as linked.
bool DropboxClient::isLinked() const {
    {
        std::lock_guard lock(mutex_);
        if (!accessToken_.empty()) return true;
    }
    return readRefreshToken().has_value();
}

std::string DropboxClient::accessToken() const {
    std::lock_guard lock(mutex_);
    return accessToken_;
}

// Only the first line is read; a missing file or an empty first line means no token.
std::optional<std::string> DropboxClient::readRefreshToken() const {
    std::ifstream in(config_.tokenFile);
    std::string token;
    if (!in || !std::getline(in, token) || token.empty()) return std::nullopt;
    return token;
}

// Writes beside the real file and renames over it, so a reader sees the old token or the new one,
// never part of one.
bool DropboxClient::storeRefreshToken(const std::string& token) {
    std::error_code ec;
    fs::create_directories(config_.tokenFile.parent_path(), ec);
    // mkostemp replaces the six X's with a unique name and creates the file; a missing folder
    // makes it fail, and the call answers false.
    std::string tmp = config_.tokenFile.string() + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return false;
    const std::string line = token + "\n";
    // Each step runs only if the one before it succeeded; fsync before the rename makes the token
    // durable before it becomes the live file.
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                         ::fsync(fd) == 0;
    // close runs even when writing failed. On any failure the temporary file is removed and the
    // old token file is left as it was.
    if (::close(fd) != 0 || !written || ::rename(tmp.c_str(), config_.tokenFile.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Clears the in-memory token under the lock, then removes the file; a file that is already gone is
// not an error.
void DropboxClient::forgetTokens() {
    {
        std::lock_guard lock(mutex_);
        accessToken_.clear();
    }
    std::error_code ec;
    fs::remove(config_.tokenFile, ec);
}

// Each call makes a fresh state (24 random bytes) and verifier (48). Replacing pending_ at the end
// makes an earlier attempt's answer fail the state check.
std::string DropboxClient::startAuthorization(StatusCallback done) {
    Pending p{randomToken(48), randomToken(24), config_.redirectUri};
    // Releasing the previous listener here lets its destructor stop it and free the port before a
    // new one binds.
    loopback_.reset();
    // A port of 0 skips the listener, and a failed bind also leaves the configured redirect URI in
    // place.
    if (config_.loopbackPort > 0) {
        auto loopback = std::make_shared<Loopback>();
        std::weak_ptr<DropboxClient> weak = weak_from_this();
        RunLoop* loop = &RunLoop::main();
        // The answer arrives on a listener thread, so it is posted to the main run loop; the weak
        // pointer keeps a destroyed client from being called.
        if (loopback->start(config_.loopbackPort, p.state, [weak, loop, done](const std::string& url) {
                loop->post([weak, url, done] {
                    if (auto self = weak.lock()) self->handleRedirect(url, done);
                });
            })) {
            p.redirect = loopback->url();
            loopback_ = std::move(loopback);
        }
    }
    // The verifier itself stays here. Only its S256 challenge goes into the URL, along with the
    // state and whichever redirect was chosen.
    std::string url = config_.authorizeUrl + "?" +
                      formEncode({{"client_id", config_.appKey},
                                  {"response_type", "code"},
                                  {"code_challenge", sha256Base64Url(p.verifier)},
                                  {"code_challenge_method", "S256"},
                                  {"token_access_type", "offline"},
                                  {"state", p.state},
                                  {"redirect_uri", p.redirect}});
    // pending_ is set only after the URL is ready, under the same lock handleRedirect takes.
    std::lock_guard lock(mutex_);
    pending_ = std::move(p);
    return url;
}

// Answers false only when the URL is not one of the redirects, so the caller can treat it
// otherwise. Every other path answers true and posts exactly one call of done.
bool DropboxClient::handleRedirect(const std::string& url, StatusCallback done) {
    std::string loopbackBase;
    {
        std::lock_guard lock(mutex_);
        // A loopback redirect differs from the configured URI, so it is matched only while such a
        // sign-in is pending.
        if (pending_ && pending_->redirect != config_.redirectUri) loopbackBase = pending_->redirect;
    }
    auto matches = [&url](const std::string& base) {
        return !base.empty() && url.compare(0, base.size(), base) == 0 &&
               (url.size() == base.size() || url[base.size()] == '?' || url[base.size()] == '#');
    };
    if (!matches(config_.redirectUri) && !matches(loopbackBase)) return false;
    const auto q = queryOf(url);
    std::optional<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        // Copying and clearing pending_ under the same lock lets only one answer with the right
        // state be taken; a wrong state leaves the attempt pending.
        pending = pending_;
        const auto state = param(q, "state");
        // Only the answer to the attempt started here is taken, and only once.
        if (!pending || !state || *state != pending->state) pending.reset();
        else pending_.reset();
    }
    RunLoop* loop = &RunLoop::main();
    // An answer with no pending sign-in, or with another state, is refused with EPERM and posted
    // to the main loop like every outcome.
    if (!pending) {
        logLine("Dropbox sign-in: the redirect does not answer a sign-in started here; refused.");
        loop->post([done] {
            if (done) done(CloudError{0, EPERM, "", "The sign-in answer does not belong to a sign-in started here."});
        });
        return true;
    }
    if (auto err = param(q, "error")) {
        // access_denied means the user declined and is reported as ECANCELED; any other error
        // value becomes EPERM, with the value in the message.
        const bool declined = *err == "access_denied";
        CloudError e{0, declined ? ECANCELED : EPERM, *err,
                     declined ? "The sign-in was cancelled." : "The sign-in failed (" + *err + ")."};
        loop->post([done, e] {
            if (done) done(e);
        });
        return true;
    }
    const auto code = param(q, "code");
    // A missing or empty code ends the sign-in with EPROTO.
    if (!code || code->empty()) {
        loop->post([done] {
            if (done) done(CloudError{0, EPROTO, "", "The sign-in answer carries no code."});
        });
        return true;
    }
    // shared_from_this needs the client to be owned by a shared_ptr; the copy keeps it alive while
    // the exchange runs.
    auto self = shared_from_this();
    // The token exchange blocks on the network, so it runs on the network queue with the verifier
    // and redirect of the matched attempt.
    DispatchQueue::network().async([self, code = *code, verifier = pending->verifier, redirect = pending->redirect, done, loop] {
        auto result = self->exchangeCode(code, verifier, redirect);
        loop->post([done, result] {
            if (done) done(result);
        });
    });
    return true;
}

std::optional<CloudError> DropboxClient::exchangeCode(const std::string& code, const std::string& verifier,
                                                      const std::string& redirect) {
    // The redirect sent must be the one the authorization used, whether loopback or configured.
    HttpRequest req;
    req.method = "POST";
    req.url = config_.apiBase + "/oauth2/token";
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = formEncode({{"grant_type", "authorization_code"},
                           {"code", code},
                           {"client_id", config_.appKey},
                           {"code_verifier", verifier},
                           {"redirect_uri", redirect}});
    auto r = HttpClient::perform(req);
    if (!r) return cloudErrorFromTransfer(r.error());
    if (!r->isSuccess()) return cloudErrorFromResponse(*r);
    auto j = parseBody(*r);
    if (!j || !j->is_object()) return protocolError();
    const std::string access = stringAt(*j, "access_token");
    const std::string refresh = stringAt(*j, "refresh_token");
    // Both tokens must be present and fit in a header line, or nothing is stored.
    if (!usableToken(access) || !usableToken(refresh)) return protocolError();
    // The refresh token is written to disk before the access token is kept, so a failed write
    // leaves the client unlinked and reports EIO.
    if (!storeRefreshToken(refresh)) return CloudError{0, EIO, "", "The cloud sign-in could not be stored."};
    std::lock_guard lock(mutex_);
    accessToken_ = access;
    return std::nullopt;
}

// Without a stored refresh token the answer is status 401 with code 0, which authorized() turns
// into a 401 response.
std::optional<CloudError> DropboxClient::refreshAccessToken() {
    auto refresh = readRefreshToken();
    if (!refresh) return CloudError{401, 0, "", "The cloud account is not linked."};
    HttpRequest req;
    req.method = "POST";
    req.url = config_.apiBase + "/oauth2/token";
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = formEncode({{"grant_type", "refresh_token"}, {"refresh_token", *refresh}, {"client_id", config_.appKey}});
    auto r = HttpClient::perform(req);
    if (!r) return cloudErrorFromTransfer(r.error());
    // A 400 or 401 from the token route means the grant is gone, so both tokens are forgotten and
    // the error reads as unlinked.
    if (r->status == 400 || r->status == 401) {
        // The grant was revoked elsewhere: the account is no longer linked.
        logLine("Dropbox: the stored sign-in is no longer valid; it is forgotten.");
        forgetTokens();
        return CloudError{401, 0, "", "The cloud account is not linked any more."};
    }
    if (!r->isSuccess()) return cloudErrorFromResponse(*r);
    auto j = parseBody(*r);
    // Only the access token is taken from the answer; the stored refresh token stays as it is.
    if (!j || !j->is_object() || !usableToken(stringAt(*j, "access_token"))) return protocolError();
    std::lock_guard lock(mutex_);
    accessToken_ = stringAt(*j, "access_token");
    return std::nullopt;
}

// The token is read before forgetTokens clears it, so the account is unlinked locally at once.
// done runs on the main loop after the revoke attempt, which is skipped when no access token was
// held.
void DropboxClient::unlink(std::function<void()> done) {
    const std::string token = accessToken();
    forgetTokens();
    RunLoop* loop = &RunLoop::main();
    HttpRequest req = rpc("/2/auth/token/revoke", "null");
    DispatchQueue::network().async([req, token, done, loop]() mutable {
        if (!token.empty()) {
            req.headers.emplace_back("Authorization", "Bearer " + token);
            // Best effort: the token is forgotten here whatever the service answers.
            (void)HttpClient::perform(req);
        }
        loop->post([done] {
            if (done) done();
        });
    });
}

// Carries no Authorization header; authorized() adds one on each send.
HttpRequest DropboxClient::rpc(const std::string& route, const std::string& jsonBody) const {
    HttpRequest req;
    req.method = "POST";
    req.url = config_.apiBase + route;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = jsonBody;
    return req;
}

std::optional<CloudError> DropboxClient::ensureAccessToken() {
    // Requests that find no token wait here for the one refresh and then use its token.
    std::lock_guard refreshing(refreshMutex_);
    // Holding refreshMutex_ across the network refresh makes later callers block, then find the
    // new token here and skip their own refresh.
    if (!accessToken().empty()) return std::nullopt;
    return refreshAccessToken();
}

// Answers how long to wait before another try, or nothing when retrying cannot help.
std::optional<double> DropboxClient::retryDelay(const Result<HttpResponse>& answer, int attempt) const {
    // No wait is shorter than the back-off's first step: "Retry-After: 0" or a date gone
    // by would otherwise spend every attempt at once.
    const double longestBackoff = std::min(config_.maxBackoff, config_.maxRetryWait);
    // Example with retryBase 1, maxBackoff 30 and maxRetryWait 60: longestBackoff is 30 and
    // shortest is 1.
    const double shortest = std::min(config_.retryBase, longestBackoff);
    auto bounded = [shortest](double seconds, double longest) { return std::clamp(seconds, shortest, longest); };
    auto jittered = [&] {
        // Uses one generator per thread, seeded once, so threads never share its state.
        thread_local std::mt19937 random{std::random_device{}()};
        // The back-off doubles per attempt: attempt 3 gives min(30, 1 * 8) = 8 s. A random factor
        // from 0.5 to 1 then gives 4 to 8 s, kept within 1 to 30.
        const double backoff = std::min(longestBackoff, config_.retryBase * std::ldexp(1.0, attempt));
        return bounded(backoff * std::uniform_real_distribution<double>(0.5, 1.0)(random), longestBackoff);
    };
    if (!answer) {
        // Refused requests, cancels, unreadable answers and local file errors gain
        // nothing from another try.
        const int code = answer.error().code;
        // Other transfer failures, such as a dropped connection or the EBADMSG and EPIPE errors
        // from downloadInto, are retried.
        if (code == ECANCELED || code == EINVAL || code == EFBIG || code == EIO || code == EPROTO) return std::nullopt;
        return jittered();
    }
    if (answer->status == 429 || answer->status == 503) {
        // A finite Retry-After is honoured but clamped, so 0 becomes the shortest wait and a huge
        // value becomes maxRetryWait; a missing or non-finite one falls back to back-off.
        if (auto after = answer->retryAfter(); after && std::isfinite(*after)) return bounded(*after, config_.maxRetryWait);
        return jittered();
    }
    // Other 5xx answers back off; every other status, 4xx included apart from 429, is final.
    if (answer->status >= 500) return jittered();
    return std::nullopt;
}

// Tells the waiting callback the delay on the main loop, sleeps, then tells it 0. Answers false
// when the call was cancelled.
bool DropboxClient::waitBeforeRetry(const Call& call, double seconds) const {
    RunLoop* loop = &RunLoop::main();
    if (call.waiting) loop->post([w = call.waiting, seconds] { w(seconds); });
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // Short naps, so a cancel ends the wait at once.
    while (!call.cancelled() && Clock::now() < end)
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), end - Clock::now()));
    if (call.waiting) loop->post([w = call.waiting] { w(0); });
    return !call.cancelled();
}

// send carries the actual transfer, so downloads can stream through the same token and retry
// rules.
Result<HttpResponse> DropboxClient::authorized(const HttpRequest& request, const Call& call, const Send& send) {
    auto once = [&]() -> Result<HttpResponse> {
        // At most two sends: the first 401 drops the token, and the second pass refreshes it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (auto e = ensureAccessToken()) {
                // A refresh failure with no HTTP status becomes a transfer error. One with a
                // status, such as no stored token, comes back as a plain 401 response.
                if (e->status == 0) return Error{e->code, e->message};
                HttpResponse r;
                r.status = 401;
                return r;
            }
            const std::string token = accessToken();
            HttpRequest req = request;
            req.headers.emplace_back("Authorization", "Bearer " + token);
            auto r = send(req);
            // A second 401, any other answer and any transfer error go straight back.
            if (!r || r->status != 401 || attempt > 0) return r;
            std::lock_guard lock(mutex_);
            // The token is cleared only if no other thread has replaced it since this send, so a
            // fresh token is not thrown away.
            if (accessToken_ == token) accessToken_.clear();
        }
        // The loop always returns before here.
        return makeError("unreachable");
    };
    // Attempts count from 0, so maxAttempts 3 allows three passes of once, and each pass may send
    // twice.
    for (int attempt = 0;; ++attempt) {
        auto r = once();
        const auto delay = retryDelay(r, attempt);
        // The result is returned when retrying cannot help or when the attempts are used up.
        if (!delay || attempt + 1 >= config_.maxAttempts) return r;
        logf("Dropbox: %s; trying again in %.1f s", r ? ("status " + std::to_string(r->status)).c_str() : r.error().message.c_str(),
             *delay);
        // A cancel during the wait ends the call with ECANCELED, without another try.
        if (!waitBeforeRetry(call, *delay)) return makeError("The request to " + request.url + " was cancelled", ECANCELED);
    }
}

// call.task is handed to the transfer, so cancelling the task can stop it mid-flight.
Result<HttpResponse> DropboxClient::perform(const HttpRequest& request, const Call& call) {
    return authorized(request, call, [&call](const HttpRequest& req) { return HttpClient::perform(req, call.task); });
}

// The returned task is what callers cancel. The lambda holds the client, so it lives until the
// work ends, and done, if set, runs on the main loop with the result.
template <class T>
std::shared_ptr<HttpTask> DropboxClient::run(std::function<CloudResult<T>(DropboxClient&, const Call&)> work,
                                             Callback<T> done, Waiting waiting) {
    auto task = std::make_shared<HttpTask>();
    RunLoop* loop = &RunLoop::main();
    DispatchQueue::network().async([self = shared_from_this(), work = std::move(work), done = std::move(done), task, loop,
                                   waiting = std::move(waiting)] {
        auto result = work(*self, Call{task.get(), waiting});
        loop->post([done, result = std::move(result)] {
            if (done) done(result);
        });
    });
    return task;
}

// Answers the first page only; further pages come from listFolderContinue with the page's cursor.
std::shared_ptr<HttpTask> DropboxClient::listFolder(const std::string& path, Callback<CloudListPage> done,
                                                    Waiting waiting) {
    const std::string body = Json::dump(json{{"path", path}});
    return run<CloudListPage>(
        [body](DropboxClient& c, const Call& call) { return pageFrom(c.perform(c.rpc("/2/files/list_folder", body), call)); },
        std::move(done), std::move(waiting));
}

// Applies the same checks as listFolder, including the rule that a page with more to come must
// carry a cursor.
std::shared_ptr<HttpTask> DropboxClient::listFolderContinue(const std::string& cursor, Callback<CloudListPage> done,
                                                            Waiting waiting) {
    const std::string body = Json::dump(json{{"cursor", cursor}});
    return run<CloudListPage>(
        [body](DropboxClient& c, const Call& call) {
            return pageFrom(c.perform(c.rpc("/2/files/list_folder/continue", body), call));
        },
        std::move(done), std::move(waiting));
}

std::shared_ptr<HttpTask> DropboxClient::getTemporaryLink(const std::string& path, Callback<std::string> done) {
    const std::string body = Json::dump(json{{"path", path}});
    return run<std::string>(
        [body](DropboxClient& c, const Call& call) -> CloudResult<std::string> {
            auto r = c.perform(c.rpc("/2/files/get_temporary_link", body), call);
            if (!r) return cloudErrorFromTransfer(r.error());
            if (!r->isSuccess()) return cloudErrorFromResponse(*r);
            auto j = parseBody(*r);
            // A link that is missing or empty is a protocol error, not a success.
            if (!j || !j->is_object() || stringAt(*j, "link").empty()) return protocolError();
            return stringAt(*j, "link");
        },
        std::move(done));
}

std::shared_ptr<HttpTask> DropboxClient::createFolder(const std::string& path, Callback<std::string> done) {
    // autorename false asks the service to refuse an existing name rather than pick another.
    const std::string body = Json::dump(json{{"path", path}, {"autorename", false}});
    return run<std::string>(
        [body](DropboxClient& c, const Call& call) -> CloudResult<std::string> {
            auto r = c.perform(c.rpc("/2/files/create_folder_v2", body), call);
            if (!r) return cloudErrorFromTransfer(r.error());
            if (!r->isSuccess()) return cloudErrorFromResponse(*r);
            auto j = parseBody(*r);
            if (!j || !j->is_object()) return protocolError();
            auto m = j->find("metadata");
            if (m == j->end() || !m->is_object()) return protocolError();
            // Answers the created folder's display path, which is empty if the metadata lacks it.
            return stringAt(*m, "path_display");
        },
        std::move(done));
}

std::shared_ptr<HttpTask> DropboxClient::getCurrentAccount(Callback<CloudAccount> done) {
    return run<CloudAccount>(
        [](DropboxClient& c, const Call& call) -> CloudResult<CloudAccount> {
            // The route takes no arguments, so the body is the JSON null.
            auto r = c.perform(c.rpc("/2/users/get_current_account", "null"), call);
            if (!r) return cloudErrorFromTransfer(r.error());
            if (!r->isSuccess()) return cloudErrorFromResponse(*r);
            auto j = parseBody(*r);
            if (!j || !j->is_object()) return protocolError();
            auto n = j->find("name");
            if (n == j->end() || !n->is_object()) return protocolError();
            // Only display_name is read; when it is missing it is empty.
            return CloudAccount{stringAt(*n, "display_name")};
        },
        std::move(done));
}

namespace {

// What a download's result header says of the file; none when the header is missing
// or says nothing usable, so the answer did not come from the service.
struct DownloadedFile {
    std::string pathDisplay;
    std::uint64_t size = 0;
    std::string contentHash;
};

// size must be an unsigned integer, or the header counts as missing. The path and hash may be
// empty, and the hash is lowered to compare with finishHex's lower-case hex.
std::optional<DownloadedFile> downloadedFileFrom(const HttpResponse& r) {
    auto meta = r.header("Dropbox-API-Result");
    if (!meta) return std::nullopt;
    auto j = Json::parse(*meta);
    if (!j || !j->is_object()) return std::nullopt;
    auto size = j->find("size");
    if (size == j->end() || !size->is_number_unsigned()) return std::nullopt;
    return DownloadedFile{stringAt(*j, "path_display"), size->get<std::uint64_t>(), toLower(stringAt(*j, "content_hash"))};
}

// Why a 2xx answer to a download is not the file: a page of markup (a captive portal's
// or a proxy's) or an answer without the service's description of the file.
std::optional<std::string> foreignAnswer(const HttpResponse& r) {
    // The markup check comes first; a missing type reads as empty and passes it.
    const std::string type = toLower(r.header("Content-Type").value_or(""));
    if (type.rfind("text/html", 0) == 0 || type.rfind("application/xhtml", 0) == 0)
        return "The answer was a web page, not the file (a network's sign-in page, perhaps).";
    if (!downloadedFileFrom(r)) return "The answer did not come from the cloud service: it does not describe the file.";
    return std::nullopt;
}

}  // namespace

// Streams the file into dest across every try authorized() makes. It resumes with Range after a
// short body and starts over after a full resend or a hash mismatch. Answers the file's display
// path, and removes dest on any failure.
CloudResult<std::string> DropboxClient::downloadInto(const HttpRequest& request, const fs::path& dest,
                                                     const Progress& progress, const Call& call) {
    auto writeFailure = [](int err) { return CloudError{0, EIO, "", "Could not write the download: " + std::string(std::strerror(err))}; };
    // O_TRUNC makes every download start from an empty file with mode 0600.
    const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return writeFailure(errno);
    // Held while it grows: a file nobody holds was left by a killed run.
    ::flock(fd, LOCK_EX);
    // total stays -1 until an answer gives Content-Length.
    std::int64_t written = 0, total = -1;
    int writeError = 0;
    // Hashed as the bytes arrive; a resumed answer goes on where the last one ended.
    ContentHasher hasher;
    std::optional<DownloadedFile> described;
    auto last = std::chrono::steady_clock::time_point{};
    // Empties the file and the hash for a fresh start; on failure errno is left for the caller to
    // report.
    auto startOver = [&] {
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
        written = 0;
        hasher.reset();
        return true;
    };
    auto send = [&](const HttpRequest& base) -> Result<HttpResponse> {
        HttpRequest req = base;
        // After a dropped connection the content route sends only the rest.
        if (written > 0) req.headers.emplace_back("Range", "bytes=" + std::to_string(written) + "-");
        std::string errorBody;
        bool isFile = false;
        std::optional<std::string> foreign;
        HttpStreamHandlers handlers;
        // Runs once per answer before its body. Non-2xx answers and foreign ones leave isFile
        // false, so their body is kept as error text.
        handlers.response = [&](const HttpResponse& r) {
            if (!r.isSuccess()) return true;
            if ((foreign = foreignAnswer(r))) return true;
            // A full 200 after a partial download means the Range was not applied, so what is on
            // disk is dropped and no bytes are written twice.
            if (r.status != 206 && written > 0 && !startOver()) {
                // The whole file came again, and what came before cannot be dropped.
                writeError = errno;
                return false;
            }
            isFile = true;
            // Each file answer describes the file anew, and its size is compared with the bytes
            // written across all tries.
            described = downloadedFileFrom(r);
            // Content-Length counts only this answer's bytes, so written is added: 7000 bytes on
            // disk and a 206 of 3000 make a total of 10000.
            if (auto length = r.header("Content-Length")) total = written + std::atoll(length->c_str());
            return true;
        };
        handlers.data = [&](const char* data, std::size_t len) {
            if (!isFile) {
                // Error text is capped at 64 KiB: with 65000 bytes kept, a 1000-byte piece adds
                // only 536.
                errorBody.append(data, std::min(len, std::size_t(64 * 1024) - std::min(errorBody.size(), std::size_t(64 * 1024))));
                return true;
            }
            // writeAll answers an errno value; a non-zero one aborts the stream and is reported
            // after the stream ends.
            if ((writeError = files::writeAll(fd, data, len)) != 0) return false;
            hasher.update(data, len);
            written += static_cast<std::int64_t>(len);
            const auto now = std::chrono::steady_clock::now();
            // Progress is throttled to one report per 100 ms, but reaching total always reports.
            if (progress && (now - last >= std::chrono::milliseconds(100) || written == total)) {
                last = now;
                progress(written, total);
            }
            return true;
        };
        auto r = HttpClient::stream(req, handlers, call.task);
        // Checked before the transfer result, since the aborted stream would otherwise read as a
        // transfer error; EIO makes it final.
        if (writeError) return makeError("Could not write the download: " + std::string(std::strerror(writeError)), EIO);
        if (!r) return r;
        // The file's bytes went to disk, so the body carries only the kept error text, for
        // cloudErrorFromResponse.
        r->body = std::move(errorBody);
        // EPROTO is on retryDelay's list of final codes, so a foreign answer is not retried.
        if (foreign) return makeError(*foreign, EPROTO);
        // Non-2xx answers are returned as they are, for retryDelay and the caller to judge.
        if (!isFile) return r;
        // A body that ended cleanly yet short is a dropped connection: the next try goes on from here.
        if (static_cast<std::uint64_t>(written) < described->size)
            return makeError("The download ended before the whole file arrived (" + std::to_string(written) + " of " +
                                 std::to_string(described->size) + " bytes).",
                             EPIPE);
        // A size over the described one fails here. The hash is compared only when the sizes agree
        // and the service sent one.
        const bool matches = static_cast<std::uint64_t>(written) == described->size &&
                             (described->contentHash.empty() || hasher.finishHex() == described->contentHash);
        if (!matches) {
            // Wrong bytes somewhere: only the whole file again can mend that.
            if (!startOver()) return makeError("Could not write the download: " + std::string(std::strerror(errno)), EIO);
            // EBADMSG is not on retryDelay's final list, so the next try downloads the emptied
            // file from the start; EPIPE for a short body likewise retries, using Range.
            return makeError("The downloaded file does not match the cloud's copy.", EBADMSG);
        }
        return r;
    };
    // Each retry, and each 401 retry, calls send again with written and the hasher carried over.
    auto r = authorized(request, call, send);
    // Success answers the described display path, or empty when no file answer described it.
    CloudResult<std::string> answer = std::string();
    // fsync runs only for a successful answer, so a file reported as downloaded is on disk.
    if (!r)
        answer = cloudErrorFromTransfer(r.error());
    else if (!r->isSuccess())
        answer = cloudErrorFromResponse(*r);
    else if (::fsync(fd) != 0)
        answer = writeFailure(errno);
    else
        answer = described ? described->pathDisplay : std::string();
    // A failed close spoils an otherwise good result; an earlier error is kept as it is.
    if (::close(fd) != 0 && answer.ok()) answer = writeFailure(errno);
    // A failed download leaves no partial file behind.
    if (!answer.ok()) ::unlink(dest.c_str());
    return answer;
}

std::shared_ptr<HttpTask> DropboxClient::download(const std::string& path, const fs::path& dest, Progress progress,
                                                  Callback<std::string> done, Waiting waiting) {
    HttpRequest req;
    req.method = "POST";
    req.url = config_.contentBase + "/2/files/download";
    // An empty value keeps libcurl from sending its form content type.
    req.headers = {{"Dropbox-API-Arg", apiArgHeader(Json::dump(json{{"path", path}}))}, {"Content-Type", ""}};
    req.timeoutSeconds = 0;
    req.idleTimeoutSeconds = 60;
    req.maxBytes = 0;
    RunLoop* loop = &RunLoop::main();
    return run<std::string>(
        [req, dest, progress, loop](DropboxClient& c, const Call& call) {
            // The progress callback runs on the main loop; with none given, report stays empty and
            // downloadInto skips reporting.
            Progress report;
            if (progress)
                report = [progress, loop](std::int64_t got, std::int64_t total) {
                    loop->post([progress, got, total] { progress(got, total); });
                };
            return c.downloadInto(req, dest, report, call);
        },
        std::move(done), std::move(waiting));
}

// Follows the same pattern as run(), but the batch result carries its own per-file and batch
// errors instead of a CloudResult.
std::shared_ptr<HttpTask> DropboxClient::uploadBatch(std::vector<CloudUpload> files, Progress progress,
                                                     std::function<void(CloudBatchUploadResult)> done, Waiting waiting) {
    auto task = std::make_shared<HttpTask>();
    RunLoop* loop = &RunLoop::main();
    DispatchQueue::network().async(
        [self = shared_from_this(), files = std::move(files), progress = std::move(progress), done = std::move(done),
         task, loop, waiting = std::move(waiting)] {
            Progress report;
            if (progress)
                report = [progress, loop](std::int64_t sent, std::int64_t total) {
                    loop->post([progress, sent, total] { progress(sent, total); });
                };
            auto result = self->uploadAll(files, report, Call{task.get(), waiting});
            loop->post([done, result = std::move(result)] {
                if (done) done(result);
            });
        });
    return task;
}

namespace {

// The offset an "incorrect_offset" answer says the session has reached.
std::optional<std::uint64_t> correctOffset(const HttpResponse& r) {
    // Only a 409 whose error tag is incorrect_offset and whose correct_offset is an unsigned
    // integer gives an offset.
    if (r.status != 409) return std::nullopt;
    auto j = Json::parse(r.body);
    if (!j || !j->is_object()) return std::nullopt;
    auto e = j->find("error");
    if (e == j->end() || !e->is_object() || stringAt(*e, ".tag") != "incorrect_offset") return std::nullopt;
    auto n = e->find("correct_offset");
    if (n == e->end() || !n->is_number_unsigned()) return std::nullopt;
    return n->get<std::uint64_t>();
}

}  // namespace

// Uploads each file through an upload session in chunks, then commits the finished sessions in
// groups. Per-file failures go into result.files; only a cancel, or a batch with nothing
// committed, sets batchError.
CloudBatchUploadResult DropboxClient::uploadAll(const std::vector<CloudUpload>& files, const Progress& progress,
                                                const Call& call) {
    CloudBatchUploadResult result;
    // total counts only files whose size can be read; unreadable ones add nothing.
    std::int64_t total = 0, sent = 0;
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = fs::file_size(f.local, ec);
        if (!ec) total += static_cast<std::int64_t>(size);
    }
    // Pairs a file's index in files with its finish entry, so commit answers can be mapped back to
    // local paths.
    struct Committed {
        std::size_t index;
        json entry;
    };
    std::vector<Committed> committed;
    // The JSON argument rides in the Dropbox-API-Arg header, and the chunk is the raw body.
    auto contentRequest = [&](const std::string& route, const json& arg, std::string body) {
        HttpRequest req;
        req.method = "POST";
        req.url = config_.contentBase + route;
        req.headers = {{"Dropbox-API-Arg", apiArgHeader(Json::dump(arg))}, {"Content-Type", "application/octet-stream"}};
        req.body = std::move(body);
        req.timeoutSeconds = 0;
        req.idleTimeoutSeconds = 60;
        return req;
    };

    for (std::size_t i = 0; i < files.size(); ++i) {
        // Checked before each file, so a cancel stops the batch with ECANCELED and sessions
        // already uploaded are not committed.
        if (call.cancelled()) {
            result.batchError = CloudError{0, ECANCELED, "", "The upload was cancelled."};
            return result;
        }
        const CloudUpload& f = files[i];
        // Starts as a failed outcome for this file; error is filled in if a step fails.
        CloudUploadOutcome failure{f.local, std::nullopt, {}};
        const CloudError unreadable{0, EIO, "", "Could not read " + f.local.filename().string() + "."};
        std::ifstream in(f.local, std::ios::binary);
        std::error_code ec;
        const auto size = fs::file_size(f.local, ec);
        if (!in || ec) {
            failure.error = unreadable;
            result.files.push_back(failure);
            continue;
        }
        std::string session;
        std::uint64_t offset = 0;
        bool failed = false;
        // A do-while, so even an empty file sends one start request with no bytes and close set.
        do {
            // Example: a chunkSize of 8 MiB cuts a 20 MiB file into 8, 8 and 4 MiB, and only the
            // last chunk has close true.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(config_.chunkSize, size - offset));
            std::string chunk(n, '\0');
            // Seeking on every pass lets the offset jump when the service corrects it.
            in.seekg(static_cast<std::streamoff>(offset));
            if (n > 0 && !in.read(chunk.data(), static_cast<std::streamsize>(n))) {
                failure.error = unreadable;
                failed = true;
                break;
            }
            const bool last = offset + n >= size;
            // The first chunk opens the session; later chunks append at offset, with close set on
            // the last.
            auto r = session.empty()
                         ? perform(contentRequest("/2/files/upload_session/start", json{{"close", last}}, std::move(chunk)), call)
                         : perform(contentRequest("/2/files/upload_session/append_v2",
                                                  json{{"cursor", {{"session_id", session}, {"offset", offset}}}, {"close", last}},
                                                  std::move(chunk)),
                                   call);
            // An append can answer incorrect_offset when an earlier chunk arrived but its answer
            // was lost.
            if (r && !session.empty()) {
                // A chunk whose answer was lost may have arrived: go on where the service is.
                if (auto at = correctOffset(*r); at && *at <= size && *at != offset) {
                    sent += static_cast<std::int64_t>(*at) - static_cast<std::int64_t>(offset);
                    offset = *at;
                    if (progress) progress(sent, total);
                    continue;
                }
            }
            // Any other failure ends this file; its error keeps the HTTP status or the transfer's
            // code.
            if (!r || !r->isSuccess()) {
                failure.error = r ? cloudErrorFromResponse(*r) : cloudErrorFromTransfer(r.error());
                failed = true;
                break;
            }
            if (session.empty()) {
                auto j = parseBody(*r);
                // The start answer must give a session id; without one the file fails with a
                // protocol error.
                session = j && j->is_object() ? stringAt(*j, "session_id") : std::string();
                if (session.empty()) {
                    failure.error = protocolError();
                    failed = true;
                    break;
                }
            }
            // Reached only after a successful chunk, so offset ends equal to size.
            offset += n;
            sent += static_cast<std::int64_t>(n);
            if (progress) progress(sent, total);
        } while (offset < size);
        if (failed) {
            // A cancelled file ends the whole batch; any other failure is recorded and the next
            // file starts.
            if (failure.error.isCancelled()) {
                result.batchError = failure.error;
                return result;
            }
            result.files.push_back(failure);
            continue;
        }
        // The finish entry closes the session at the file's full size into its destination path.
        committed.push_back({i, json{{"cursor", {{"session_id", session}, {"offset", offset}}},
                                     {"commit", {{"path", f.destination}}}}});
    }

    // The service takes a limited number of entries per commit.
    std::vector<CloudUploadOutcome> outcomes;
    std::optional<CloudError> groupError;
    bool anyCommitted = false;
    // Example: 1200 sessions with a limit of 1000 commit as entries 0 to 999, then 1000 to 1199.
    for (std::size_t start = 0; start < committed.size(); start += kMaxCommitEntries) {
        const std::size_t end = std::min(committed.size(), start + kMaxCommitEntries);
        // Marks every file of the group with the error and remembers it as the latest group
        // failure.
        auto failGroup = [&](CloudError e) {
            for (std::size_t k = start; k < end; ++k) outcomes.push_back({files[committed[k].index].local, std::nullopt, e});
            groupError = std::move(e);
        };
        json entries = json::array();
        for (std::size_t k = start; k < end; ++k) entries.push_back(committed[k].entry);
        auto r = perform(rpc("/2/files/upload_session/finish_batch_v2", Json::dump(json{{"entries", entries}})), call);
        if (!r || !r->isSuccess()) {
            failGroup(r ? cloudErrorFromResponse(*r) : cloudErrorFromTransfer(r.error()));
            // A cancel stops later groups; other failures let the next group try.
            if (groupError->isCancelled()) break;
            continue;
        }
        auto j = parseBody(*r);
        const json* list = nullptr;
        if (j && j->is_object())
            if (auto it = j->find("entries"); it != j->end() && it->is_array() && it->size() == end - start) list = &*it;
        if (!list) {
            failGroup(protocolError());
            continue;
        }
        // One readable answer is enough for the batch to count as partly done.
        anyCommitted = true;
        for (std::size_t k = start; k < end; ++k) {
            const json& e = (*list)[k - start];
            CloudUploadOutcome out{files[committed[k].index].local, std::nullopt, {}};
            // A success tag gives the stored path. Any other entry becomes a 409 refusal, with the
            // failure's tag as its summary.
            if (e.is_object() && stringAt(e, ".tag") == "success") {
                out.storedPath = stringAt(e, "path_display");
            } else {
                std::string summary;
                if (e.is_object())
                    if (auto fl = e.find("failure"); fl != e.end() && fl->is_object()) summary = stringAt(*fl, ".tag");
                out.error = CloudError{409, 0, summary,
                                       "The cloud service refused the file (" + (summary.empty() ? "no reason given" : summary) + ")."};
            }
            outcomes.push_back(std::move(out));
        }
    }
    // Nothing committed at all is the batch's failure; otherwise each file tells its own.
    if (groupError && (!anyCommitted || groupError->isCancelled())) {
        // Files that failed while uploading stay in result.files even here.
        result.batchError = groupError;
        return result;
    }
    // Commit outcomes follow the upload failures already in result.files, so the order is not the
    // input order.
    for (auto& o : outcomes) result.files.push_back(std::move(o));
    return result;
}

std::string DropboxClient::apiArgHeader(const std::string& jsonText) {
    auto j = Json::parse(jsonText);
    if (!j) return jsonText;
    std::string s = j->dump(-1, ' ', true, json::error_handler_t::replace);
    // ensure_ascii leaves DEL as it is; the header must not carry it.
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // DEL is written as its JSON escape, so no DEL byte reaches the header.
        if (c == '\x7f')
            out += "\\u007f";
        else
            out += c;
    }
    return out;
}

// Applies the same checks as listFolder to an answer obtained elsewhere.
CloudResult<CloudListPage> DropboxClient::listPageFrom(const HttpResponse& answer) { return pageFrom(answer); }

// Accepts only whole-second UTC text of the form YYYY-MM-DDTHH:MM:SSZ. A fractional part puts '.'
// where the 'Z' must be and yields nothing, as does any missing field.
std::optional<Date> DropboxClient::parseServiceDate(const std::string& text) {
    std::tm tm{};
    int y, mo, d, h, mi, s;
    char z = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z')
        return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, matching the trailing Z.
    return dateFromSecondsSince1970(static_cast<double>(::timegm(&tm)));
}

}  // namespace sb
