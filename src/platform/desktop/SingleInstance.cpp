/*
 * Keeps one running instance per user: claim takes an exclusive flock on instance.lock in a
 * private runtime folder, and the holder becomes Primary and listens on instance.sock while any
 * other caller becomes Secondary. A Secondary sends URLs with handOff, one per line, closes its
 * writing side and waits for "ok". The Primary's listen starts a thread that accepts connections
 * one at a time, checks the peer's user id, reads lines until end of stream, answers and posts the
 * URLs to the main run loop or the given poster. The destructor stops that thread through wake_,
 * closes and unlinks the socket, and closing the descriptor releases the lock.
 */
#include "platform/desktop/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace sb::desktop {

namespace fs = std::filesystem;

namespace {

// Seconds each line of a hand-off may take before it is dropped.
constexpr double kReceiveTimeout = 5.0;

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

Status SingleInstance::ensurePrivateFolder(const fs::path& folder) {
    // EEXIST is accepted here; the checks below then decide whether the existing path will do.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return makeError("Could not create " + folder.string() + ": " + std::strerror(errno), errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return makeError("Could not inspect " + folder.string() + ": " + std::strerror(errno), errno);
    // lstat, not stat, so a symbolic link at the path is refused rather than followed.
    if (S_ISLNK(st.st_mode)) return makeError(folder.string() + " is a symbolic link", ELOOP);
    if (!S_ISDIR(st.st_mode)) return makeError(folder.string() + " is not a folder", ENOTDIR);
    if (st.st_uid != ::geteuid()) return makeError(folder.string() + " belongs to another user", EPERM);
    // Group or other permission bits are removed: a folder at 0755 is changed to 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return makeError("Could not restrict " + folder.string() + ": " + std::strerror(errno), errno);
    return {};
}

Result<fs::path> SingleInstance::runtimeFolder() {
    fs::path folder;
    std::string base = envOrEmpty("SONABINDER_RUNTIME_DIR");
    if (base.empty()) base = envOrEmpty("XDG_RUNTIME_DIR");
    // A relative base is ignored; without a usable base, effective user 1000 gets
    // /tmp/sonabinder-1000.
    if (!base.empty() && fs::path(base).is_absolute())
        folder = fs::path(base) / "sonabinder";
    else
        folder = fs::path("/tmp") / ("sonabinder-" + std::to_string(::geteuid()));
    if (Status st = ensurePrivateFolder(folder); !st) return st.error();
    return folder;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& folder) {
    fs::path lockPath = folder / "instance.lock";
    // O_NOFOLLOW refuses a symbolic link as the lock file; O_CLOEXEC keeps started programs from
    // inheriting the lock.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return makeError("Could not open " + lockPath.string() + ": " + std::strerror(errno), errno);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        // Only EWOULDBLOCK, another process holding the lock, makes a Secondary with no lock
        // descriptor and no socket; other errors fail.
        if (err != EWOULDBLOCK) return makeError("Could not lock " + lockPath.string() + ": " + std::strerror(err), err);
        return std::unique_ptr<SingleInstance>(new SingleInstance(folder, Role::Secondary, -1, UnixSocket()));
    }
    // The lock holder owns the socket path, so a file found there is left over.
    fs::path sockPath = folder / "instance.sock";
    ::unlink(sockPath.c_str());
    auto server = UnixSocket::listenAt(sockPath);
    // Closing the descriptor releases the lock, so a later claim can still become Primary.
    if (!server) {
        ::close(fd);
        return server.error();
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(folder, Role::Primary, fd, std::move(*server)));
}

SingleInstance::~SingleInstance() {
    // The thread is joined first, so it no longer uses server_ when the socket closes.
    stop();
    if (server_.isOpen()) {
        server_.close();
        ::unlink(socketPath().c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
}

Status SingleInstance::handOff(const std::vector<std::string>& urls, double timeoutSeconds) const {
    std::string message;
    for (const auto& u : urls) {
        // Empty URLs or ones with line breaks would break the line framing; one such URL refuses
        // the whole hand-off before connecting.
        if (u.find_first_of("\r\n") != std::string::npos || u.empty()) return makeError("Not a URL: " + u, EINVAL);
        message += u + "\n";
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    Result<UnixSocket> conn = makeError("No instance answered");
    // Retries every 20 ms until the deadline, since the Primary may not be listening yet.
    while (!(conn = UnixSocket::connectTo(socketPath())) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!conn) return conn.error();
    auto peer = conn->peerUid();
    if (!peer || *peer != ::geteuid()) return makeError("The instance socket belongs to another user", EPERM);
    if (Status st = conn->writeAll(message); !st) return st;
    // Closing the writing side is the end of the message, which the receiver reads as End.
    conn->shutdownWrite();
    LineReader reader(conn->fd(), 64);
    std::string answer;
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    // The answer gets at least half a second even when connecting used up the deadline.
    if (reader.next(answer, -1, std::max(left, 0.5)) != LineReader::Outcome::Line || answer != "ok")
        return makeError("The running instance did not acknowledge the hand-off");
    return {};
}

Status SingleInstance::listen(URLsHandler onURLs, MainPoster post) {
    if (role_ != Role::Primary) return makeError("Only the primary instance listens");
    if (thread_.joinable()) return makeError("Already listening");
    // Without a poster, the handler runs on the main run loop.
    if (!post) post = [](std::function<void()> fn) { RunLoop::main().post(std::move(fn)); };
    // The thread uses this object; stop, also called by the destructor, joins it before the object
    // goes.
    thread_ = std::thread([this, onURLs = std::move(onURLs), post = std::move(post)] { serve(onURLs, post); });
    return {};
}

void SingleInstance::stop() {
    if (!thread_.joinable()) return;
    wake_.notify();
    thread_.join();
}

void SingleInstance::serve(URLsHandler onURLs, MainPoster post) {
    for (;;) {
        // accept also waits on wake_; a closed connection means stop woke it.
        auto conn = server_.accept(wake_.readFd());
        if (!conn) {
            logLine(conn.error().message);
            return;
        }
        if (!conn->isOpen()) return;  // stop()
        receive(std::move(*conn), onURLs, post);
    }
}

// One hand-off at a time: they are short, and a slow peer is cut off by the time-out.
void SingleInstance::receive(UnixSocket conn, const URLsHandler& onURLs, const MainPoster& post) {
    auto peer = conn.peerUid();
    if (!peer || *peer != ::geteuid()) {
        logf("Refused a hand-off from user %d", peer ? static_cast<int>(*peer) : -1);
        return;
    }
    LineReader reader(conn.fd(), kMaxLine);
    std::vector<std::string> urls;
    std::string line;
    for (;;) {
        auto outcome = reader.next(line, wake_.readFd(), kReceiveTimeout);
        if (outcome == LineReader::Outcome::End) break;
        // A time-out, a wake, a line over kMaxLine or more than kMaxURLs lines drops the whole
        // hand-off without an answer.
        if (outcome != LineReader::Outcome::Line || urls.size() >= kMaxURLs) {
            logLine("Dropped an incomplete or oversized hand-off");
            return;
        }
        if (!line.empty()) urls.push_back(line);
    }
    // The answer's outcome is not checked; the URLs are posted either way.
    [[maybe_unused]] Status ack = conn.writeAll("ok\n");
    post([onURLs, urls = std::move(urls)]() mutable { onURLs(std::move(urls)); });
}

}  // namespace sb::desktop
