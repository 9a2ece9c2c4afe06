#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/net/BodyReceiver.h"
#include "platform/net/HttpLimits.h"
#include "platform/net/ServiceAnnouncer.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace sb {

class HttpEventLoop;
class WebServer;

// The server's state changes, delivered on the main run loop.
class WebServerDelegate {
public:
    virtual ~WebServerDelegate() = default;
    virtual void webServerDidStart(WebServer& server) {}
    // The service is announced on the local network (only with an Avahi daemon).
    virtual void webServerDidCompleteAnnouncement(WebServer& server) {}
    virtual void webServerDidStop(WebServer& server) {}
};

// An HTTP server: binds synchronously, reads and writes every connection on one event
// loop thread (a slow or silent client never holds a thread), runs requests through
// cpp-httplib's routes on a few worker threads, and announces itself on the local
// network as "_http._tcp" when Avahi is there. Create it with std::make_shared (the
// delegate calls find it through a weak reference). Start and stop on the main
// thread; subclasses add the routes.
class WebServer : public std::enable_shared_from_this<WebServer> {
public:
    static constexpr const char* kServiceType = "_http._tcp";

    WebServer();
    // Stops and waits for the serving threads.
    virtual ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    void setDelegate(std::weak_ptr<WebServerDelegate> delegate);
    std::shared_ptr<WebServerDelegate> delegate() const;
    // The address to bind: every IPv4 interface ("0.0.0.0") unless set; tests bind 127.0.0.1.
    void setBindAddress(const std::string& address);
    std::string bindAddress() const;
    // Whether start() announces the service through Avahi (on by default).
    void setAnnouncementEnabled(bool enabled);
    // What one client may take: deadlines, head size, threads. Read at each start.
    void setLimits(const HttpLimits& limits);
    HttpLimits limits() const;

    // Binds the port (0: any free port the system picks) and starts serving. The
    // network name is the announced service name, empty for the host's own name.
    // Answers false, and posts nothing, when the port cannot be bound or the server
    // already runs; otherwise webServerDidStart follows on the main loop.
    bool start(int port, const std::string& networkName);
    // Stops taking connections at once; running transfers are cut short.
    // webServerDidStop follows on the main loop once the last connection has ended.
    void stop();
    bool isRunning() const { return running_.load(); }
    // The bound port while running, else 0.
    int port() const { return running_.load() ? port_.load() : 0; }
    // "http://address[:port]/" by the machine's network address (the bound address
    // when a single one was bound); nullopt when not running or without an address.
    std::optional<std::string> serverURL() const;
    // "http://name.local[:port]/" once the announcement is complete, else nullopt.
    std::optional<std::string> announcedServerURL() const;
    // Blocks until the serving threads of the last run have ended.
    void waitUntilStopped();

    // Whether a request's Host header (with or without port) names this machine: one
    // of its addresses, loopback, "localhost", its host name or its announced name.
    bool isHostOfThisMachine(const std::string& hostHeader) const;

    // Runs one raw HTTP request through the routes on the calling thread, without a
    // socket, as if it came from remoteAddress and the client then stopped sending;
    // answers the raw response (empty when the request could not be read). The routes
    // are installed on first use.
    std::string processRequest(const std::string& raw, const std::string& remoteAddress = "127.0.0.1");

protected:
    // Called once per start, on the calling thread. The routes must leave the library's
    // post-routing handler and logger to the server.
    virtual void installRoutes(httplib::Server& server) = 0;
    // True from stop() until the next start: handlers end long transfers early.
    bool isStopping() const { return stopping_.load(); }
    // From a handler, before it reads any of the body: the body goes to `receiver` piece
    // by piece as it arrives, on worker threads, never waiting for the client. What the
    // handler answers now is dropped; the same handler runs again once the body has
    // ended (or the receiver refused a piece) and answers from receivedBody().
    static void receiveBody(std::shared_ptr<BodyReceiver> receiver);
    // In a handler's run after the body's end: the receiver it gave; else null.
    static std::shared_ptr<BodyReceiver> receivedBody();
    // Subclasses whose routes call their own overrides stop in their destructor, so
    // no serving thread runs while they are torn down.
    void stopAndWait();

private:
    class Engine;
    static std::string urlFor(const std::string& host, int port);
    void post(void (WebServerDelegate::*callback)(WebServer&));

    mutable std::mutex mutex_;
    std::weak_ptr<WebServerDelegate> delegate_;
    std::string bindAddress_ = "0.0.0.0";
    bool announce_ = true;
    std::string announcedHost_;
    HttpLimits limits_;
    std::unique_ptr<Engine> server_;
    std::unique_ptr<HttpEventLoop> loop_;
    std::unique_ptr<Engine> inProcess_;  // processRequest's routes
    std::thread listenThread_;
    ServiceAnnouncer announcer_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> port_{0};
};

}  // namespace sb
