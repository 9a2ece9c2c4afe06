#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

// The desktop's dialog for choosing the user's own files: several files, or one folder.
// Asynchronous: the answer comes later on the main run loop, as the chosen paths or
// nullopt when the user cancelled. The chooser only names what was chosen; it never
// moves, copies or opens anything.
class FileChooser {
public:
    enum class Mode { Files, Folder };
    using Paths = std::vector<std::string>;
    using Completion = std::function<void(std::optional<Paths>)>;

    virtual ~FileChooser() = default;

    // The chooser in use: one that is never available until the desktop host installs another.
    static FileChooser& shared();
    // Answers the one it replaces.
    static std::unique_ptr<FileChooser> setShared(std::unique_ptr<FileChooser> chooser);

    // Whether a dialog can be shown at all (a display, a desktop).
    virtual bool isAvailable() = 0;
    // Opens the dialog. An error when none can be shown (nothing starts and completion
    // is never called); otherwise completion gets the answer once.
    virtual Status choose(Mode mode, const std::string& title, Completion completion) = 0;
};

// The text of the error when no chooser can be shown.
inline constexpr const char* NoFileChooserMessage = "No file chooser is available on this computer.";

// Without a display: every request is refused.
class UnavailableFileChooser : public FileChooser {
public:
    bool isAvailable() override { return false; }
    Status choose(Mode mode, const std::string& title, Completion completion) override;
};

// Screen tests' chooser: records each request, and the test answers the oldest one as
// the user would, by picking paths or cancelling. Answers arrive through the main run
// loop, as the desktop's do.
class ManualFileChooser : public FileChooser {
public:
    struct Request {
        Mode mode;
        std::string title;
    };

    bool isAvailable() override { return available_; }
    Status choose(Mode mode, const std::string& title, Completion completion) override;

    void setAvailable(bool available) { available_ = available; }
    const std::vector<Request>& requests() const { return requests_; }
    // Requests not answered yet.
    size_t pending() const { return pending_.size(); }
    // Answers the oldest open request with these paths; false when none is open.
    bool pick(Paths paths);
    // Answers the oldest open request as cancelled; false when none is open.
    bool cancel();

private:
    bool answer(std::optional<Paths> answer);

    bool available_ = true;
    std::vector<Request> requests_;
    std::deque<Completion> pending_;
};

}  // namespace sb
