#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "platform/net/HttpLimits.h"

namespace sb {

// One accepted client socket as the HTTP library's stream: reads are buffered and
// bounded by the limits' timeouts, the request head is gathered and checked before
// the library parses it, and a body can be read in large pieces past the library.
// Every wait wakes up soon after `stopping` turns true.
class HttpConnection : public httplib::Stream {
public:
    enum class Head {
        ready,     // a complete head is buffered
        closed,    // the client went away, or sent nothing in time
        tooLarge,  // the head is over the size or line limit
        timedOut,  // the head began but did not end in time
    };

    HttpConnection(int fd, const HttpLimits& limits, const std::atomic<bool>& stopping);
    ~HttpConnection() override;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Waits up to `idle` for the next request to begin, then up to the head timeout
    // for the rest of its head.
    Head readHead(std::chrono::milliseconds idle);
    // What the last head said about its body.
    std::uint64_t contentLength() const { return contentLength_; }
    bool chunked() const { return chunked_; }
    // Body bytes of the current request handed out so far.
    std::uint64_t bodyBytesRead() const;
    // Whether the connection can carry another request: the body was read to its end.
    bool bodyDone() const;
    // Asks for the connection to end after the current answer.
    void requestClose() { closeRequested_ = true; }
    bool closeRequested() const { return closeRequested_; }

    // Reads up to `size` bytes: buffered ones first, else straight from the socket.
    // Answers 0 at the end of the stream and -1 on a timeout or error.
    ssize_t readSome(char* out, std::size_t size);
    // Writes a complete answer of its own (for requests the library never sees).
    void writeAnswer(int status, const std::string& reason, const std::string& json);
    // Ends the connection so that the client still reads the answer: the write side
    // is shut first and what the client still sends is read and dropped for a while.
    void closeGracefully(bool drain);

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

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return fd_; }

private:
    using Clock = std::chrono::steady_clock;
    // Waits for the socket to become readable (POLLIN) or writable (POLLOUT) until the
    // deadline, waking up to notice `stopping`.
    bool waitFor(short events, Clock::time_point deadline) const;
    // Reads what the socket has into the buffer; false at the end or on an error.
    bool fill(Clock::time_point deadline);
    std::size_t buffered() const { return end_ - begin_; }
    void scanHead(std::size_t headBytes);

    int fd_;
    const HttpLimits& limits_;
    const std::atomic<bool>& stopping_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    // Bytes handed out since the connection began, and that count where the body began.
    std::uint64_t consumed_ = 0;
    std::uint64_t bodyStart_ = 0;
    std::uint64_t contentLength_ = 0;
    bool chunked_ = false;
    bool closeRequested_ = false;
    bool eof_ = false;
};

}  // namespace sb
