/*
 * A fake Dropbox HTTP service for tests, served on a loopback port by a background thread.
 * Handlers keep a tree of nodes keyed by lowercased path, each with its display spelling and, for
 * files, a blob on disk; order_ keeps insertion order for listings. Each handler takes mutex_,
 * logs its route in routes_, checks the bearer token and takes any queued injected failure before
 * doing its normal work. Tests call the setup methods under the same mutex to add files and queue
 * misbehaviour, and the inspection methods return copies. Download bodies are streamed by content
 * providers that run after the handler has returned.
 */
#include "support/FakeDropbox.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/net/ContentHash.h"

namespace sbtest {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A null json dumps as "null", which is the body the revoke and append routes send on success.
void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Route errors answer 409, with the summary as given and the tag taken from the text before the
// first slash: "path/not_found/.." gives tag "path", and "reset/" gives "reset".
void routeError(httplib::Response& res, const std::string& summary) {
    reply(res, 409, json{{"error_summary", summary}, {"error", {{".tag", summary.substr(0, summary.find('/'))}}}});
}

// Any parse failure, including an empty body, gives a default (null) json instead of letting the
// exception leave the handler.
json parseJson(const std::string& text) {
    try {
        return json::parse(text);
    } catch (...) {
        return json();
    }
}

// The content hash of the file as the service gives it.
std::string contentHashOf(const fs::path& file) {
    // Reads in 1 MiB chunks. The loop also runs on a failed read that still got bytes, so the last
    // partial chunk is hashed. A file that cannot be opened hashes no bytes.
    std::ifstream in(file, std::ios::binary);
    sb::ContentHasher hasher;
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        hasher.update(buf.data(), static_cast<std::size_t>(in.gcount()));
    return hasher.finishHex();
}

// Where a "Range: bytes=N-" request starts; 0 without one.
std::uint64_t rangeStart(const httplib::Request& req) {
    // Only the start is parsed: stoull stops at the dash, so "bytes=100-199" gives 100. A missing
    // header reads as an empty string, which fails the prefix test and gives 0.
    const std::string range = req.get_header_value("Range");
    return range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
}

// Only printable ASCII passes. Tab and other control characters fail, and so does any high-bit
// byte, since it is negative as char. A raw UTF-8 path in Dropbox-API-Arg is therefore answered
// with 400.
bool pureAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

// Lowercases byte by byte in ASCII; the cast to unsigned char keeps tolower defined for high
// bytes. Every key and lookup in nodes_ goes through here, so paths match without regard to case
// while Node keeps the display spelling.
std::string FakeDropbox::lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "/a/b" gives "/a", while "/a" and a path with no slash give "", which is the root as list_folder
// names it.
std::string FakeDropbox::parentOf(const std::string& lowerPath) {
    const auto slash = lowerPath.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : lowerPath.substr(0, slash);
}

// nextId_ is shared with session and token ids, so blob numbers are unique but not consecutive.
std::string FakeDropbox::contentPath() { return (store_.path() / ("blob" + std::to_string(nextId_++))).string(); }

// Registers each prefix that ends before a slash as a folder, starting after the leading slash so
// the root never becomes a node. The last component is not added. "/A/b/c.wav" creates "/a" (shown
// as "/A") and "/a/b". Existing nodes, even files, are left as they are.
void FakeDropbox::ensureParents(const std::string& display) {
    std::string partial;
    std::size_t pos = 1;
    while (true) {
        const auto slash = display.find('/', pos);
        if (slash == std::string::npos) break;
        partial = display.substr(0, slash);
        const std::string key = lower(partial);
        if (!nodes_.count(key)) {
            nodes_[key] = Node{partial, true, {}, 0};
            order_.push_back(key);
        }
        pos = slash + 1;
    }
}

// The prefix test is case-sensitive. The token must be one issued by the token route and not
// cleared since by revoke or expireAccessTokens.
bool FakeDropbox::authorized(const std::string& header) {
    const std::string prefix = "Bearer ";
    return header.rfind(prefix, 0) == 0 && validTokens_.count(header.substr(prefix.size()));
}

FakeDropbox::FakeDropbox() : server_(std::make_unique<httplib::Server>()) {
    auto& s = *server_;
    // Every API route checks the token first and is logged by its path.
    auto api = [this](const std::string& route, auto handler) {
        server_->Post(route, [this, route, handler](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            routes_.push_back(route);
            if (!authorized(req.get_header_value("Authorization"))) {
                reply(res, 401, json{{"error_summary", "expired_access_token/"}, {"error", {{".tag", "expired_access_token"}}}});
                return;
            }
            if (injectedFailure(route, res)) return;
            handler(req, res);
        });
    };

    // The token endpoint has no bearer check; it reads a form-encoded body.
    s.Post("/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        routes_.push_back("/oauth2/token");
        httplib::Params form;
        httplib::detail::parse_query_text(req.body, form);
        auto get = [&form](const std::string& k) {
            auto it = form.find(k);
            return it == form.end() ? std::string() : it->second;
        };
        const std::string grant = get("grant_type");
        // A code grant needs kGoodCode and any non-empty verifier. A refresh grant needs
        // kRefreshToken and no revoke since the last code grant.
        const bool good = (grant == "authorization_code" && get("code") == kGoodCode && !get("code_verifier").empty()) ||
                          (grant == "refresh_token" && get("refresh_token") == kRefreshToken && !revoked_);
        // Every code-grant attempt, even a failing one, records its verifier and clears revoked_,
        // so linking again revives the refresh token.
        if (grant == "authorization_code") {
            lastVerifier_ = get("code_verifier");
            revoked_ = false;
        }
        if (!good) {
            reply(res, 400, json{{"error", "invalid_grant"}});
            return;
        }
        // Uses the token set by setIssuedToken when there is one, or else a fresh "access-N".
        // Earlier tokens stay valid until the set is cleared.
        const std::string token = issuedToken_.empty() ? "access-" + std::to_string(nextId_++) : issuedToken_;
        validTokens_.insert(token);
        json body{{"access_token", token}, {"token_type", "bearer"}, {"expires_in", 14400}};
        // Only a code grant returns a refresh token; a refresh answer carries just the new access
        // token.
        if (grant == "authorization_code") body["refresh_token"] = kRefreshToken;
        reply(res, 200, body);
    });

    api("/2/users/get_current_account", [this](const httplib::Request&, httplib::Response& res) {
        // When accountBroken_ is set, this route answers 500 even with a valid token.
        if (accountBroken_) {
            reply(res, 500, json{{"error_summary", "internal/"}});
            return;
        }
        reply(res, 200, json{{"account_id", "dbid:1"}, {"name", {{"display_name", accountName_}}}});
    });

    api("/2/auth/token/revoke", [this](const httplib::Request&, httplib::Response& res) {
        // Clears every access token, including the one on this request, and blocks refresh grants.
        revoked_ = true;
        validTokens_.clear();
        reply(res, 200, nullptr);
    });

    // The children of folder are the nodes whose parent it is, in insertion order, led by the
    // folder itself when listItselfIn was called for it. The cursor is "folder|end". Example: 5
    // children with pageSize_ 2 and start 0 send entries 0–1, cursor "/f|2", has_more true; start
    // 4 sends entry 4, cursor "/f|5", has_more false.
    auto page = [this](const std::string& folder, std::size_t start, httplib::Response& res) {
        std::vector<std::string> children;
        if (listsItself_.count(folder)) children.push_back(folder);
        for (const auto& key : order_)
            if (parentOf(key) == folder) children.push_back(key);
        // Repeating mode always sends the first child, cursor "folder|0" and has_more true, so a
        // client that follows the cursor never reaches the end.
        if (repeatCursor_.count(folder)) {
            const Node& n = nodes_[children.at(0)];
            json e{{".tag", n.folder ? "folder" : "file"}, {"name", n.display.substr(n.display.rfind('/') + 1)},
                   {"path_lower", children[0]}, {"path_display", n.display}};
            if (!n.folder) e["size"] = n.size;
            reply(res, 200, json{{"entries", json::array({e})}, {"cursor", folder + "|0"}, {"has_more", true}});
            return;
        }
        const std::size_t end = std::min(children.size(), start + static_cast<std::size_t>(pageSize_));
        json entries = json::array();
        for (std::size_t k = start; k < end; ++k) {
            const Node& n = nodes_[children[k]];
            json e{{".tag", n.folder ? "folder" : "file"},
                   {"name", n.display.substr(n.display.rfind('/') + 1)},
                   {"path_lower", children[k]},
                   {"path_display", n.display},
                   {"id", "id:" + children[k]}};
            // Only files carry size and a fixed client_modified; folders carry neither.
            if (!n.folder) {
                e["size"] = n.size;
                e["client_modified"] = "2024-03-05T10:20:30Z";
            }
            entries.push_back(e);
        }
        const bool more = end < children.size();
        reply(res, 200, json{{"entries", entries}, {"cursor", folder + "|" + std::to_string(end)}, {"has_more", more}});
    };

    api("/2/files/list_folder", [this, page](const httplib::Request& req, httplib::Response& res) {
        // A missing "path" becomes "?", which matches no node and gives not_found. The empty path
        // is the root and is listed without a node.
        const std::string path = lower(parseJson(req.body).value("path", std::string("?")));
        // failListing_ is checked before existence, so an existing folder can be made to fail.
        if (failListing_.count(path) || (!path.empty() && (!nodes_.count(path) || !nodes_[path].folder))) {
            routeError(res, "path/not_found/..");
            return;
        }
        page(path, 0, res);
    });

    // Text before the last bar is the folder and the number after it is the start index; a cursor
    // with no bar gets a reset error. Neither failListing_ nor existence is checked here.
    api("/2/files/list_folder/continue", [page](const httplib::Request& req, httplib::Response& res) {
        const std::string cursor = parseJson(req.body).value("cursor", std::string());
        const auto bar = cursor.rfind('|');
        if (bar == std::string::npos) {
            routeError(res, "reset/");
            return;
        }
        page(cursor.substr(0, bar), std::stoul(cursor.substr(bar + 1)), res);
    });

    // Registered directly rather than through api because the lock must be released before the
    // body streams. The argument and Range header are recorded before the ASCII check, so rejected
    // arguments show up in downloadArgs.
    s.Post("/2/files/download", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        routes_.push_back("/2/files/download");
        if (!authorized(req.get_header_value("Authorization"))) {
            reply(res, 401, json{{"error_summary", "expired_access_token/"}});
            return;
        }
        if (injectedFailure("/2/files/download", res)) return;
        const std::string arg = req.get_header_value("Dropbox-API-Arg");
        downloadArgs_.push_back(arg);
        downloadRanges_.push_back(req.get_header_value("Range"));
        if (!pureAscii(arg)) {
            reply(res, 400, json{{"error_summary", "bad header"}});
            return;
        }
        const std::string path = lower(parseJson(arg).value("path", std::string()));
        auto it = nodes_.find(path);
        if (it == nodes_.end() || it->second.folder) {
            routeError(res, "path/not_found/..");
            return;
        }
        // Copied so the node stays valid after unlocking.
        const Node n = it->second;
        // One pending drop limit and the first queued bad download are used by each download that
        // gets past the lookup; a not-found request takes neither.
        const auto dropAfter = dropDownloadAfter_;
        dropDownloadAfter_.reset();
        std::optional<BadDownload> bad;
        if (!badDownloads_.empty()) {
            bad = badDownloads_.front();
            badDownloads_.erase(badDownloads_.begin());
        }
        lock.unlock();
        // Markup and NoResultHeader leave out the result header. Otherwise the hash covers the
        // whole blob, even for a ranged request, and is computed after unlocking.
        if (bad != BadDownload::Markup && bad != BadDownload::NoResultHeader)
            res.set_header("Dropbox-API-Result", json{{"path_display", n.display},
                                                      {"size", n.size},
                                                      {"content_hash", contentHashOf(n.content)}}
                                                     .dump());
        if (bad)
            serveBadDownload(*bad, req, res, n);
        else
            serveContent(res, n, dropAfter);
    });

    // Temporary links are plain GETs with no auth and no route log. The captured text is the
    // lowercased path get_temporary_link builds. This route takes a pending drop limit but no
    // queued bad download.
    s.Get(R"(/tmplink/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        auto it = nodes_.find("/" + req.matches[1].str());
        if (it == nodes_.end() || it->second.folder) {
            res.status = 404;
            return;
        }
        const auto dropAfter = dropDownloadAfter_;
        dropDownloadAfter_.reset();
        serveContent(res, it->second, dropAfter);
    });

    // Upload routes read their arguments from the Dropbox-API-Arg header, which must be printable
    // ASCII; the body is raw bytes.
    auto content = [this](const std::string& route, auto handler) {
        server_->Post(route, [this, route, handler](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            routes_.push_back(route);
            if (!authorized(req.get_header_value("Authorization"))) {
                reply(res, 401, json{{"error_summary", "expired_access_token/"}});
                return;
            }
            if (injectedFailure(route, res)) return;
            const std::string arg = req.get_header_value("Dropbox-API-Arg");
            if (!pureAscii(arg)) {
                reply(res, 400, json{{"error_summary", "bad header"}});
                return;
            }
            handler(parseJson(arg), req, res);
        });
    };

    // The first chunk goes into a fresh blob. The offset starts at the chunk size, and the session
    // is closed at once when "close" is true.
    content("/2/files/upload_session/start", [this](const json& arg, const httplib::Request& req, httplib::Response& res) {
        const std::string id = "session-" + std::to_string(nextId_++);
        Session session{contentPath(), req.body.size(), arg.value("close", false)};
        std::ofstream(session.data, std::ios::binary).write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
        sessions_[id] = session;
        reply(res, 200, json{{"session_id", id}});
    });

    content("/2/files/upload_session/append_v2",
            [this](const json& arg, const httplib::Request& req, httplib::Response& res) {
                // The offset must equal the bytes received so far and the session must be open;
                // otherwise a 409 carries correct_offset so the client can resync. After a 4-byte
                // start, offset 4 succeeds and offset 0 is told 4.
                const json cursor = arg.value("cursor", json::object());
                auto it = sessions_.find(cursor.value("session_id", std::string()));
                if (it == sessions_.end()) {
                    routeError(res, "not_found/");
                    return;
                }
                Session& s = it->second;
                if (s.closed || cursor.value("offset", std::uint64_t{0}) != s.offset) {
                    reply(res, 409, json{{"error_summary", "incorrect_offset/.."},
                                         {"error", {{".tag", "incorrect_offset"}, {"correct_offset", s.offset}}}});
                    return;
                }
                std::ofstream(s.data, std::ios::binary | std::ios::app)
                    .write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
                s.offset += req.body.size();
                s.closed = arg.value("close", false);
                // The bytes are stored and the offset advanced before the 500, so a retry at the
                // old offset gets incorrect_offset with the new value.
                if (loseAppendAnswer_) {
                    loseAppendAnswer_ = false;
                    reply(res, 500, json{{"error_summary", "internal_error/"}});
                    return;
                }
                reply(res, 200, nullptr);
            });

    api("/2/files/upload_session/finish_batch_v2", [this](const httplib::Request& req, httplib::Response& res) {
        const json all = parseJson(req.body).value("entries", json::array());
        // Every batch size is recorded, even for rejected batches. Over 1000 entries gets a
        // plain-text 400 and nothing is committed.
        commitSizes_.push_back(all.size());
        if (all.size() > 1000) {
            res.status = 400;
            res.set_content("Error in call to API function \"files/upload_session/finish_batch_v2\": entries: more than 1000 items",
                            "text/plain");
            return;
        }
        json out = json::array();
        for (const auto& e : all) {
            const json cursor = e.value("cursor", json::object());
            const std::string path = e.value("commit", json::object()).value("path", std::string());
            auto it = sessions_.find(cursor.value("session_id", std::string()));
            const std::string name = path.substr(path.rfind('/') + 1);
            // Per entry, in order: an unknown session, an open session or an offset other than the
            // total gives lookup_failed; a rejected name or an empty or relative path gives a path
            // failure; an existing node at the lowercased path gives a conflict. Results keep
            // entry order.
            if (it == sessions_.end() || !it->second.closed || it->second.offset != cursor.value("offset", std::uint64_t{0})) {
                out.push_back(json{{".tag", "failure"}, {"failure", {{".tag", "lookup_failed"}}}});
            } else if (rejectNames_.count(name) || path.empty() || path[0] != '/') {
                out.push_back(json{{".tag", "failure"}, {"failure", {{".tag", "path"}}}});
            } else if (nodes_.count(lower(path))) {
                out.push_back(json{{".tag", "failure"}, {"failure", {{".tag", "path"}, {"path", {{".tag", "conflict"}}}}}});
            } else {
                ensureParents(path);
                // The new file uses the session's blob, with the session offset as its size.
                nodes_[lower(path)] = Node{path, false, it->second.data, it->second.offset};
                order_.push_back(lower(path));
                out.push_back(json{{".tag", "success"},
                                   {"name", name},
                                   {"path_lower", lower(path)},
                                   {"path_display", path},
                                   {"size", it->second.offset}});
            }
        }
        reply(res, 200, json{{"entries", out}});
    });

    api("/2/files/get_temporary_link", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string path = lower(parseJson(req.body).value("path", std::string()));
        if (!nodes_.count(path) || nodes_[path].folder) {
            routeError(res, "path/not_found/..");
            return;
        }
        // The link is served by the /tmplink GET route under the lowercased path.
        reply(res, 200, json{{"metadata", {{"path_display", nodes_[path].display}}}, {"link", base() + "/tmplink" + path}});
    });

    api("/2/files/create_folder_v2", [this](const httplib::Request& req, httplib::Response& res) {
        // Each attempt is recorded in the spelling sent, before it is checked. Missing parents are
        // created implicitly, and an existing node in any case gives a conflict.
        const std::string path = parseJson(req.body).value("path", std::string());
        created_.push_back(path);
        if (path.empty() || path[0] != '/' || nodes_.count(lower(path))) {
            routeError(res, "path/conflict/folder/..");
            return;
        }
        ensureParents(path);
        nodes_[lower(path)] = Node{path, true, {}, 0};
        order_.push_back(lower(path));
        reply(res, 200, json{{"metadata", {{"name", path.substr(path.rfind('/') + 1)}, {"path_lower", lower(path)},
                                           {"path_display", path}}}});
    });

    // Binds a free loopback port and listens on thread_, then waits up to 200 × 5 ms, about a
    // second, for is_running. It returns even if the server never starts.
    port_ = s.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// stop ends listen; the join must come before members are destroyed, since handlers use this.
FakeDropbox::~FakeDropbox() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeDropbox::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// API, content and authorize URLs all point at this server, and the token file goes in dir.
sb::DropboxConfig FakeDropbox::config(const fs::path& dir) const {
    sb::DropboxConfig c;
    c.appKey = "testkey";
    c.apiBase = base();
    c.contentBase = base();
    c.authorizeUrl = base() + "/oauth2/authorize";
    c.redirectUri = "db-testkey://2/token";
    c.tokenFile = dir / "dropbox-token";
    return c;
}

// Writes the refresh token this server accepts, so the client starts out linked.
std::shared_ptr<sb::DropboxClient> FakeDropbox::linkedClient(const fs::path& dir) {
    auto c = config(dir);
    fs::create_directories(dir);
    std::ofstream(c.tokenFile) << kRefreshToken << "\n";
    return std::make_shared<sb::DropboxClient>(c);
}

void FakeDropbox::addFolder(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The dummy "/x" makes ensureParents register the path and all its ancestors without adding x.
    ensureParents(path + "/x");
}

void FakeDropbox::addFile(const std::string& path, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    ensureParents(path);
    const fs::path blob = contentPath();
    std::ofstream(blob, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Replacing a file keeps its place in order_ and writes a new blob; the old blob stays in the
    // store.
    if (!nodes_.count(lower(path))) order_.push_back(lower(path));
    nodes_[lower(path)] = Node{path, false, blob, bytes.size()};
}

void FakeDropbox::addLargeFile(const std::string& path, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    ensureParents(path);
    const fs::path blob = contentPath();
    std::ofstream out(blob, std::ios::binary);
    std::vector<char> block(1 << 20);
    // Each byte is i * 7 cut to char, and the pattern repeats every MiB; the last block may be
    // partial. Size 0 gives an empty blob.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (std::uint64_t left = size; left > 0;) {
        const auto n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!nodes_.count(lower(path))) order_.push_back(lower(path));
    nodes_[lower(path)] = Node{path, false, blob, size};
}

bool FakeDropbox::hasFolder(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(lower(path));
    return it != nodes_.end() && it->second.folder;
}

std::optional<fs::path> FakeDropbox::fileOnDisk(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(lower(path));
    if (it == nodes_.end() || it->second.folder) return std::nullopt;
    return it->second.content;
}

// The lock is taken only inside fileOnDisk, so the blob is read without holding it.
std::optional<std::string> FakeDropbox::fileBytes(const std::string& path) const {
    auto p = fileOnDisk(path);
    if (!p) return std::nullopt;
    return readBytes(*p);
}

void FakeDropbox::failListing(const std::string& path) {
    std::lock_guard lock(mutex_);
    failListing_.insert(lower(path));
}

// Matches the last component of the commit path exactly, with case.
void FakeDropbox::rejectUploadNamed(const std::string& name) {
    std::lock_guard lock(mutex_);
    rejectNames_.insert(name);
}

// Only access tokens go; the refresh grant still works.
void FakeDropbox::expireAccessTokens() {
    std::lock_guard lock(mutex_);
    validTokens_.clear();
}

std::vector<std::string> FakeDropbox::routes() const {
    std::lock_guard lock(mutex_);
    return routes_;
}

// Counts exact route strings, including requests that failed auth or injection.
int FakeDropbox::count(const std::string& route) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(routes_.begin(), routes_.end(), route));
}

std::vector<std::string> FakeDropbox::createdFolders() const {
    std::lock_guard lock(mutex_);
    return created_;
}

void FakeDropbox::serveBadDownload(BadDownload how, const httplib::Request& req, httplib::Response& res, const Node& n) {
    const std::uint64_t start = rangeStart(req);
    // half is the midpoint of what remains after the Range start: size 1000 with start 0 gives
    // 500, and start 400 gives 700. A start past the end gives half equal to start.
    const std::uint64_t half = start + (n.size - std::min(start, n.size)) / 2;
    switch (how) {
    case BadDownload::ShortBody:
        // The range is cut from the announced length, so a resumed request gets half the rest.
        serveContent(res, n, std::nullopt, half);
        break;
    case BadDownload::ChunkedShortEnd: {
        // No length is announced; the status is 206 when ranged. Bytes go from start up to half
        // and the stream then ends normally, so the client sees a clean end on a truncated body.
        res.status = start > 0 ? 206 : 200;
        auto in = std::make_shared<std::ifstream>(n.content, std::ios::binary);
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, in, start, half](std::size_t offset, httplib::DataSink& sink) {
                                             const std::uint64_t at = start + offset;
                                             if (at >= half) {
                                                 sink.done();
                                                 return true;
                                             }
                                             std::vector<char> buf(std::min<std::uint64_t>(half - at, 1 << 16));
                                             in->seekg(static_cast<std::streamoff>(at));
                                             in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                             served_ += buf.size();
                                             sink.write(buf.data(), buf.size());
                                             return true;
                                         });
        break;
    }
    // Length and result header are right but one byte in the middle is flipped, so only the hash
    // shows the damage.
    case BadDownload::WrongBytes: serveContent(res, n, std::nullopt, std::nullopt, n.size / 2); break;
    // A 200 HTML page takes the place of the bytes, with no result header.
    case BadDownload::Markup:
        res.status = 200;
        res.set_content("<html><head><title>Sign in</title></head><body>Accept the terms to go online.</body></html>",
                        "text/html; charset=utf-8");
        break;
    // Correct bytes, but no Dropbox-API-Result header.
    case BadDownload::NoResultHeader: serveContent(res, n, std::nullopt); break;
    }
}

// httplib calls the provider with offsets into the announced length, which defaults to the node
// size. Each call sends at most 1 MiB. With dropAfter, returning false once that many bytes are
// out aborts the body: with dropAfter 300 the first call sends at most 300 and the next fails.
void FakeDropbox::serveContent(httplib::Response& res, const Node& n, std::optional<std::uint64_t> dropAfter,
                               std::optional<std::uint64_t> announced, std::optional<std::uint64_t> corruptAt) {
    auto in = std::make_shared<std::ifstream>(n.content, std::ios::binary);
    // Held by shared_ptr so the count carries across calls for this one response.
    auto sentSoFar = std::make_shared<std::uint64_t>(0);
    res.set_content_provider(
        announced.value_or(n.size), "application/octet-stream",
        [this, in, dropAfter, sentSoFar, corruptAt](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (dropAfter && *sentSoFar >= *dropAfter) return false;
            if (dropAfter) length = std::min<std::size_t>(length, *dropAfter - *sentSoFar);
            length = std::min<std::size_t>(length, 1 << 20);
            // rate_ is bytes per second: 40000 gives 2000-byte slices, each after a 50 ms sleep,
            // and never less than 1 byte.
            if (const std::uint64_t rate = rate_.load()) {
                // A twentieth of a second's worth at a time.
                length = std::min<std::size_t>(length, std::max<std::uint64_t>(1, rate / 20));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::vector<char> buf(length);
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
            // got is less than length at the end of the file.
            const auto got = static_cast<std::size_t>(in->gcount());
            // corruptAt is an absolute offset; its byte is XORed only in the slice that holds it.
            if (corruptAt && *corruptAt >= offset && *corruptAt < offset + got) buf[*corruptAt - offset] ^= 0x5a;
            *sentSoFar += got;
            served_ += got;
            sink.write(buf.data(), got);
            return true;
        });
}

// Runs with the mutex held. Takes the front failure queued for the route, so each queued failure
// answers one request. A custom body is sent as is with its content type; otherwise the JSON
// summary depends on whether the status is 429.
bool FakeDropbox::injectedFailure(const std::string& route, httplib::Response& res) {
    auto it = failures_.find(route);
    if (it == failures_.end() || it->second.empty()) return false;
    const Failure f = it->second.front();
    it->second.erase(it->second.begin());
    if (f.retryAfter) res.set_header("Retry-After", *f.retryAfter);
    if (!f.body.empty()) {
        res.status = f.status;
        res.set_content(f.body, f.contentType);
    } else {
        reply(res, f.status, json{{"error_summary", f.status == 429 ? "too_many_requests/" : "internal_error/"}});
    }
    return true;
}

void FakeDropbox::failNext(const std::string& route, int status, int times, std::optional<int> retryAfter,
                           const std::string& body) {
    // Retry-After is sent as seconds in text, and a custom body is always text/plain.
    failNextWith(route, status, times, retryAfter ? std::optional<std::string>(std::to_string(*retryAfter)) : std::nullopt,
                 body, "text/plain");
}

void FakeDropbox::failNextWith(const std::string& route, int status, int times, std::optional<std::string> retryAfter,
                               const std::string& body, const std::string& contentType) {
    std::lock_guard lock(mutex_);
    // times of zero or less queues nothing; new failures go behind those already queued.
    for (int i = 0; i < times; ++i) failures_[route].push_back({status, retryAfter, body, contentType});
}

void FakeDropbox::dropNextDownloadAfter(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    // Only one value is pending, so a later call replaces it; the next download or tmplink fetch
    // takes it.
    dropDownloadAfter_ = bytes;
}

void FakeDropbox::breakNextDownloads(BadDownload how, int times) {
    std::lock_guard lock(mutex_);
    // Each queued entry spoils one download, in the order queued.
    for (int i = 0; i < times; ++i) badDownloads_.push_back(how);
}

void FakeDropbox::loseNextAppendAnswer() {
    std::lock_guard lock(mutex_);
    loseAppendAnswer_ = true;
}

void FakeDropbox::repeatCursorOf(const std::string& folder) {
    std::lock_guard lock(mutex_);
    repeatCursor_.insert(lower(folder));
}

void FakeDropbox::listItselfIn(const std::string& folder) {
    std::lock_guard lock(mutex_);
    listsItself_.insert(lower(folder));
}

void FakeDropbox::setIssuedToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    issuedToken_ = token;
}

std::vector<std::string> FakeDropbox::downloadRanges() const {
    std::lock_guard lock(mutex_);
    return downloadRanges_;
}

std::vector<std::size_t> FakeDropbox::commitSizes() const {
    std::lock_guard lock(mutex_);
    return commitSizes_;
}

std::vector<std::string> FakeDropbox::downloadArgs() const {
    std::lock_guard lock(mutex_);
    return downloadArgs_;
}

std::string FakeDropbox::lastCodeVerifier() const {
    std::lock_guard lock(mutex_);
    return lastVerifier_;
}

bool FakeDropbox::revoked() const {
    std::lock_guard lock(mutex_);
    return revoked_;
}

}  // namespace sbtest
