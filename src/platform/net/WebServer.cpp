/*
 * Runs an HTTP server. start binds a non-blocking listening socket, builds an Engine (the library
 * server with the subclass's routes) and an HttpEventLoop, and hands each connection's turn of
 * work to Engine::work on the loop's workers. Settings and the announced host live under mutex_,
 * while running_, stopping_ and port_ are atomics read without it. State changes reach the
 * delegate through post, which hops to the main run loop and finds the server again through a weak
 * reference. processRequest drives the same routes over an in-memory HttpConnection, with no
 * socket or thread.
 */
#include "platform/net/WebServer.h"

#include <httplib.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/net/HttpConnection.h"
#include "platform/net/HttpEventLoop.h"
#include "platform/net/NetworkInterfaces.h"

namespace sb {

namespace {

// "host:port", "[v6]:port", "[v6]" or "host" -> host, lower-case, without port.
std::string hostPart(const std::string& header) {
    std::string h = header;
    // A bracketed IPv6 host is returned with its brackets and as written, without the port:
    // "[::1]:8080" gives "[::1]". An unclosed bracket gives an empty host, which
    // isHostOfThisMachine refuses.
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

// A non-blocking socket listening on address:port (port 0: one the system picks), and
// the port it has; -1 with errno set (0 when the address names nothing) on failure.
int listenOn(const std::string& address, int port, int& bound) {
    // With AI_PASSIVE and a null node (an empty address), getaddrinfo yields wildcard addresses.
    // AF_UNSPEC lets the address decide between IPv4 and IPv6.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0) {
        // Clearing errno lets start report "the address cannot be bound" instead of a stale error.
        errno = 0;
        return -1;
    }
    int fd = -1, err = 0;
    // Tries each resolved address in turn until one both binds and listens. `err` keeps the errno
    // of the last failure for the caller.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // Only SO_REUSEADDR: SO_REUSEPORT would let a second server share a port that is
        // in use instead of falling back to another.
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
        err = errno;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    // With port 0 the system chose the port, so it is read back here and converted from network
    // byte order.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return fd;
}

}  // namespace

// The library's request processing over our connections: a connection's turn on a
// worker runs its request, hands its body on, or makes the next piece of its answer.
class WebServer::Engine : public httplib::Server {
public:
    // The library takes the keep-alive timeout in whole seconds, floored at 1, so 500 ms becomes 1
    // s rather than 0. The post-routing handler hands each finished answer to the connection that
    // is current on this thread.
    explicit Engine(const HttpLimits& limits) {
        set_keep_alive_max_count(limits.keepAliveMaxCount);
        set_keep_alive_timeout(std::max<time_t>(
            1, std::chrono::duration_cast<std::chrono::seconds>(limits.keepAliveTimeout).count()));
        set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
            if (auto* c = HttpConnection::current()) c->answerReady(req, res);
        });
    }

    // Scope makes `c` current for this thread, which is how receiveBody, receivedBody and the
    // post-routing handler find it. Jobs run until next() stops asking for work.
    void work(HttpConnection& c) {
        HttpConnection::Scope scope(c);
        while (c.next() == HttpConnection::Next::work) {
            switch (c.job()) {
            case HttpConnection::Job::request: {
                c.beginRun();
                bool closed = false;
                // The callback lets the connection set up each request before the routes see it.
                // endRun learns whether processing succeeded and whether the connection is to
                // close.
                const bool ok = process_request(c, c.lastRequest(), closed,
                                                [&c](httplib::Request& req) { c.setUpRequest(req); });
                c.endRun(ok, closed);
                c.sendWhatWaits();
                break;
            }
            case HttpConnection::Job::body: c.feedBody(); break;
            case HttpConnection::Job::answer:
                c.fillAnswer();
                return;  // the client takes this piece before the next is made
            }
        }
    }
};

WebServer::WebServer() {
    // The main loop must exist before a serving thread first posts to it.
    RunLoop::main();
}

// Stopping and joining here means no serving thread still runs once the members are destroyed.
WebServer::~WebServer() { stopAndWait(); }

std::string WebServer::processRequest(const std::string& raw, const std::string& remoteAddress) {
    const HttpLimits limits = this->limits();
    // The in-process Engine is built once, so its keep-alive settings keep the limits of the first
    // call; each connection below takes the current limits.
    if (!inProcess_) {
        auto engine = std::make_unique<Engine>(limits);
        installRoutes(*engine);
        inProcess_ = std::move(engine);
    }
    const auto now = HttpConnection::Clock::now();
    HttpConnection c(-1, limits, now, remoteAddress, 50000);
    c.received(raw.data(), raw.size(), now);
    // Marking the input ended means a request whose body is shorter than declared finishes instead
    // of waiting.
    c.inputEnded();
    std::string answer;
    // Output is collected only until the first request is served, so a second request in `raw`
    // goes unanswered. Any other state ends the loop with what has been collected, which is empty
    // if the request could not be read.
    for (;;) {
        switch (c.next()) {
        case HttpConnection::Next::work: inProcess_->work(c); break;
        case HttpConnection::Next::output: {
            const std::string_view out = c.output();
            answer += out;
            c.sent(out.size(), now);
            if (c.requestsServed() > 0) return answer;
            break;
        }
        default: return answer;
        }
    }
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

void WebServer::receiveBody(std::shared_ptr<BodyReceiver> receiver) {
    if (HttpConnection* c = HttpConnection::current()) c->receiveBody(std::move(receiver));
}

std::shared_ptr<BodyReceiver> WebServer::receivedBody() {
    HttpConnection* c = HttpConnection::current();
    return c ? c->receivedBody() : nullptr;
}

bool WebServer::start(int port, const std::string& networkName) {
    if (running_.load()) {
        logLine("The web server already runs.");
        return false;
    }
    // The previous run's threads end quickly once stopped; wait for them before reusing state.
    waitUntilStopped();

    const HttpLimits limits = this->limits();
    int bound = 0;
    // listenOn reports failure as -1, with errno 0 when getaddrinfo failed.
    const int fd = listenOn(bindAddress(), port, bound);
    if (fd < 0) {
        const int err = errno;
        logf("Could not start the web server on port %d: %s", port,
             err ? std::strerror(err) : "the address cannot be bound");
        return false;
    }
    auto engine = std::make_unique<Engine>(limits);
    installRoutes(*engine);
    // The loop's callback holds a raw pointer into the engine; waitUntilStopped destroys the loop
    // before the engine, so the pointer never dangles.
    Engine* routes = engine.get();
    auto loop = std::make_unique<HttpEventLoop>(fd, limits, [routes](HttpConnection& c) { routes->work(c); });
    HttpEventLoop* raw = loop.get();
    {
        // The engine and loop are published together under the mutex. The previous run's announced
        // name is cleared so URLs never show it.
        std::lock_guard lock(mutex_);
        server_ = std::move(engine);
        loop_ = std::move(loop);
        announcedHost_.clear();
    }
    // The flags are set before the thread starts, so isRunning is true when start returns. The
    // thread clears running_ once run() has ended, so isRunning follows the loop's actual end.
    stopping_ = false;
    port_ = bound;
    running_ = true;
    // The thread never holds a strong reference: the last one dropped there would
    // make the destructor join its own thread.
    listenThread_ = std::thread([this, raw] {
        raw->run();
        running_ = false;
        post(&WebServerDelegate::webServerDidStop);
    });
    logf("Web server started on port %d", bound);
    post(&WebServerDelegate::webServerDidStart);

    bool announce;
    {
        std::lock_guard lock(mutex_);
        announce = announce_;
    }
    // The announcer's callback stores the host under the mutex before posting, so
    // announcedServerURL already answers when the delegate is called.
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
    // exchange makes only the call that finds the server running log "stopped", however often stop
    // is called.
    bool wasRunning = running_.exchange(false);
    stopping_ = true;
    // Not under mutex_: the announcer's thread may be waiting for it.
    announcer_.stop();
    std::lock_guard lock(mutex_);
    announcedHost_.clear();
    if (loop_) loop_->stop();
    if (wasRunning) logLine("Web server stopped");
}

void WebServer::waitUntilStopped() {
    // Joins first, then frees the loop before the engine whose work() the loop's callback calls.
    if (listenThread_.joinable()) listenThread_.join();
    std::lock_guard lock(mutex_);
    loop_.reset();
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
    // A wildcard or empty bind address names no single address, so the primary IPv4 address is
    // used instead; without one there is no URL.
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
    // Checks go from cheap to costly, with the announced name last under the mutex. Its trailing
    // dots are stripped to match hostPart's output.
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
    // weak_from_this is expired when the object is not owned by a shared_ptr, and then nothing is
    // posted. Locking again on the main loop skips the callback if the server went away in the
    // meantime. The delegate is looked up at delivery time.
    std::weak_ptr<WebServer> weak = weak_from_this();
    if (weak.expired()) return;
    RunLoop::main().post([weak, callback] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) (d.get()->*callback)(*self);
    });
}

}  // namespace sb
