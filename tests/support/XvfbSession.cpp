/*
 * Runs a private Xvfb server and helper programs for desktop tests, each as a child process
 * started with posix_spawn. start finds the programs on PATH, launches Xvfb with -displayfd, reads
 * the display number from a pipe and points DISPLAY at it. startWindowManager adds openbox and
 * polls until it is seen as running. runXclip and offerWithXclip drive xclip while the main
 * RunLoop spins, and offerWithXclip keeps its process in helpers_. The destructor stops helpers
 * first, then the window manager, then the server, each with SIGTERM and a blocking wait.
 */
#include "support/XvfbSession.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "support/WindowFrames.h"

// environ hands the test's own environment to every spawned program, including DISPLAY once start
// has set it.
extern char** environ;

namespace sbtest {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // Walks the PATH entries separated by ':'. The <= bound lets a trailing empty entry be tried,
    // and an empty entry leaves just the bare name, resolved against the working directory.
    // Example: PATH "/a:/b" tries /a/Xvfb, then /b/Xvfb, then stops with pos 6 past size 5.
    for (std::size_t pos = 0; pos <= dirs.size();) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(pos, end - pos)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        pos = end + 1;
    }
    return std::nullopt;
}

// Starts a program with stdin and stdout from files or inherited; answers its pid.
pid_t spawn(const std::vector<std::string>& args, const std::string& in = "", const std::string& out = "") {
    // The file actions apply only in the child. An opened descriptor 0 or 1 replaces the inherited
    // one, and an empty name keeps the inherited one.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty()) posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // xclip reports every request it serves; the test's output stays readable without it.
    if (out == "/dev/null") posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be the full path that findProgram found. A
    // failed spawn is reported as pid -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks with no timeout until the child is reaped, so it leaves no zombie behind.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);  // a paused helper ends only once it runs again
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<XvfbSession> XvfbSession::start(std::string& skip, std::string& failure, bool withXclip,
                                                const std::string& screen) {
    auto xvfb = findProgram("Xvfb");
    // When xclip is not wanted, an engaged empty optional keeps the check below from skipping the
    // test.
    auto xclip = withXclip ? findProgram("xclip") : std::optional<std::string>("");
    if (!xvfb || !xclip) {
        skip = withXclip ? "Xvfb and xclip are needed for the desktop clipboard test (scripts/install-deps.sh)"
                         : "Xvfb is needed for this desktop test (scripts/install-deps.sh)";
        return nullptr;
    }
    // After the pipe is made, the read end is marked close-on-exec, so only the write end, whose
    // number goes on Xvfb's command line, reaches the server.
    int fds[2];
    // Xvfb inherits the write end and names its display there once it is ready.
    if (::pipe(fds) != 0) {
        failure = "no pipe for Xvfb";
        return nullptr;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    std::unique_ptr<XvfbSession> s(new XvfbSession());
    s->xclip_ = *xclip;
    // -noreset: the server stays as it is when its last client goes, so a client that
    // connects meanwhile (a window manager starting) is not dropped by a reset.
    s->xvfb_ = spawn({*xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0",
                      screen},
                     "/dev/null");
    ::close(fds[1]);
    // The parent's write end is closed before this read, so the read sees end-of-file if Xvfb
    // exits without writing. Otherwise the display number is read up to the newline: "1\n" gives
    // DISPLAY ":1".
    std::string display;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    // Returning here destroys the session, and its destructor stops an Xvfb that was spawned but
    // never named a display.
    if (s->xvfb_ <= 0 || display.empty()) {
        failure = "Xvfb did not start";
        return nullptr;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    return s;
}

// Helpers go before the window manager and the server, so the clients end before their display
// does.
XvfbSession::~XvfbSession() {
    stopHelpers();
    if (windowManager_ > 0) stop(windowManager_);
    if (xvfb_ > 0) stop(xvfb_);
}

bool XvfbSession::startWindowManager(std::string& skip, std::string& failure) {
    auto openbox = findProgram("openbox");
    if (!openbox) {
        skip = "openbox is needed for this window-manager test (scripts/install-deps.sh)";
        return false;
    }
    // Passing "/dev/null" as output also sends stderr there, by spawn's rule.
    windowManager_ = spawn({*openbox, "--sm-disable"}, "/dev/null", "/dev/null");
    if (windowManager_ <= 0) {
        failure = "openbox did not start";
        return false;
    }
    // Polls every 10 ms for up to 2000 rounds, about 20 s, and each poll opens a fresh display
    // connection. A WNOHANG wait that returns the pid means openbox has exited. The pid is then
    // cleared so the destructor neither signals nor waits on a reaped child.
    for (int i = 0; i < 2000; ++i) {
        if (windowManagerRuns()) return true;
        int status = 0;
        if (::waitpid(windowManager_, &status, WNOHANG) == windowManager_) {
            windowManager_ = -1;
            failure = "openbox ended as it started";
            return false;
        }
        ::usleep(10000);
    }
    failure = "openbox did not come up within 20 s";
    return false;
}

void XvfbSession::stopHelpers() {
    for (pid_t pid : helpers_) stop(pid);
    helpers_.clear();
}

// SIGSTOP cannot be caught or ignored, so a helper stays frozen until stop() follows its SIGTERM
// with SIGCONT.
void XvfbSession::pauseHelpers() {
    for (pid_t pid : helpers_) ::kill(pid, SIGSTOP);
}

int XvfbSession::runXclip(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
    // Every call works on the clipboard selection, and the caller's arguments follow.
    std::vector<std::string> argv{xclip_, "-selection", "clipboard"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = spawn(argv, in, out);
    if (pid <= 0) return -1;
    int status = -1;
    // The main loop keeps running so that the application can answer xclip's requests, and the
    // predicate reaps the child without blocking. After 60 s the child is killed and reaped so it
    // leaves no zombie.
    bool ended = sb::RunLoop::main().runUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // A child ended by a signal also gives -1, the same as a timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XvfbSession::offerWithXclip(const std::string& type, const std::string& file, const std::function<bool()>& offered) {
    // The file is named with -i and also opened as the child's stdin. Output and stderr go to
    // /dev/null.
    pid_t pid = spawn({xclip_, "-quiet", "-selection", "clipboard", "-t", type, "-i", file}, file, "/dev/null");
    if (pid <= 0) return false;
    // The pid is recorded before the wait, so the helper is still stopped later even when
    // `offered` never holds within 30 s.
    helpers_.push_back(pid);
    return sb::RunLoop::main().runUntil(offered, 30);
}

}  // namespace sbtest
