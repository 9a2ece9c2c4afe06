#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "platform/net/BodyFraming.h"
#include "platform/net/BodyReceiver.h"
#include "platform/net/HeadCheck.h"
#include "platform/net/HttpLimits.h"

namespace sb {

// One client connection's HTTP exchange, with no thread and no waiting of its own. The
// event loop hands it what arrives and sends what it has to say; a worker thread does
// what needs no network (Job), running the request through the HTTP library with this
// object as the library's stream. That stream never waits: it reads from what has
// arrived and writes to memory.
//
// A request is read up to the end of its head before any handler runs. A handler that
// reads the body itself gets it from memory: when it asks for bytes that have not come
// yet, its run is dropped, the body is gathered (up to HttpLimits::maxBufferedBody) and
// the request runs again. A handler that hands the body to a BodyReceiver gets it piece
// by piece as it arrives; the request runs once more after the body's end, and the
// handler answers then (WebServer::receivedBody). An answer's content provider is not
// run in one go: its pieces are made as the client takes them.
class HttpConnection : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;
    // What the connection waits for.
    enum class Next {
        input,   // bytes from the client
        work,    // a worker's turn (job())
        output,  // the client to take output()
        close,   // nothing: the socket can go
    };
    enum class Job {
        request,  // run the request through the library
        body,     // hand what came of the body to its receiver
        answer,   // make the next piece of the answer's content
    };

    // fd -1: a connection in memory (WebServer::processRequest).
    HttpConnection(int fd, const HttpLimits& limits, Clock::time_point now, std::string remoteIp, int remotePort);
    ~HttpConnection() override;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    Next next() const;
    Job job() const { return job_; }
    std::size_t requestsServed() const { return served_; }

    // The event loop's side.
    // Reads what the socket has (through `scratch`), up to about `budget` bytes and while
    // the connection waits for input; false when the socket failed.
    bool readSocket(char* scratch, std::size_t size, std::size_t budget, Clock::time_point now);
    // Sends what waits until the socket is full; false when it failed.
    bool writeSocket(Clock::time_point now);
    // The same without a socket (processRequest): what arrived, that nothing more
    // comes, and what was taken of output().
    void received(const char* data, std::size_t n, Clock::time_point now);
    void inputEnded();
    bool hasOutput() const { return outSent_ < out_.size(); }
    std::string_view output() const { return std::string_view(out_).substr(outSent_); }
    void sent(std::size_t n, Clock::time_point now);
    // Applies the limits' deadlines; true when that changed what the connection waits for.
    bool checkDeadlines(Clock::time_point now);
    // Around a worker's turn: time spent there does not count against the client.
    void handedToWorker(Clock::time_point now) { pausedAt_ = now; }
    void backFromWorker(Clock::time_point now);

    // A worker's side, in the request's handlers on this thread.
    // Job::request: around one run of the library's request processing.
    void beginRun();
    // The library's setup hook (before the routing).
    void setUpRequest(httplib::Request& req);
    // The library's post-routing hook: the answer is about to be written.
    void answerReady(const httplib::Request& req, httplib::Response& res);
    void endRun(bool ok, bool closeAsked);
    // Whether the current request is the last this connection serves.
    bool lastRequest() const { return served_ + 1 >= limits_.keepAliveMaxCount; }
    // A handler hands the body to `receiver` (before reading any of it).
    void receiveBody(std::shared_ptr<BodyReceiver> receiver);
    // In the run after the body's end: its receiver; else null.
    std::shared_ptr<BodyReceiver> receivedBody() const { return finalRun_ ? receiver_ : nullptr; }
    // Job::body and Job::answer. They go on while the client keeps up, never waiting.
    void feedBody();
    void fillAnswer();
    // After a run: sends what the socket takes of the answer at once.
    void sendWhatWaits();

    // The connection whose request runs on this thread, if any.
    static HttpConnection* current();
    // Makes a connection current on this thread for the lifetime of the scope.
    class Scope {
    public:
        explicit Scope(HttpConnection& c);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HttpConnection* previous_;
    };

    // The library's stream, for a run.
    bool is_readable() const override;
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return fd_; }

private:
    enum class Phase { head, body, work, answer, drain, closed };
    enum class BodyMode { none, gathered, streamed };

    std::size_t inputRoom() const;
    // The client has nothing more for the moment.
    void inputPaused();
    // Makes the next piece of the answer's content, sending what the socket takes at once
    // and keeping the rest; false when the socket failed.
    bool makeAnswerPiece(std::size_t& sentBytes);
    void beginRequest(Clock::time_point now);
    void scanHead(Clock::time_point now);
    void readFraming(std::size_t headBytes, Clock::time_point now);
    void scanBody();
    void bodyArrived();
    // Answers on its own, for requests the library never sees, and ends the connection.
    void refuse(int status, const char* reason, const char* message, bool drain, Clock::time_point now);
    bool bodyConsumed() const;
    void outputDone(Clock::time_point now);
    void startWindow(Clock::time_point now);
    std::uint64_t windowRemaining() const;
    void dropProvider(bool success);

    int fd_;
    const HttpLimits& limits_;
    std::string remoteIp_;
    int remotePort_;
    Phase phase_ = Phase::head;
    Job job_ = Job::request;
    std::size_t served_ = 0;
    bool inputEnded_ = false;
    std::string in_;  // what arrived and is not used yet: the request's head, then its body
    std::string out_;
    std::size_t outSent_ = 0;

    // The current request.
    Clock::time_point phaseStart_;
    std::size_t headScanned_ = 0, headLines_ = 0, headBytes_ = 0;
    HeadCheck headCheck_;
    std::size_t headChecked_ = 0;  // bytes of in_ the check went over
    BodyFraming bodyStart_ = BodyFraming::ofLength(0);  // the framing as the head gives it
    BodyFraming scan_ = BodyFraming::ofLength(0);       // over what arrived of a gathered body
    BodyFraming decode_ = BodyFraming::ofLength(0);     // over a streamed body, handing out its data
    std::size_t scanned_ = 0;                           // raw body bytes the scan went over
    BodyMode bodyMode_ = BodyMode::none;
    std::shared_ptr<BodyReceiver> receiver_;
    std::string savedHead_;  // a streamed body's head, for the run after the body
    bool continueSent_ = false;
    bool closeAfter_ = false, drainAfter_ = false;
    httplib::ContentProvider provider_;
    httplib::ContentProviderResourceReleaser releaser_;
    std::uint64_t providerAt_ = 0, providerEnd_ = 0;

    // The current run.
    std::size_t pos_ = 0;
    std::size_t keepMark_ = 0;  // output before this stays when the run is dropped
    bool finalRun_ = false, mayStarve_ = false, starved_ = false, expectContinue_ = false;
    bool runCloseAsked_ = false;
    std::shared_ptr<BodyReceiver> runReceiver_;
    httplib::ContentProvider runProvider_;
    httplib::ContentProviderResourceReleaser runReleaser_;
    std::uint64_t runProviderAt_ = 0, runProviderEnd_ = 0;

    // Transfer pace (HttpLimits::transferWindow).
    Clock::time_point windowStart_;
    std::uint64_t windowBytes_ = 0, windowNeed_ = 0;
    std::optional<Clock::time_point> pausedAt_;
    std::size_t drained_ = 0;
};

}  // namespace sb
