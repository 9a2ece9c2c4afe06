#include "platform/net/WebServer.h"

#include <httplib.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/ConnectionPool.h"
#include "platform/net/HttpConnection.h"
#include "platform/net/NetworkInterfaces.h"

namespace sb {

namespace {

// Connections waiting to be accepted; the library's own backlog is 5.
constexpr int kListenBacklog = 64;
// A body is read from the connection in pieces of this size.
constexpr std::size_t kBodyPiece = 1 << 20;

// "host:port", "[v6]:port", "[v6]" or "host" -> host, lower-case, without port.
std::string hostPart(const std::string& header) {
    std::string h = header;
    if (!h.empty() && h.front() == '[') {
        auto close = h.find(']');
        if (close == std::string::npos) return {};
        return h.substr(0, close + 1);
    }
    if (auto colon = h.find(':'); colon != std::string::npos) {
        // More than one colon without brackets is a bare IPv6 address: not a valid Host.
        if (h.find(':', colon + 1) != std::string::npos) return {};
        h.resize(colon);
    }
    while (!h.empty() && h.back() == '.') h.pop_back();
    return toLower(h);
}

}  // namespace

// The library's server with connections of our own: limits on the request head,
// timeouts that wake up on stop, TCP_NODELAY and a connection reused only when its
// last body was read to the end.
class WebServer::Engine : public httplib::Server {
public:
    Engine(WebServer& owner, const HttpLimits& limits) : owner_(owner), limits_(limits) {
        const std::size_t threads = limits.maxConnections;
        new_task_queue = [threads] { return new ConnectionPool(threads); };
        set_tcp_nodelay(true);
        set_keep_alive_max_count(limits.keepAliveMaxCount);
        set_keep_alive_timeout(std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(
                                                       limits.keepAliveTimeout).count()));
        // An answer that says "Connection: close" ends the connection.
        set_logger([](const httplib::Request&, const httplib::Response& res) {
            if (auto* c = HttpConnection::current(); c && res.get_header_value("Connection") == "close")
                c->requestClose();
        });
    }

    void raiseBacklog() { ::listen(svr_sock_, kListenBacklog); }

private:
    bool process_and_close_socket(socket_t sock) override {
        // Without it every answer after the first on a connection waits for a delayed ACK.
        int yes = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        HttpConnection connection(sock, limits_, owner_.stopping_);
        HttpConnection::Scope scope(connection);
        bool drain = false;
        auto wait = limits_.headTimeout;
        for (std::size_t served = 0; served < limits_.keepAliveMaxCount && !owner_.isStopping(); ++served) {
            auto head = connection.readHead(wait);
            if (head == HttpConnection::Head::closed) break;
            if (head == HttpConnection::Head::tooLarge) {
                connection.writeAnswer(431, "Request Header Fields Too Large",
                                       R"({"error":"The request's header is too large"})");
                drain = true;
                break;
            }
            if (head == HttpConnection::Head::timedOut) {
                connection.writeAnswer(408, "Request Timeout", R"({"error":"The request did not arrive in time"})");
                break;
            }
            bool closed = false;
            bool last = served + 1 == limits_.keepAliveMaxCount;
            bool ok = process_request(connection, last, closed, nullptr);
            if (!connection.bodyDone()) {
                // What is left of the body cannot be told from the next request.
                drain = true;
                break;
            }
            if (!ok || closed || connection.closeRequested()) break;
            wait = limits_.keepAliveTimeout;
        }
        connection.closeGracefully(drain);
        return true;
    }

    WebServer& owner_;
    const HttpLimits limits_;
};

namespace {

// A request read from memory and its response written to memory.
class MemoryStream : public httplib::Stream {
public:
    MemoryStream(const std::string& in, std::string remote) : in_(in), remote_(std::move(remote)) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        size = std::min(size, in_.size() - pos_);
        std::memcpy(ptr, in_.data() + pos_, size);
        pos_ += size;
        return static_cast<ssize_t>(size);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_;
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 80;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    std::string out;

private:
    const std::string& in_;
    std::string remote_;
    size_t pos_ = 0;
};

// The library's request processing, reachable without a listening socket.
class InProcessServer : public httplib::Server {
public:
    std::string process(const std::string& raw, const std::string& remote) {
        MemoryStream stream(raw, remote);
        bool closed = false;
        process_request(stream, true, closed, [](httplib::Request&) {});
        return std::move(stream.out);
    }
};

}  // namespace

WebServer::WebServer() {
    // The main loop must exist before a serving thread first posts to it.
    RunLoop::main();
}

WebServer::~WebServer() { stopAndWait(); }

std::string WebServer::processRequest(const std::string& raw, const std::string& remoteAddress) {
    if (!inProcess_) {
        auto server = std::make_unique<InProcessServer>();
        installRoutes(*server);
        inProcess_ = std::move(server);
    }
    return static_cast<InProcessServer&>(*inProcess_).process(raw, remoteAddress);
}

void WebServer::setDelegate(std::weak_ptr<WebServerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<WebServerDelegate> WebServer::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void WebServer::setBindAddress(const std::string& address) {
    std::lock_guard lock(mutex_);
    bindAddress_ = address;
}

std::string WebServer::bindAddress() const {
    std::lock_guard lock(mutex_);
    return bindAddress_;
}

void WebServer::setAnnouncementEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    announce_ = enabled;
}

void WebServer::setLimits(const HttpLimits& limits) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
}

HttpLimits WebServer::limits() const {
    std::lock_guard lock(mutex_);
    return limits_;
}

bool WebServer::readBody(const httplib::ContentReader& reader,
                         const std::function<bool(const char*, std::size_t)>& receive) {
    HttpConnection* c = HttpConnection::current();
    if (!c || c->chunked() || c->bodyBytesRead() != 0) return reader(receive);
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kBodyPiece, c->contentLength())));
    while (c->bodyBytesRead() < c->contentLength()) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece.size(), c->contentLength() - c->bodyBytesRead()));
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = c->readSome(piece.data() + got, want - got);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        if (!receive(piece.data(), got)) return false;
    }
    return true;
}

bool WebServer::start(int port, const std::string& networkName) {
    if (running_.load()) {
        logLine("The web server already runs.");
        return false;
    }
    // The previous run's threads end quickly once stopped; wait for them before reusing state.
    waitUntilStopped();

    auto server = std::make_unique<Engine>(*this, limits());
    // Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would let a second
    // server share a port that is in use instead of falling back to another.
    server->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    installRoutes(*server);

    const std::string address = bindAddress();
    int bound = -1;
    errno = 0;
    if (port == 0) {
        bound = server->bind_to_any_port(address);
    } else if (server->bind_to_port(address, port)) {
        bound = port;
    }
    if (bound <= 0) {
        int err = errno;
        logf("Could not start the web server on port %d: %s", port,
             err ? std::strerror(err) : "the address cannot be bound");
        return false;
    }

    server->raiseBacklog();
    Engine* raw = server.get();
    {
        std::lock_guard lock(mutex_);
        server_ = std::move(server);
        announcedHost_.clear();
    }
    stopping_ = false;
    port_ = bound;
    running_ = true;
    // The thread never holds a strong reference: the last one dropped there would
    // make the destructor join its own thread.
    listenThread_ = std::thread([this, raw] {
        raw->listen_after_bind();
        running_ = false;
        post(&WebServerDelegate::webServerDidStop);
    });
    // stop() only takes effect once the server loop runs.
    for (int i = 0; i < 5000 && !raw->is_running() && running_.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    logf("Web server started on port %d", bound);
    post(&WebServerDelegate::webServerDidStart);

    bool announce;
    {
        std::lock_guard lock(mutex_);
        announce = announce_;
    }
    if (announce) {
        announcer_.start(networkName, kServiceType, static_cast<std::uint16_t>(bound),
                         // The announcer's thread ends in stop(), before this object goes.
                         [this](const std::string& host) {
                             {
                                 std::lock_guard lock(mutex_);
                                 announcedHost_ = host;
                             }
                             post(&WebServerDelegate::webServerDidCompleteAnnouncement);
                         });
    }
    return true;
}

void WebServer::stop() {
    bool wasRunning = running_.exchange(false);
    stopping_ = true;
    // Not under mutex_: the announcer's thread may be waiting for it.
    announcer_.stop();
    std::lock_guard lock(mutex_);
    announcedHost_.clear();
    if (server_) server_->stop();
    if (wasRunning) logLine("Web server stopped");
}

void WebServer::waitUntilStopped() {
    if (listenThread_.joinable()) listenThread_.join();
    std::lock_guard lock(mutex_);
    server_.reset();
}

void WebServer::stopAndWait() {
    stop();
    waitUntilStopped();
}

std::string WebServer::urlFor(const std::string& host, int port) {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "http://" + h + (port == 80 ? "" : ":" + std::to_string(port)) + "/";
}

std::optional<std::string> WebServer::serverURL() const {
    if (!running_.load()) return std::nullopt;
    std::string address = bindAddress();
    if (address == "0.0.0.0" || address == "::" || address.empty()) {
        auto primary = NetworkInterfaces::primaryIPv4Address();
        if (!primary) return std::nullopt;
        address = *primary;
    }
    return urlFor(address, port_.load());
}

std::optional<std::string> WebServer::announcedServerURL() const {
    if (!running_.load()) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (announcedHost_.empty()) return std::nullopt;
    return urlFor(announcedHost_, port_.load());
}

bool WebServer::isHostOfThisMachine(const std::string& hostHeader) const {
    std::string host = hostPart(hostHeader);
    if (host.empty()) return false;
    if (host == "localhost") return true;
    if (NetworkInterfaces::isLocalAddress(host)) return true;
    std::string name = toLower(NetworkInterfaces::hostName());
    if (!name.empty() && (host == name || host == name + ".local")) return true;
    std::lock_guard lock(mutex_);
    std::string announced = toLower(announcedHost_);
    while (!announced.empty() && announced.back() == '.') announced.pop_back();
    return !announced.empty() && host == announced;
}

void WebServer::post(void (WebServerDelegate::*callback)(WebServer&)) {
    std::weak_ptr<WebServer> weak = weak_from_this();
    if (weak.expired()) return;
    RunLoop::main().post([weak, callback] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) (d.get()->*callback)(*self);
    });
}

}  // namespace sb
