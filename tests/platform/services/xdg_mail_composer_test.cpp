/*
 * Tests XdgMailComposer against a fake xdg-email script that is first and alone on PATH, writes
 * each argument on its own line to argv.txt and exits with a chosen status. The fixture also makes
 * a small attachment file and registers a mailto handler in a ManualAppRegistry that each composer
 * is given. composeAndWait calls compose with a completion and runs the main RunLoop until that
 * completion delivers a Status, and argvLines reads back what the script received. The tests check
 * the arguments passed, how exit statuses become errors, and that refused drafts never start the
 * script.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "platform/services/MailComposer.h"
#include "platform/services/ManualAppRegistry.h"
#include "support/TempSandbox.h"

using namespace sb;
namespace fs = std::filesystem;

namespace {

// PATH holds only a folder with a fake xdg-email that writes its arguments to a
// file and exits with a chosen status; a mail program handles mailto: addresses.
class XdgMailTest : public ::testing::Test {
protected:
    XdgMailTest() {
        // PATH is saved here and restored in the destructor, because setenv changes it for the
        // whole process.
        if (const char* p = std::getenv("PATH")) oldPath_ = p;
        fs::create_directory(bin());
        setenv("PATH", bin().c_str(), 1);
        std::ofstream(attachment()) << "RIFF";
        // Registering mailto marks a mail program as present; without it the composer refuses, as
        // the last test shows.
        registry->addScheme("mailto");
    }
    ~XdgMailTest() override { setenv("PATH", oldPath_.c_str(), 1); }

    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path argvFile() const { return dir_.path() / "argv.txt"; }
    fs::path attachment() const { return dir_.path() / "Take 1.wav"; }

    void installFakeXdgEmail(int exitStatus) {
        fs::path p = bin() / "xdg-email";
        // printf '%s\n' prints one argument per line, so argvLines can compare the exact argument
        // list the composer passed.
        std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << argvFile().string() << "'\nexit "
                         << exitStatus << "\n";
        // The script must be executable for the composer to run it by name through PATH.
        chmod(p.c_str(), 0755);
    }

    // Composes and runs the main loop until the outcome arrives.
    Status composeAndWait(XdgMailComposer& mail, const MailDraft& draft) {
        std::optional<Status> outcome;
        auto st = mail.compose(draft, [&](Status s) { outcome = std::move(s); });
        // A refusal returned straight from compose ends the wait at once; no completion is
        // expected then.
        if (!st) return st;
        // The 20-second deadline keeps a composer that never calls back from hanging the test;
        // that case ends as a "no outcome" error.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!outcome && std::chrono::steady_clock::now() < deadline) RunLoop::main().runOnce(0.05);
        return outcome ? *outcome : makeError("no outcome");
    }

    std::vector<std::string> argvLines() const {
        std::vector<std::string> lines;
        std::ifstream in(argvFile());
        // A missing argv file gives an empty list, because the stream fails to open and getline
        // reads nothing.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::shared_ptr<ManualAppRegistry> registry = std::make_shared<ManualAppRegistry>();

private:
    sbtest::TempDir dir_;
    std::string oldPath_;
};

}  // namespace

TEST_F(XdgMailTest, RunsXdgEmailWithTheAttachmentSubjectAndBody) {
    installFakeXdgEmail(0);
    // Names the program to run; with the fixture's PATH it resolves to the fake in bin().
    XdgMailComposer mail("xdg-email", registry);
    ASSERT_TRUE(mail.canSendMail());

    // Shell characters arrive as they are: no shell runs in between.
    auto st = composeAndWait(mail, {attachment(), "Take 1; $(id)", "Made with `it` & more"});
    ASSERT_TRUE(st.ok()) << st.error().message;
    // Each draft field becomes its own argument, attachment, then subject, then body, so shell
    // characters reach the script unchanged.
    EXPECT_EQ(argvLines(), (std::vector<std::string>{"--attach", attachment().string(), "--subject",
                                                     "Take 1; $(id)", "--body", "Made with `it` & more"}));

    // A draft with only an attachment passes no --subject or --body at all; the script overwrites
    // argv.txt on each run.
    ASSERT_TRUE(composeAndWait(mail, {attachment()}).ok());
    EXPECT_EQ(argvLines(), (std::vector<std::string>{"--attach", attachment().string()}));
}

TEST_F(XdgMailTest, AFailingMailProgramIsReported) {
    struct Case {
        int status;
        std::string text;
    };
    // Exit status 3 becomes MailNotSupportedMessage, while another failing status such as 4 is
    // reported with its number.
    for (const Case& c : {Case{3, MailNotSupportedMessage}, Case{4, "exit status 4"}}) {
        SCOPED_TRACE(c.status);
        installFakeXdgEmail(c.status);
        // A fresh composer per case, with the script rewritten to exit with that case's status.
        XdgMailComposer mail("xdg-email", registry);
        auto st = composeAndWait(mail, {attachment()});
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().message.find(c.text), std::string::npos) << st.error().message;
    }
}

TEST_F(XdgMailTest, NothingRunsWithoutXdgEmailOrWithABadAttachment) {
    // No script is installed yet, so xdg-email cannot be found on PATH and canSendMail is false.
    XdgMailComposer mail("xdg-email", registry);
    EXPECT_FALSE(mail.canSendMail());
    // Called without a completion, compose reports the refusal directly in the Status it returns.
    auto unsupported = mail.compose({attachment()});
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(unsupported.error().message, MailNotSupportedMessage);

    // With the program present, a missing file and a folder named like a wav file are both
    // refused, and each error names the file.
    installFakeXdgEmail(0);
    fs::create_directory(bin() / "folder.wav");
    for (const fs::path& p : {bin() / "gone.wav", bin() / "folder.wav"}) {
        SCOPED_TRACE(p.string());
        auto st = mail.compose({p});
        ASSERT_FALSE(st.ok());
        EXPECT_NE(st.error().message.find(p.filename().string()), std::string::npos);
    }
    // Neither refusal started the script, so it never wrote its argument file.
    EXPECT_FALSE(fs::exists(argvFile()));
}

TEST_F(XdgMailTest, AMailWithoutAttachmentGoesToItsRecipient) {
    installFakeXdgEmail(0);
    XdgMailComposer mail("xdg-email", registry);
    MailDraft draft;
    draft.subject = "Sonabinder";
    draft.recipient = "support@example.org";
    ASSERT_TRUE(composeAndWait(mail, draft).ok());
    // Without an attachment the recipient is passed last as a bare argument, after --subject and
    // its value.
    EXPECT_EQ(argvLines(), (std::vector<std::string>{"--subject", "Sonabinder", "support@example.org"}));
}

TEST_F(XdgMailTest, ARecipientThatIsNoPlainAddressIsRefused) {
    installFakeXdgEmail(0);
    XdgMailComposer mail("xdg-email", registry);
    // An option, a second address, a mailto: URL with fields of its own, no address at all.
    for (const char* to : {"--attach=/etc/passwd@x", "a@x.org b@y.org", "mailto:a@x.org?attach=/etc/passwd",
                           "a@x.org?cc=b@y.org", "nobody"}) {
        SCOPED_TRACE(to);
        MailDraft draft;
        draft.recipient = to;
        // Each refusal comes back from compose itself, and the check after the loop confirms the
        // script never ran for any of them.
        EXPECT_FALSE(mail.compose(draft).ok());
    }
    EXPECT_FALSE(fs::exists(argvFile()));
}

TEST_F(XdgMailTest, WithoutAMailtoHandlerMailIsNotSupportedAndNothingRuns) {
    installFakeXdgEmail(0);
    // A registry with no schemes; the composer consults this same registry on each call, so adding
    // mailto at the end turns canSendMail true.
    auto noHandler = std::make_shared<ManualAppRegistry>();
    XdgMailComposer mail("xdg-email", noHandler);
    EXPECT_FALSE(mail.canSendMail());
    auto st = mail.compose({attachment()});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, MailNotSupportedMessage);
    EXPECT_FALSE(fs::exists(argvFile()));

    noHandler->addScheme("mailto");
    EXPECT_TRUE(mail.canSendMail());
}
