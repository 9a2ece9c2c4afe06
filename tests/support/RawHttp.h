#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace sbtest {

// A plain TCP client on 127.0.0.1 for requests no HTTP library would send. Every call
// is bounded in time.
class RawHttp {
public:
    // Connects at once; receiveBuffer > 0 sets SO_RCVBUF before connecting.
    explicit RawHttp(int port, int receiveBuffer = 0);
    ~RawHttp();
    RawHttp(const RawHttp&) = delete;
    RawHttp& operator=(const RawHttp&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Sends every byte; false once the server no longer takes them.
    bool send(std::string_view bytes);
    // Reads one answer (head and Content-Length body); empty when none came in time. An
    // answer that needs a Content-Length and has none, or has two that differ, fails the
    // test.
    std::string readAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the server closes the connection; false when it did not in time.
    // `rest` gets what arrived, closed or not.
    bool waitForClose(std::chrono::milliseconds timeout, std::string* rest = nullptr);
    void close();

    // The status code of an answer, 0 when there is none.
    static int status(const std::string& answer);
    // The body of an answer.
    static std::string body(const std::string& answer);

private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace sbtest
