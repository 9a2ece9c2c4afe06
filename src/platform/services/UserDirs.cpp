/*
 * Finds the user's folders by running xdg-user-dir as a child process, reading its standard output
 * through a pipe and checking the answer before use. runForOutput spawns, reads and waits;
 * xdgUserDir trims and checks the text; musicFolder falls back to $HOME/Music.
 */
#include "platform/services/UserDirs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace sb {

namespace {

std::filesystem::path home() {
    const char* h = std::getenv("HOME");
    // An unset or empty HOME gives "/".
    return h && *h ? std::filesystem::path(h) : std::filesystem::path("/");
}

// The program's standard output; nullopt when it cannot start or fails.
std::optional<std::string> runForOutput(std::vector<std::string> args) {
    int fds[2];
    // Both pipe ends are close-on-exec; dup2 onto descriptor 1 clears that flag on the copy, so
    // the child keeps only its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Standard input is /dev/null so the child never waits on ours.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (spawned == 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // A folder name is short; anything longer is not an answer.
            if (out.size() < 65536) out.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::filesystem::path> xdgUserDir(const std::string& name) {
    auto out = runForOutput({"xdg-user-dir", name});
    if (!out) return std::nullopt;
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    // More than one line, or a relative path, is not an answer.
    if (out->empty() || out->find('\n') != std::string::npos || (*out)[0] != '/') return std::nullopt;
    std::filesystem::path dir = std::filesystem::path(*out).lexically_normal();
    // "/" is its own parent and is refused; home is normalized too, so "/home/u/" equals
    // "/home/u".
    if (dir == home().lexically_normal() || dir.parent_path() == dir) return std::nullopt;
    return dir;
}

std::filesystem::path musicFolder() {
    if (auto dir = xdgUserDir("MUSIC")) return *dir;
    return home() / "Music";
}

}  // namespace sb
