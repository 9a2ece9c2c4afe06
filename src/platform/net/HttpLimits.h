#pragma once
#include <chrono>
#include <cstddef>

namespace sb {

// What one client may take from the server.
struct HttpLimits {
    // A request's head (request line and header lines) must be complete within this,
    // counted from the accept, or on a kept-alive connection from the end of the last
    // answer. A connection that sent nothing by then is closed without an answer.
    std::chrono::milliseconds headTimeout{10000};
    // While a body arrives or an answer leaves, every stretch of this length must carry
    // at least minBytesPerWindow bytes, or all that is left; slower clients are cut off.
    std::chrono::milliseconds transferWindow{10000};
    std::size_t minBytesPerWindow = 16 * 1024;
    // The next request on a kept-alive connection must begin within this.
    std::chrono::milliseconds keepAliveTimeout{2000};
    std::size_t keepAliveMaxCount = 100;
    // Threads that carry out requests. They never wait for the network, so a few serve
    // any number of connections.
    std::size_t workerThreads = 16;
    // Connections held at once; later ones wait in the listen queue.
    std::size_t maxConnections = 1024;
    // A request head larger than this, or with more header lines, is refused (431).
    std::size_t maxHeadBytes = 32 * 1024;
    std::size_t maxHeaderLines = 100;
    // A body that a handler reads whole (a command) is gathered up to this much before
    // the handler runs again with it.
    std::size_t maxBufferedBody = 128 * 1024;
};

}  // namespace sb
