#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempSandbox.h"

namespace sbtest {

// The application binary (SB_APP_BINARY) as a separate process, headless, driven
// through its automation socket. It gets its own temporary folder holding its
// sandbox (SONABINDER_HOME), its runtime folder (SONABINDER_RUNTIME_DIR) and the
// socket, and no display unless one is given.
class AppProcess {
public:
    // Starts `sonabinder --headless --automation <socket> extraArgs...` (without
    // --headless when headless is false: the application then finds no display)
    // and waits for the socket; check isReady(). env entries ("NAME=value", such as a
    // DISPLAY) are added to the process's environment.
    explicit AppProcess(std::vector<std::string> extraArgs = {}, bool headless = true, double startTimeout = 30,
                        const std::vector<std::string>& env = {});
    // Quits the process if it still runs (killing it when it does not end in time) and reaps it.
    ~AppProcess();
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    bool isReady() const { return connected_ >= 0; }
    pid_t pid() const { return pid_; }
    // One command line; the answer parsed, or {"ok":false,"error":...} when the
    // process could not be reached or did not answer in time.
    nlohmann::json send(const std::string& command, double timeoutSeconds = 30);
    // Sends quit and answers the exit code (-1 when the process did not end in time).
    int quit(double timeoutSeconds = 30);
    int waitForExit(double timeoutSeconds);

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path homeDir() const { return folder() / "home"; }
    std::filesystem::path runtimeDir() const { return folder() / "run"; }
    std::filesystem::path socketPath() const { return folder() / "automation.sock"; }
    // Everything the process wrote to stdout and stderr so far.
    std::string output() const;
    // Environment entries that point another process at the same sandbox and runtime folder.
    std::vector<std::string> environment() const;

    struct Outcome {
        int exitCode = -1;  // -1: killed after the time-out
        std::string output;
    };
    // Runs the binary with the arguments to its end, without a display; env entries
    // ("NAME=value") are added to this process's environment, cwd is its working folder.
    static Outcome runToExit(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                             const std::filesystem::path& cwd = {}, double timeoutSeconds = 30);

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int connected_ = -1;
    std::string buffer_;
};

// Whether a shown (not hidden) view of an automation "tree" answer carries the text or
// the accessibility label.
bool shows(const nlohmann::json& node, const std::string& text);

}  // namespace sbtest
