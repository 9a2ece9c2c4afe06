/*
 * Runs the application binary as a child process and talks to it over a Unix stream socket: one
 * command line out, one newline-ended JSON line back. The constructor makes the home and runtime
 * folders and spawns the child with its output in a log file. It then polls until the socket
 * accepts a connection, the child exits, or time runs out. send keeps unread bytes in buffer_
 * between calls, so answers split across reads or arriving together each come back whole and in
 * order. quit and waitForExit reap the child and clear pid_, which tells the destructor whether a
 * kill is still needed.
 */
#include "support/AppProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace sbtest {

namespace fs = std::filesystem;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

double secondsSince(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// This process's environment without a display, with the entries given on top.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    // A map lets a later entry replace an earlier one of the same name and yields the entries
    // sorted; entries without '=' are dropped.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // With both display variables removed, a child finds a display only when the caller passes one
    // in extra.
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    vars["SDL_AUDIODRIVER"] = "dummy";
    // Only X11, which needs DISPLAY: never a console or an off-screen driver.
    vars["SDL_VIDEODRIVER"] = "x11";
    // Extra entries are applied last, so a caller's value wins over the inherited one.
    for (const auto& entry : extra) {
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& cwd,
            const fs::path& outputFile) {
    // argv[0] is the binary path, which posix_spawn also runs. The strings stay in argvStore so
    // the char pointers remain valid through the spawn.
    std::vector<std::string> argvStore{SB_APP_BINARY};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A copy, because data() on the const strings gives const char* while envp needs char*.
    std::vector<std::string> envStore = env;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, and stdout appends to the log, created owner-only. stderr is
    // duplicated onto stdout, so both streams interleave in one file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // An empty cwd leaves the child in this process's working folder.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports errors through rc, and any failure becomes -1.
    return rc == 0 ? pid : -1;
}

// Waits for the child; kills it after the time-out. Answers its exit code, or -1.
int reap(pid_t pid, double timeoutSeconds) {
    auto start = SteadyClock::now();
    for (;;) {
        int status = 0;
        // WNOHANG lets the loop check the time-out between polls taken every 10 ms.
        pid_t r = waitpid(pid, &status, WNOHANG);
        // A child ended by a signal also gives -1, the same as a time-out.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (secondsSince(start) > timeoutSeconds) {
            kill(pid, SIGKILL);
            // The blocking wait after SIGKILL reaps the killed child.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int connectTo(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most size minus one bytes leaves the last byte of the zeroed struct as the
    // terminator; a longer path is cut short.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // SOCK_CLOEXEC keeps this socket from being inherited by children spawned later.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AppProcess::AppProcess(std::vector<std::string> extraArgs, bool headless, double startTimeout,
                       const std::vector<std::string>& env) {
    fs::create_directories(homeDir());
    fs::create_directory(runtimeDir());
    // The runtime folder is set to owner-only permissions.
    fs::permissions(runtimeDir(), fs::perms::owner_all);
    std::vector<std::string> args{"--automation", socketPath().string()};
    // --headless goes first, ahead of --automation and its socket path.
    if (headless) args.insert(args.begin(), "--headless");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The sandbox entries come before the caller's env and childEnvironment applies them in order,
    // so a caller entry of the same name overrides.
    std::vector<std::string> vars = environment();
    vars.insert(vars.end(), env.begin(), env.end());
    pid_ = spawn(args, childEnvironment(vars), folder(), folder() / "output.log");
    if (pid_ < 0) return;
    auto start = SteadyClock::now();
    while (secondsSince(start) < startTimeout) {
        // The socket file can exist before the child accepts connections, so connect is retried
        // each round until it succeeds.
        if (fs::exists(socketPath()) && (connected_ = connectTo(socketPath())) >= 0) return;
        int status = 0;
        // A child that exits early keeps its exit code and clears pid_, so isReady stays false and
        // quit returns that code.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

AppProcess::~AppProcess() {
    // quit clears pid_ only after an ok answer and a reap, so the kill below runs only when quit
    // failed or there was no connection.
    if (pid_ > 0 && connected_ >= 0) quit(10);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(pid_, 10);
    }
    if (connected_ >= 0) close(connected_);
}

std::vector<std::string> AppProcess::environment() const {
    // The shared clip store lies in the data folder: a private one keeps it out of the user's home.
    return {"SONABINDER_HOME=" + homeDir().string(), "SONABINDER_RUNTIME_DIR=" + runtimeDir().string(),
            "XDG_DATA_HOME=" + (homeDir() / "xdg-data").string()};
}

std::string AppProcess::output() const { return readFile(folder() / "output.log"); }

json AppProcess::send(const std::string& command, double timeoutSeconds) {
    auto failure = [](const std::string& e) { return json{{"ok", false}, {"error", e}}; };
    if (connected_ < 0) return failure("not connected");
    std::string line = command + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a short write
    // counts as failure.
    if (::send(connected_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
        return failure("could not send");
    auto start = SteadyClock::now();
    for (;;) {
        // An answer already buffered by an earlier read is returned before waiting on the socket
        // again.
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string answer = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            // The parse does not throw; a line that is not JSON becomes a failure object carrying
            // the raw line.
            json j = json::parse(answer, nullptr, false);
            return j.is_discarded() ? failure("not JSON: " + answer) : j;
        }
        double left = timeoutSeconds - secondsSince(start);
        if (left <= 0) return failure("no answer in time");
        pollfd p{connected_, POLLIN, 0};
        // The extra millisecond keeps a remainder under one millisecond from becoming a
        // zero-timeout poll. A poll time-out or error loops back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        char chunk[65536];
        ssize_t n = recv(connected_, chunk, sizeof chunk, 0);
        // Zero bytes means the peer closed the connection.
        if (n <= 0) return failure("connection closed");
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

int AppProcess::quit(double timeoutSeconds) {
    if (pid_ < 0) return exitCode_;
    json answer = send("quit", timeoutSeconds);
    // Without an ok answer, the child is left running and pid_ is kept, so the destructor can
    // still kill it.
    if (!answer.value("ok", false)) return -1;
    return waitForExit(timeoutSeconds);
}

int AppProcess::waitForExit(double timeoutSeconds) {
    if (pid_ < 0) return exitCode_;
    // The code (-1 on time-out or signal) is kept, so later calls return it without reaping again.
    exitCode_ = reap(pid_, timeoutSeconds);
    pid_ = -1;
    return exitCode_;
}

AppProcess::Outcome AppProcess::runToExit(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                          const fs::path& cwd, double timeoutSeconds) {
    // The log goes into its own temporary folder and is read back after the child is reaped.
    TempDir out;
    fs::path log = out.path() / "output.log";
    pid_t pid = spawn(args, childEnvironment(env), cwd, log);
    // A failed spawn returns the default Outcome: exit code -1 and empty output.
    if (pid < 0) return {};
    Outcome o;
    o.exitCode = reap(pid, timeoutSeconds);
    o.output = readFile(log);
    return o;
}

// Walks objects and arrays depth-first. A hidden object cuts off its whole subtree, so text under
// a hidden parent is never found.
bool shows(const nlohmann::json& node, const std::string& text) {
    if (node.is_object()) {
        if (node.value("hidden", false)) return false;
        if (node.value("text", "") == text || node.value("label", "") == text) return true;
    }
    if (node.is_object() || node.is_array())
        for (const auto& child : node)
            if (shows(child, text)) return true;
    return false;
}

}  // namespace sbtest
