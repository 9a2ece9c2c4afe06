#pragma once
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/desktop/SingleInstance.h"
#include "platform/desktop/UnixSocket.h"
#include "platform/foundation/Result.h"

namespace sb::desktop {

// Serves the automation line protocol on a Unix socket (mode 0600, processes of
// the same user only). Each connection has a thread that reads a line, posts it
// to the main loop, waits for the answer and writes it as one JSON line; so the
// commands of one connection run one after another, on the main thread.
class AutomationServer {
public:
    using Reply = std::function<void(nlohmann::json)>;
    using LineHandler = std::function<void(const std::string& line, Reply reply)>;

    static Result<std::unique_ptr<AutomationServer>> start(const std::filesystem::path& socketPath,
                                                           LineHandler handler, MainPoster post = {});
    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    // Answers written so far stay written; commands still waiting for the main
    // loop are answered with an error. Removes the socket file.
    void stop();
    const std::filesystem::path& socketPath() const { return path_; }

    static constexpr size_t kMaxLine = 1024 * 1024;

    struct Shared;

private:
    AutomationServer(std::filesystem::path path, UnixSocket server, LineHandler handler, MainPoster post);
    void acceptLoop();
    void serve(UnixSocket conn);

    struct Connection {
        std::thread thread;
        std::shared_ptr<bool> done;
    };

    std::filesystem::path path_;
    UnixSocket server_;
    LineHandler handler_;
    MainPoster post_;
    std::shared_ptr<Shared> shared_;
    std::thread acceptThread_;
    std::list<Connection> connections_;  // the accept thread's, joined by stop()
    bool stopped_ = false;
};

}  // namespace sb::desktop
