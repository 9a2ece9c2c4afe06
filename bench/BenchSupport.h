/*
 * Starts a program found on PATH with its standard output and error opened on /dev/null, then
 * blocks until it ends; only a normal exit with status 0 counts as success.
 */
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Runs a fixed argument list without a shell, output to /dev/null; false when it fails.
inline bool runQuiet(const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The const_cast only fits posix_spawnp's char* signature; the strings stay owned by args for
    // the whole call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // Passing environ lets the child inherit this process's environment.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    // A death by signal or any non-zero exit status is reported as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
