/*
 * Runs the server's network side on one thread. An epoll loop watches the listening socket, an
 * eventfd and every client socket, and passes readiness to each connection's writeSocket and
 * readSocket. After each step, update asks the connection what it waits for next. When that is
 * work, the socket leaves epoll and a pool thread runs `work_`; that thread queues the descriptor
 * in `back_` and writes the eventfd, and takeBack picks it up again on the loop thread. Accepting
 * pauses when the cap is reached or descriptors run out, and resumes as connections end or on a
 * later tick.
 */
#include "platform/net/HttpEventLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/foundation/Log.h"

namespace sb {

namespace {

// Deadlines are looked at this often.
constexpr auto kTick = std::chrono::milliseconds(50);
// Descriptors kept for the rest of the process (files, pipes, the display).
constexpr rlim_t kReservedDescriptors = 256;
// One connection reads at most this much before the others get their turn.
constexpr std::size_t kReadTurn = 1 << 20;
constexpr std::size_t kScratch = 64 * 1024;

// Raises the soft limit on open descriptors when `connections` would not fit under it,
// and answers how many connections do fit.
std::size_t connectionCapacity(std::size_t connections) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
    const rlim_t wanted = static_cast<rlim_t>(connections) + kReservedDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return connections;
    // Example: 1024 connections want 1280 descriptors. With a hard limit of 1024 the soft limit
    // stays 1024, and 1024 - 256 = 768 connections fit. With a soft limit of 400, which is not
    // above twice the reserve, half of it (200) is used.
    const rlim_t usable = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : limit.rlim_cur / 2;
    logf("The web server holds at most %llu connections (open file limit %llu)", static_cast<unsigned long long>(usable),
         static_cast<unsigned long long>(limit.rlim_cur));
    return static_cast<std::size_t>(usable);
}

std::string addressText(const sockaddr_storage& addr, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    return text;
}

}  // namespace

HttpEventLoop::HttpEventLoop(int listenFd, const HttpLimits& limits, Work work)
    : limits_(limits),
      work_(std::move(work)),
      maxConnections_(std::max<std::size_t>(1, connectionCapacity(limits.maxConnections))),
      listen_(listenFd),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      scratch_(kScratch),
      pool_(std::max<std::size_t>(1, limits.workerThreads)) {
    // The eventfd is watched for reading so that stop() and workers handing a connection back can
    // wake epoll_wait.
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    setAccepting(true);
}

HttpEventLoop::~HttpEventLoop() {
    // Workers stop first so that none is still running a connection that clearing the slots
    // destroys.
    pool_.shutdown();
    slots_.clear();
    if (listen_ >= 0) ::close(listen_);
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
}

void HttpEventLoop::stop() {
    stopRequested_ = true;
    // The eventfd write wakes a loop that sleeps in epoll_wait without a timeout.
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void HttpEventLoop::setAccepting(bool on) {
    if (on == accepting_ || listen_ < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_;
    ::epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listen_, &ev);
    accepting_ = on;
}

void HttpEventLoop::run() {
    if (epoll_ < 0 || wake_ < 0) {
        logLine("The web server could not watch its connections.");
        return;
    }
    std::vector<epoll_event> events(256);
    auto lastTick = Clock::now();
    for (;;) {
        if (stopRequested_.load() && !stopped_) {
            // Running transfers are cut short; connections on a worker end when they come back.
            stopped_ = true;
            setAccepting(false);
            ::close(listen_);
            listen_ = -1;
            // Only idle connections are closed here: one on a worker is still in use by its
            // thread, and takeBack closes it when it comes back.
            std::vector<int> idle;
            for (auto& [fd, slot] : slots_)
                if (!slot.onWorker) idle.push_back(fd);
            for (int fd : idle) close(fd);
        }
        if (stopped_ && slots_.empty()) break;
        // Without connections there is no deadline to look at: an idle server sleeps.
        const bool idle = slots_.empty() && (accepting_ || stopped_);
        // When accepting is paused and there are no connections, the tick timeout still applies,
        // so checkDeadlines can resume accepting after the pause.
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                   idle ? -1 : static_cast<int>(kTick.count()));
        // An interrupted wait leaves n at -1, so no event is handled and the loop goes round
        // again.
        if (n < 0 && errno != EINTR) {
            logf("The web server stopped watching its connections: %s", std::strerror(errno));
            break;
        }
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == listen_) acceptAll(now);
            else if (fd == wake_) takeBack(now);
            else serve(fd, events[static_cast<std::size_t>(i)].events, now);
        }
        // Deadlines are checked at most once per tick, however many events arrive in between.
        if (now - lastTick >= kTick) {
            lastTick = now;
            checkDeadlines(now);
        }
    }
    pool_.shutdown();
    // Only after the workers: a turn still running may hand its connection back.
    slots_.clear();
}

void HttpEventLoop::acceptAll(Clock::time_point now) {
    // Accepts until the cap is reached or accept4 fails; each new socket is non-blocking, so its
    // reads and writes never stall the loop.
    while (slots_.size() < maxConnections_) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An aborted or interrupted accept is retried; any other failure, including an empty
            // queue, ends this round.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the queue waits until some connections have ended.
                logf("The web server cannot take more connections: %s", std::strerror(errno));
                // The pause keeps the loop from repeating the same failure at once; close() and
                // checkDeadlines resume accepting only after it has passed.
                acceptPausedUntil_ = now + std::chrono::seconds(1);
                setAccepting(false);
            }
            return;
        }
        // Without it every answer after the first on a connection waits for a delayed ACK.
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        int port = 0;
        std::string ip = addressText(addr, port);
        Slot& slot = slots_[fd];
        slot.connection = std::make_unique<HttpConnection>(fd, limits_, now, std::move(ip), port);
        update(fd, slot, now);
    }
    // Further connections wait in the listen queue until one ends.
    setAccepting(false);
}

void HttpEventLoop::serve(int fd, std::uint32_t events, Clock::time_point now) {
    auto it = slots_.find(fd);
    // Events for a connection that was closed or handed to a worker earlier in the same batch are
    // dropped.
    if (it == slots_.end() || it->second.onWorker) return;
    HttpConnection& c = *it->second.connection;
    bool ok = true;
    // Output goes first, so a hang-up or error is met by writeSocket when output waits; reading
    // happens only while the connection waits for input.
    if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) && c.hasOutput()) ok = c.writeSocket(now);
    if (ok && (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && c.next() == HttpConnection::Next::input)
        ok = c.readSocket(scratch_.data(), scratch_.size(), kReadTurn, now);
    if (!ok) return close(fd);
    update(fd, it->second, now);
}

void HttpEventLoop::update(int fd, Slot& slot, Clock::time_point now) {
    HttpConnection& c = *slot.connection;
    std::uint32_t want = 0;
    switch (c.next()) {
    case HttpConnection::Next::close: return close(fd);
    // The socket leaves epoll while a worker holds the connection. The captured reference stays
    // valid because the loop never closes a slot marked onWorker: serve and checkDeadlines skip
    // it, stop skips it, and takeBack clears the mark first.
    case HttpConnection::Next::work:
        if (slot.events != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        slot.events = 0;
        slot.onWorker = true;
        c.handedToWorker(now);
        // The worker queues the descriptor under the mutex and writes the eventfd; takeBack does
        // the rest on the loop thread.
        pool_.enqueue([this, fd, &c] {
            work_(c);
            {
                std::lock_guard lock(backMutex_);
                back_.push_back(fd);
            }
            const std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        });
        return;
    case HttpConnection::Next::input: want = EPOLLIN; break;
    // Waiting for output with none left gives no events, so the connection is closed below.
    case HttpConnection::Next::output: break;
    }
    if (c.hasOutput()) want |= EPOLLOUT;
    if (want == 0) return close(fd);
    if (want == slot.events) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_, slot.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
    slot.events = want;
}

void HttpEventLoop::close(int fd) {
    auto it = slots_.find(fd);
    if (it == slots_.end()) return;
    if (it->second.events != 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    slots_.erase(it);  // the connection closes its socket
    // Each ended connection makes room, so accepting resumes unless the loop is stopping or still
    // inside a pause after running out of descriptors.
    if (!stopped_ && slots_.size() < maxConnections_ && Clock::now() >= acceptPausedUntil_) setAccepting(true);
}

void HttpEventLoop::takeBack(Clock::time_point now) {
    std::uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
    std::vector<int> back;
    {
        std::lock_guard lock(backMutex_);
        back.swap(back_);
    }
    for (int fd : back) {
        auto it = slots_.find(fd);
        if (it == slots_.end()) continue;
        it->second.onWorker = false;
        it->second.connection->backFromWorker(now);
        if (stopped_) close(fd);
        else update(fd, it->second, now);
    }
}

void HttpEventLoop::checkDeadlines(Clock::time_point now) {
    // Changed connections are gathered first because update may close one and erase it from
    // slots_, which would break the iteration.
    std::vector<int> changed;
    for (auto& [fd, slot] : slots_)
        if (!slot.onWorker && slot.connection->checkDeadlines(now)) changed.push_back(fd);
    for (int fd : changed) {
        auto it = slots_.find(fd);
        if (it != slots_.end()) update(fd, it->second, now);
    }
    // This resumes accepting after a descriptor pause even when no connection has closed to do it.
    if (!accepting_ && !stopped_ && slots_.size() < maxConnections_ && now >= acceptPausedUntil_) setAccepting(true);
}

}  // namespace sb
