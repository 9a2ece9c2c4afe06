/*
 * Runs the automation socket: start listens on a Unix socket and starts an accept thread, which
 * gives every accepted connection from the same effective user a thread of its own. That thread
 * reads a line, posts it to the main loop through post_, and blocks on the condition variable
 * until the handler's reply fills a shared answer or stop sets stopping. Shared holds the mutex,
 * condition variable, stopping flag and wake pipe. Posted closures keep their own reference to it,
 * so they can still run after the server is gone. stop flags, wakes and joins every thread, then
 * closes and unlinks the socket.
 */
#include "platform/desktop/AutomationServer.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace sb::desktop {

using nlohmann::json;

// State the posted commands share with the server threads; it outlives the
// server when a command is still queued on the main loop.
struct AutomationServer::Shared {
    std::mutex m;
    std::condition_variable cv;
    // Once set, queued commands no longer run and waiting connection threads answer with an error
    // instead.
    bool stopping = false;
    // Its read end is handed to accept and to the line reader, so notify() makes both return.
    WakePipe wake;
};

namespace {

// Indent -1 gives compact JSON without newlines, so the trailing newline is the only one and ends
// the answer.
std::string line(const json& j) {
    // Texts from views may hold broken UTF-8; never let that break the answer.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

Result<std::unique_ptr<AutomationServer>> AutomationServer::start(const std::filesystem::path& socketPath,
                                                                  LineHandler handler, MainPoster post) {
    auto server = UnixSocket::listenAt(socketPath);
    if (!server) return server.error();
    // The default poster only queues on the main RunLoop and wakes nothing else.
    if (!post) post = [](std::function<void()> fn) { RunLoop::main().post(std::move(fn)); };
    std::unique_ptr<AutomationServer> s(
        new AutomationServer(socketPath, std::move(*server), std::move(handler), std::move(post)));
    // The raw pointer is enough: stop, which the destructor calls, joins this thread before the
    // object goes.
    s->acceptThread_ = std::thread([raw = s.get()] { raw->acceptLoop(); });
    return s;
}

AutomationServer::AutomationServer(std::filesystem::path path, UnixSocket server, LineHandler handler,
                                   MainPoster post)
    : path_(std::move(path)),
      server_(std::move(server)),
      handler_(std::move(handler)),
      post_(std::move(post)),
      shared_(std::make_shared<Shared>()) {}

AutomationServer::~AutomationServer() { stop(); }

void AutomationServer::stop() {
    // Makes a second call, such as an explicit stop followed by the destructor, do nothing.
    if (stopped_) return;
    stopped_ = true;
    {
        // Set under the mutex so a waiter cannot check its predicate and then miss the
        // notification.
        std::lock_guard lock(shared_->m);
        shared_->stopping = true;
    }
    shared_->cv.notify_all();
    shared_->wake.notify();
    // The accept thread is joined first; after that nothing else adds to connections_.
    if (acceptThread_.joinable()) acceptThread_.join();
    for (auto& c : connections_) c.thread.join();
    connections_.clear();
    server_.close();
    ::unlink(path_.c_str());
}

void AutomationServer::acceptLoop() {
    for (;;) {
        auto conn = server_.accept(shared_->wake.readFd());
        if (!conn) {
            logLine("Automation socket: " + conn.error().message);
            return;
        }
        // A result without an open socket ends the loop without logging.
        if (!conn->isOpen()) return;
        auto peer = conn->peerUid();
        // A failed uid lookup is refused as well and logged as -1.
        if (!peer || *peer != ::geteuid()) {
            logf("Automation socket: refused a connection from user %d", peer ? static_cast<int>(*peer) : -1);
            continue;
        }
        // Threads of connections that ended are joined as new ones come.
        for (auto it = connections_.begin(); it != connections_.end();) {
            bool done;
            {
                std::lock_guard lock(shared_->m);
                // Read under the mutex because the connection thread writes it under the same
                // mutex.
                done = *it->done;
            }
            if (done) {
                it->thread.join();
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<bool>(false);
        connections_.push_back({std::thread([this, done, c = std::move(*conn)]() mutable {
                                    serve(std::move(c));
                                    // Marks the thread finished, so the next accepted connection
                                    // joins and drops it.
                                    std::lock_guard lock(shared_->m);
                                    *done = true;
                                }),
                                done});
    }
}

void AutomationServer::serve(UnixSocket conn) {
    LineReader reader(conn.fd(), kMaxLine);
    std::string text;
    for (;;) {
        auto outcome = reader.next(text, shared_->wake.readFd());
        // A line over kMaxLine (1 MiB) gets one error answer, then the connection closes.
        if (outcome == LineReader::Outcome::TooLong) {
            [[maybe_unused]] Status st = conn.writeAll(line({{"ok", false}, {"error", "Line too long"}}));
            return;
        }
        // End of input, the wake pipe or a read error close the connection without an answer.
        if (outcome != LineReader::Outcome::Line) return;
        // Empty lines get no answer.
        if (text.empty()) continue;

        // Empty until the reply stores the answer; shared with the reply closure.
        auto answer = std::make_shared<std::optional<std::string>>();
        // The copy keeps Shared alive inside the posted closure even if the server is destroyed
        // first.
        auto shared = shared_;
        post_([handler = handler_, text, answer, shared] {
            {
                std::lock_guard lock(shared->m);
                // The waiting thread has already answered with the quitting error, so the command
                // does not run.
                if (shared->stopping) return;
            }
            handler(text, [answer, shared](json j) {
                std::string out = line(j);
                {
                    std::lock_guard lock(shared->m);
                    *answer = std::move(out);
                }
                shared->cv.notify_all();
            });
        });
        std::string out;
        {
            std::unique_lock lock(shared_->m);
            // If the answer and stopping are both present, the answer is what gets written.
            shared_->cv.wait(lock, [&] { return answer->has_value() || shared_->stopping; });
            out = answer->has_value() ? **answer : line({{"ok", false}, {"error", "The application is quitting"}});
        }
        // A failed write ends the connection.
        if (!conn.writeAll(out)) return;
    }
}

}  // namespace sb::desktop
