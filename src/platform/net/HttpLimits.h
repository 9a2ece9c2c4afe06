#pragma once
#include <chrono>
#include <cstddef>

namespace sb {

// What one client may take from the server.
struct HttpLimits {
    // The whole request head (request line and header lines) must arrive within this.
    std::chrono::milliseconds headTimeout{10000};
    // Each piece of a body must arrive within this.
    std::chrono::milliseconds readTimeout{20000};
    // Each piece of an answer must be taken within this.
    std::chrono::milliseconds writeTimeout{30000};
    // An idle kept-alive connection is closed after this.
    std::chrono::milliseconds keepAliveTimeout{2000};
    std::size_t keepAliveMaxCount = 100;
    // Requests served at once; later connections wait for a free thread.
    std::size_t maxConnections = 64;
    // A request head larger than this, or with more header lines, is refused (431).
    std::size_t maxHeadBytes = 32 * 1024;
    std::size_t maxHeaderLines = 100;
};

}  // namespace sb
