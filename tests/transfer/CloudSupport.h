#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/net/DropboxClient.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/Driver.h"
#include "support/FakeDropbox.h"
#include "support/TempSandbox.h"

namespace cloudtest {

// A fake cloud service with the application's client linked to it for one test.
struct LinkedCloud {
    LinkedCloud() { sb::DropboxClient::setShared(server.linkedClient(sandbox.path() / "cloud")); }
    ~LinkedCloud() {
        for (auto& a : sb::Application::shared().visibleAlerts()) a->closeChoosing(std::nullopt, false);
        sb::testing::finishAnimations();
        sb::DropboxClient::setShared(nullptr);
        sb::RunLoop::main().discardPending();
    }
    // The shared client retries after short waits: at most `maxWait` seconds.
    void retryQuickly(double maxWait) {
        auto cfg = server.config(sandbox.path() / "cloud");
        cfg.retryBase = 0.01;
        cfg.maxRetryWait = maxWait;
        sb::DropboxClient::setShared(std::make_shared<sb::DropboxClient>(cfg));
    }
    // Whether no request to the routes reaches the server within the next `seconds`
    // (counted from a moment after the call, so an answer already on its way is not counted).
    bool sendsNothingMore(const std::vector<std::string>& routes, double seconds) {
        sb::RunLoop::main().runUntil([] { return false; }, 0.2);
        std::vector<int> before;
        for (const auto& r : routes) before.push_back(server.count(r));
        sb::RunLoop::main().runUntil([] { return false; }, seconds);
        for (std::size_t i = 0; i < routes.size(); ++i)
            if (server.count(routes[i]) != before[i]) return false;
        return true;
    }

    sbtest::TempSandbox sandbox;
    sbtest::FakeDropbox server;
};

// Runs the main loop (its clock stays) until the condition holds, at most 20 s.
inline bool settle(const std::function<bool()>& pred) {
    const bool ok = sb::RunLoop::main().runUntil(pred, 20);
    sb::testing::runUntilIdle();
    return ok;
}

// Title and message of the front-most alert; empty when none shows.
inline std::pair<std::string, std::string> frontAlert() {
    auto a = sb::testing::alerts();
    if (a.empty()) return {};
    return {a[0].value("title", std::string()), a[0].value("message", std::string())};
}

}  // namespace cloudtest
