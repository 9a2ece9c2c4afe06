#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/NetworkInterfaces.h"
#include "platform/net/WebFileManager.h"
#include "support/TempSandbox.h"
#include "support/WebDriveClient.h"

using namespace sb;
namespace fs = std::filesystem;

namespace {

struct RecordingDelegate : WebServerDelegate {
    std::vector<std::string> events;
    void webServerDidStart(WebServer& s) override { events.push_back("start " + std::to_string(s.isRunning())); }
    void webServerDidCompleteAnnouncement(WebServer&) override { events.push_back("announced"); }
    void webServerDidStop(WebServer& s) override { events.push_back("stop " + std::to_string(s.isRunning())); }
};

std::shared_ptr<WebFileManager> makeServer(const sbtest::TempSandbox& sandbox) {
    fs::create_directories(sandbox.path() / "root");
    auto s = std::make_shared<WebFileManager>(sandbox.path() / "root", fs::path(SB_SOURCE_DIR) / "resources/web",
                                              std::vector<fs::path>{}, sandbox.path());
    s->setBindAddress("127.0.0.1");
    s->setAnnouncementEnabled(false);
    return s;
}

}  // namespace

class WebServerTest : public ::testing::Test {
protected:
    void TearDown() override { RunLoop::main().discardPending(); }
    sbtest::TempSandbox sandbox;
};

TEST_F(WebServerTest, StartAndStopReachTheDelegateOnTheMainLoop) {
    auto server = makeServer(sandbox);
    auto delegate = std::make_shared<RecordingDelegate>();
    server->setDelegate(delegate);
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->serverURL(), std::nullopt);

    ASSERT_TRUE(server->start(0, ""));
    EXPECT_TRUE(server->isRunning());
    EXPECT_GT(server->port(), 0);
    EXPECT_EQ(server->serverURL(), "http://127.0.0.1:" + std::to_string(server->port()) + "/");
    EXPECT_EQ(server->announcedServerURL(), std::nullopt);
    EXPECT_TRUE(delegate->events.empty());  // nothing is delivered off the main loop
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !delegate->events.empty(); }, 5));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"start 1"});
    EXPECT_FALSE(server->start(0, ""));  // already running

    int port = server->port();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate->events.size() == 2; }, 10));
    EXPECT_EQ(delegate->events.back(), "stop 0");
    EXPECT_EQ(sbtest::WebDriveClient(port).list("/").status, 0);  // nobody answers any more

    // A stopped server starts again, on the same port too.
    ASSERT_TRUE(server->start(port, ""));
    EXPECT_EQ(sbtest::WebDriveClient(port).list("/").status, 200);
}

TEST_F(WebServerTest, ATakenPortFailsWithoutNotifying) {
    auto first = makeServer(sandbox);
    ASSERT_TRUE(first->start(0, ""));
    auto second = makeServer(sandbox);
    auto delegate = std::make_shared<RecordingDelegate>();
    second->setDelegate(delegate);
    LogCapture log;
    EXPECT_FALSE(second->start(first->port(), ""));
    EXPECT_FALSE(second->isRunning());
    EXPECT_TRUE(log.contains("Could not start the web server on port " + std::to_string(first->port())));
    // An address that is not this machine's cannot be bound either (nothing is sent).
    second->setBindAddress("192.0.2.1");
    EXPECT_FALSE(second->start(0, ""));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(delegate->events.empty());
}

TEST_F(WebServerTest, WithoutAnAnnouncementDaemonTheServerStillRuns) {
    auto server = makeServer(sandbox);
    server->setAnnouncementEnabled(true);
    ASSERT_TRUE(server->start(0, ""));
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(sbtest::WebDriveClient(server->port()).list("/").status, 200);
    server->stop();
    server->waitUntilStopped();
    EXPECT_EQ(server->announcedServerURL(), std::nullopt);
}

TEST_F(WebServerTest, HostNamesOfThisMachine) {
    auto server = makeServer(sandbox);
    std::string host = NetworkInterfaces::hostName();
    struct Case {
        std::string host;
        bool ours;
    };
    std::vector<Case> cases = {
        {"127.0.0.1", true},      {"127.0.0.1:8080", true},  {"localhost:80", true},     {"LOCALHOST", true},
        {"[::1]:8080", true},     {"[::1]", true},           {"evil.example", false},    {"192.0.2.1", false},
        {"", false},              {"127.0.0.1.evil.example", false}, {"localhost.evil.example", false},
        {"::1", false},
    };
    if (!host.empty()) {
        cases.push_back({host, true});
        cases.push_back({host + ".local:8080", true});
        cases.push_back({host + ".evil.example", false});
    }
    for (const auto& a : NetworkInterfaces::addresses())
        if (!a.ipv6) cases.push_back({a.address, true});
    for (const Case& c : cases) EXPECT_EQ(server->isHostOfThisMachine(c.host), c.ours) << c.host;
}
