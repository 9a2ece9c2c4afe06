/*
 * Sends mail drafts to the desktop's mail program through xdg-email, or, in tests, records them.
 * The real composer finds the program on PATH, requires a mailto: handler, validates the draft,
 * builds options with the recipient last and spawns the program. A detached thread then waits for
 * the program and posts the outcome to the main run loop. The manual composer applies the same
 * refusals and queues callbacks that the test answers oldest first.
 */
#include "platform/services/MailComposer.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/services/AppRegistry.h"
#include "platform/services/GioAppRegistry.h"

extern char** environ;

namespace sb {

namespace {

// stat follows symbolic links, so a link to an executable regular file counts.
bool isExecutableFile(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// xdg-email's exit statuses, as a sentence.
Status outcomeOf(int status) {
    // Exit 0 is success; 1, 4 and any other code are reported by number, and death by a signal is
    // an unexpected stop.
    if (WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
            case 0: return {};
            case 3: return makeError(MailNotSupportedMessage);
            case 2: return makeError("The attachment could not be found.");
            case 5: return makeError("The attachment could not be read.");
            default: return makeError("The mail program failed (exit status " +
                                      std::to_string(WEXITSTATUS(status)) + ").");
        }
    }
    return makeError("The mail program stopped unexpectedly.");
}

}  // namespace

Status checkDraft(const MailDraft& draft) {
    if (!draft.attachment.empty())
        if (auto st = checkRegularFile(draft.attachment); !st) return st;
    if (draft.recipient.empty()) return {};
    // One address, never an option or a whole mailto: URL with fields of its own.
    const std::string& to = draft.recipient;
    // A leading '-' would be read as an option, a missing '@' means no address, and a "mailto:"
    // prefix could carry fields of its own. The loop then rejects spaces, control bytes and URL or
    // header separators, so "a@b?cc=c@d" fails. to is non-empty here, so front() is valid.
    bool plain = to.front() != '-' && to.find('@') != std::string::npos && to.rfind("mailto:", 0) != 0;
    for (char c : to) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '?' || c == '&' || c == ',' || c == '"' || c == '<' || c == '>')
            plain = false;
    }
    if (!plain) return makeError("\"" + to + "\" is not a mail address.");
    return {};
}

XdgMailComposer::XdgMailComposer(std::string program, std::shared_ptr<AppRegistry> registry)
    : program_(std::move(program)), registry_(registry ? std::move(registry) : std::make_shared<GioAppRegistry>()) {}

std::filesystem::path XdgMailComposer::locate() const {
    if (program_.empty()) return {};
    // A name with a slash is taken as a path, never searched, and must itself be executable.
    if (program_.find('/') != std::string::npos) return isExecutableFile(program_) ? program_ : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= bound lets an empty last entry be seen: "/usr/bin:" yields "/usr/bin", then "".
    // Relative entries are skipped as well.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty entry means the working folder, which is never searched here.
        if (!dir.empty() && dir[0] == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / program_;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Without a mailto: handler xdg-email only fails after a while; that is no mail support.
bool XdgMailComposer::canSendMail() { return !locate().empty() && registry_->canOpenScheme("mailto"); }

// Options come before the recipient: subject "Hi" and recipient "a@b" give --subject Hi a@b. The
// attachment is made absolute against the working folder, falling back to the given path.
std::vector<std::string> XdgMailComposer::arguments(const MailDraft& draft) {
    std::vector<std::string> args;
    if (!draft.attachment.empty()) {
        std::error_code ec;
        std::filesystem::path file = std::filesystem::absolute(draft.attachment, ec);
        if (ec) file = draft.attachment;
        args.insert(args.end(), {"--attach", file.string()});
    }
    if (!draft.subject.empty()) args.insert(args.end(), {"--subject", draft.subject});
    if (!draft.body.empty()) args.insert(args.end(), {"--body", draft.body});
    if (!draft.recipient.empty()) args.push_back(draft.recipient);
    return args;
}

Status XdgMailComposer::compose(const MailDraft& draft, Finished finished) {
    // These checks run before any process starts, so an error means nothing was launched and
    // finished is never called.
    if (!canSendMail()) return makeError(MailNotSupportedMessage);
    std::filesystem::path program = locate();
    if (auto st = checkDraft(draft); !st) return st;

    std::vector<std::string> args = arguments(draft);
    std::string name = program.string();
    // argv points into name and args, which outlive the posix_spawn call; argv[0] is the full
    // path.
    std::vector<char*> argv{name.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return makeError("The mail program could not be started: " + std::string(std::strerror(rc)) + ".", rc);

    // The mail program may stay until the user is done; a waiter reaps it and
    // reports on the main loop.
    RunLoop* loop = finished ? &RunLoop::main() : nullptr;
    // The thread runs even without a callback, so the child is reaped either way; it captures only
    // pid, the loop pointer and the moved callback, so it may outlive the composer.
    std::thread([pid, loop, finished = std::move(finished)]() mutable {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (loop) loop->post([finished = std::move(finished), status] { finished(outcomeOf(status)); });
    }).detach();
    return {};
}

Status ManualMailComposer::compose(const MailDraft& draft, Finished finished) {
    if (!supported_) return makeError(MailNotSupportedMessage);
    if (auto st = checkDraft(draft); !st) return st;
    drafts_.push_back(draft);
    pending_.push_back(std::move(finished));
    return {};
}

// Calls the oldest callback at once, not through the run loop; an empty callback is dropped but
// still counts as finished.
bool ManualMailComposer::finish(Status outcome) {
    if (pending_.empty()) return false;
    Finished f = std::move(pending_.front());
    pending_.pop_front();
    if (f) f(std::move(outcome));
    return true;
}

}  // namespace sb
