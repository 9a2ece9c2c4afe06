#pragma once
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

class AppRegistry;

// A mail to compose, with at most one file attached; an empty attachment, subject,
// body or recipient is left out.
struct MailDraft {
    std::filesystem::path attachment;
    std::string subject = {};
    std::string body = {};
    std::string recipient = {};
};

// Hands a mail to the user's mail program.
class MailComposer {
public:
    using Finished = std::function<void(Status)>;
    virtual ~MailComposer() = default;
    // Whether this computer can compose mail at all.
    virtual bool canSendMail() = 0;
    // Starts composing. What is wrong before anything starts (mail not supported, the
    // attachment missing or not a regular file, a recipient that is no plain address)
    // comes back at once and nothing starts;
    // otherwise finished, when given, later gets the outcome on the main run loop.
    virtual Status compose(const MailDraft& draft, Finished finished = {}) = 0;
};

// The text when mail cannot be composed here.
inline constexpr const char* MailNotSupportedMessage = "Mail is not supported on this computer.";

// Ok when the draft can be handed over: its attachment, when it has one, is a regular
// file, and its recipient, when it has one, is a single plain address.
Status checkDraft(const MailDraft& draft);

// xdg-email from PATH, started directly with its arguments (no shell):
// xdg-email [--attach FILE] [--subject S] [--body B] [ADDRESS]. Mail can be sent only
// when xdg-email exists and some application handles mailto: addresses.
class XdgMailComposer : public MailComposer {
public:
    // program: the name looked up on PATH, or a path; registry: where the mailto: handler
    // is looked up (the desktop's own when none is given).
    explicit XdgMailComposer(std::string program = "xdg-email", std::shared_ptr<AppRegistry> registry = nullptr);
    bool canSendMail() override;
    Status compose(const MailDraft& draft, Finished finished = {}) override;

    // The arguments after the program name for a draft.
    static std::vector<std::string> arguments(const MailDraft& draft);

private:
    std::filesystem::path locate() const;
    std::string program_;
    std::shared_ptr<AppRegistry> registry_;
};

// Screen tests' composer: records the drafts, and the test answers each one as
// the user would (sent, or failed) with finish().
class ManualMailComposer : public MailComposer {
public:
    bool canSendMail() override { return supported_; }
    Status compose(const MailDraft& draft, Finished finished = {}) override;

    void setSupported(bool supported) { supported_ = supported; }
    const std::vector<MailDraft>& drafts() const { return drafts_; }
    // Composings not answered yet.
    size_t pending() const { return pending_.size(); }
    // Answers the oldest composing not answered yet; false when there is none.
    bool finish(Status outcome = {});

private:
    bool supported_ = true;
    std::vector<MailDraft> drafts_;
    std::deque<Finished> pending_;
};

}  // namespace sb
