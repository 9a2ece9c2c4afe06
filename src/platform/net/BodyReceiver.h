#pragma once
#include <cstddef>

namespace sb {

// Takes a request body piece by piece as it arrives, on the server's worker threads
// and never while the server waits for the client (WebServer::receiveBody).
class BodyReceiver {
public:
    virtual ~BodyReceiver() = default;
    // The body's next piece; false refuses the rest of it.
    virtual bool receive(const char* data, std::size_t n) = 0;
    // Once the body has ended: whether every byte of it came.
    bool arrivedWhole() const { return whole_; }

private:
    friend class HttpConnection;
    bool whole_ = false;
};

}  // namespace sb
