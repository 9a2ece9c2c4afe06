/*
 * Keeps the process-wide chooser, which starts as one that refuses every request. Also implements
 * that refusing chooser, and the test chooser that queues completions and answers them oldest
 * first through the main run loop.
 */
#include "platform/services/FileChooser.h"

#include "platform/foundation/RunLoop.h"

namespace sb {

namespace {

std::unique_ptr<FileChooser>& sharedChooser() {
    static std::unique_ptr<FileChooser> chooser = std::make_unique<UnavailableFileChooser>();
    return chooser;
}

}  // namespace

FileChooser& FileChooser::shared() { return *sharedChooser(); }

// A null replacement becomes a refusing chooser, so shared() always has one to dereference; the
// swap leaves the previous chooser in the argument, which is returned.
std::unique_ptr<FileChooser> FileChooser::setShared(std::unique_ptr<FileChooser> chooser) {
    if (!chooser) chooser = std::make_unique<UnavailableFileChooser>();
    std::swap(chooser, sharedChooser());
    return chooser;
}

Status UnavailableFileChooser::choose(Mode, const std::string&, Completion) {
    return makeError(NoFileChooserMessage);
}

Status ManualFileChooser::choose(Mode mode, const std::string& title, Completion completion) {
    if (!available_) return makeError(NoFileChooserMessage);
    requests_.push_back({mode, title});
    pending_.push_back(std::move(completion));
    return {};
}

bool ManualFileChooser::pick(Paths paths) { return answer(std::move(paths)); }

bool ManualFileChooser::cancel() { return answer(std::nullopt); }

bool ManualFileChooser::answer(std::optional<Paths> answer) {
    if (pending_.empty()) return false;
    Completion done = std::move(pending_.front());
    pending_.pop_front();
    // The completion is posted, never called here, so pick() and cancel() return before it runs;
    // an empty completion still counts as answered.
    if (done) RunLoop::main().post([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
    return true;
}

}  // namespace sb
