/*
 * Tests drive an AutomationServer over its Unix socket. A Client writes newline-ended commands and
 * reads one JSON answer line back, while the test's manual main loop runs the handler. The handler
 * records each line in seen and replies in one of three ways: at once, on a later main-loop pass
 * for "later", or never for "never". The tests check the socket's mode, its removal on stop, the
 * refusal of an overlong line, the failure answer sent for a pending command on stop, and which
 * existing paths start will replace.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/desktop/AutomationServer.h"
#include "platform/desktop/UnixSocket.h"
#include "platform/foundation/RunLoop.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

using sb::desktop::AutomationServer;
using sb::desktop::LineReader;
using sb::desktop::UnixSocket;
using nlohmann::json;

namespace {

// Sends a line and reads the answer line (the main loop runs meanwhile).
struct Client {
    UnixSocket sock;
    LineReader reader;
    // The reader's limit of 1 << 22 bytes (4 MiB) is far above any answer these tests expect.
    explicit Client(const std::filesystem::path& p) : sock(std::move(*UnixSocket::connectTo(p))), reader(sock.fd(), 1 << 22) {}
    std::optional<json> ask(const std::string& line, sbtest::ManualMainLoop* loop) {
        if (!sock.writeAll(line + "\n")) return std::nullopt;
        std::string answer;
        // The command is run by the main loop of this thread, so run it until the answer is there.
        std::optional<json> out;
        // Polling with a zero timeout only checks for readable data and never blocks, so runUntil
        // can keep running main-loop passes between checks.
        auto ready = [&] {
            pollfd p{sock.fd(), POLLIN, 0};
            return poll(&p, 1, 0) > 0;
        };
        // A null loop skips running handlers, for cases where the server answers without calling
        // the handler.
        if (loop) loop->loop().runUntil(ready, 10);
        // Parsing with exceptions off turns malformed JSON into a discarded value instead of
        // throwing, so callers test is_discarded.
        if (reader.next(answer, -1, 10) == LineReader::Outcome::Line) out = json::parse(answer, nullptr, false);
        return out;
    }
};

}  // namespace

class AutomationServerTest : public ::testing::Test {
protected:
    sbtest::ManualMainLoop loop;
    sbtest::TempDir dir;
    std::filesystem::path path = dir.path() / "auto.sock";
    // Lines in the order the handler received them, compared whole by the tests.
    std::vector<std::string> seen;
    // Echoes the line back; "later" answers on the next pass of the main loop.
    AutomationServer::LineHandler echo = [this](const std::string& line, AutomationServer::Reply reply) {
        EXPECT_TRUE(sb::isMainThread());
        seen.push_back(line);
        // The reply is copied into the posted task, so it can be called after the handler returns,
        // on a later pass of the main loop.
        if (line == "later") sb::RunLoop::main().post([reply] { reply({{"ok", true}, {"late", true}}); });
        else if (line != "never") reply({{"ok", true}, {"echo", line}});
    };
};

TEST_F(AutomationServerTest, AnswersEachLineFromTheMainLoopInOrder) {
    auto server = AutomationServer::start(path, echo);
    ASSERT_TRUE(server) << server.error().message;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masking with 0777 keeps only the permission bits; 0600 means only the owner may read and
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Client c(path);
    EXPECT_EQ(c.ask("tree", &loop), (json{{"ok", true}, {"echo", "tree"}}));
    EXPECT_EQ(c.ask("later", &loop), (json{{"ok", true}, {"late", true}}));
    // Texts are passed on as they are; broken UTF-8 cannot break the answer line.
    auto odd = c.ask("type a\xff\xfe b", &loop);
    ASSERT_TRUE(odd && !odd->is_discarded());
    EXPECT_EQ(seen, (std::vector<std::string>{"tree", "later", "type a\xff\xfe b"}));

    (*server)->stop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AutomationServerTest, AnOverlongLineIsRefusedAndTheConnectionClosed) {
    auto server = AutomationServer::start(path, echo);
    ASSERT_TRUE(server);
    Client c(path);
    // kMaxLine + 1 bytes is one byte over the limit; no loop is run because the handler must never
    // see this line.
    auto a = c.ask(std::string(AutomationServer::kMaxLine + 1, 'x'), nullptr);
    ASSERT_TRUE(a);
    EXPECT_EQ((*a)["ok"], false);
    std::string rest;
    // After the refusal, the server closes the connection and no second line arrives.
    EXPECT_NE(c.reader.next(rest, -1, 10), LineReader::Outcome::Line);
    EXPECT_TRUE(seen.empty());
}

TEST_F(AutomationServerTest, StoppingAnswersACommandStillWaiting) {
    auto server = AutomationServer::start(path, echo);
    ASSERT_TRUE(server);
    Client c(path);
    ASSERT_TRUE(c.sock.writeAll("never\n"));
    // Waiting until the handler has seen "never" makes sure the command is pending when stop runs.
    ASSERT_TRUE(loop.loop().runUntil([&] { return !seen.empty(); }, 10));
    (*server)->stop();
    std::string answer;
    ASSERT_EQ(c.reader.next(answer, -1, 10), LineReader::Outcome::Line);
    EXPECT_EQ(json::parse(answer)["ok"], false);
}

TEST_F(AutomationServerTest, ReplacesADeadSocketButNeverALiveOneOrAnotherFile) {
    {
        auto first = AutomationServer::start(path, echo);
        ASSERT_TRUE(first);
        EXPECT_FALSE(AutomationServer::start(path, echo));  // live
    }
    // The listener returned here is a temporary destroyed at the end of the statement, leaving a
    // bound socket file with nobody listening.
    ASSERT_TRUE(UnixSocket::listenAt(path));  // bound and closed: dead
    EXPECT_TRUE(AutomationServer::start(path, echo));

    auto file = dir.path() / "notes.txt";
    std::ofstream(file) << "keep me";
    EXPECT_FALSE(AutomationServer::start(file, echo));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    // The directory plus a 120-character name is longer than a Unix socket address can hold
    // (sun_path is 108 bytes on Linux), so start fails.
    EXPECT_FALSE(AutomationServer::start(dir.path() / std::string(120, 'n'), echo));
}
