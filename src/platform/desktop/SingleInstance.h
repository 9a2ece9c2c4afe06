#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/UnixSocket.h"
#include "platform/foundation/Result.h"

namespace sb::desktop {

// Runs work on the main loop (RunLoop::main().post unless the host wakes its own loop too).
using MainPoster = std::function<void(std::function<void()>)>;

// One running application per user. The first process to claim the per-user
// folder becomes the primary instance and listens on a socket there; a later
// process is secondary and hands its URLs (one a line) to the primary. A
// hand-off without URLs just asks the primary to come to the front.
class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    // The per-user folder: "sonabinder" under $SONABINDER_RUNTIME_DIR, else under
    // $XDG_RUNTIME_DIR, else /tmp/sonabinder-<uid>. Created with mode 0700; refused
    // when it is a symbolic link, not a folder or not the user's; tightened to 0700
    // when it is the user's but open to others.
    static Result<std::filesystem::path> runtimeFolder();
    static Status ensurePrivateFolder(const std::filesystem::path& folder);

    // Takes the instance lock in folder: the holder is primary and listens at
    // once (hand-offs wait in the backlog until listen() runs); otherwise secondary.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::filesystem::path& folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    std::filesystem::path socketPath() const { return folder_ / "instance.sock"; }

    // Secondary: sends the URLs and waits for the primary's acknowledgement. The
    // primary may still be starting: connecting is retried until the time-out.
    Status handOff(const std::vector<std::string>& urls, double timeoutSeconds = 5) const;

    // Primary: accepts hand-offs from processes of the same user on a thread; every
    // batch goes to onURLs through post.
    using URLsHandler = std::function<void(std::vector<std::string>)>;
    Status listen(URLsHandler onURLs, MainPoster post = {});
    void stop();

    static constexpr size_t kMaxLine = 64 * 1024;
    static constexpr size_t kMaxURLs = 1000;

private:
    SingleInstance(std::filesystem::path folder, Role role, int lockFd, UnixSocket server)
        : folder_(std::move(folder)), role_(role), lockFd_(lockFd), server_(std::move(server)) {}
    void serve(URLsHandler onURLs, MainPoster post);
    void receive(UnixSocket conn, const URLsHandler& onURLs, const MainPoster& post);

    std::filesystem::path folder_;
    Role role_;
    int lockFd_ = -1;
    UnixSocket server_;
    WakePipe wake_;
    std::thread thread_;
};

}  // namespace sb::desktop
