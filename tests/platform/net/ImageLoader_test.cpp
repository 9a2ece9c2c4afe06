/*
 * Tests the shared ImageLoader against a local httplib server on a loopback port. SetUp registers
 * two routes and starts the server on its own thread: one serves a changeable body and counts
 * requests, the other serves a body one byte over the loader's cap. The load helper asks the
 * loader for an address and pumps the main RunLoop. It stops when the expected number of files has
 * been handed over or the time runs out, and reads each file's bytes as it arrives. TearDown turns
 * the plain-HTTP switch off because the loader is shared by every test.
 */
#include "platform/net/ImageLoader.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "support/TempSandbox.h"

namespace {

class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler runs on the server thread. requests_ is atomic and body_ is read under
        // mutex_ because serve() changes it from the test thread.
        server_.Get("/icon.png", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            std::lock_guard l(mutex_);
            res.set_content(body_, "image/png");
        });
        server_.Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
            // kMaxBytes + 1 bytes is the smallest body past the loader's cap.
            res.set_content(std::string(sb::ImageLoader::kMaxBytes + 1, 'x'), "image/png");
        });
        // Binding before listening yields the port at once, so url() works before the server
        // thread runs.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 × 10 ms = 5 s for listen_after_bind to start on the other thread.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(server_.is_running());
    }
    void TearDown() override {
        // The loader is shared, so the switch is reset here or it would carry into the next test.
        sb::ImageLoader::shared().setAllowsPlainHttpForTesting(false);
        server_.stop();
        thread_.join();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void serve(std::string body) {
        std::lock_guard l(mutex_);
        body_ = std::move(body);
    }
    // The contents handed over for a load, in order, within the time.
    std::vector<std::string> load(const std::string& address, std::size_t expected, double seconds = 10) {
        std::vector<std::string> seen;
        // The callback appends to seen by reference, and the handle stays in this local until the
        // wait below is over.
        auto handle = sb::ImageLoader::shared().load(
            address, [&](const std::filesystem::path& file) { seen.push_back(sbtest::readBytes(file)); });
        // Returns when seen holds expected entries or after seconds, so a shorter list means the
        // time ran out.
        sb::RunLoop::main().runUntil([&] { return seen.size() >= expected; }, seconds);
        return seen;
    }

    sbtest::TempSandbox sandbox_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::string body_ = "first";
};

TEST_F(ImageLoaderTest, HandsOverTheCachedCopyAtOnceThenTheFreshOne) {
    sb::ImageLoader::shared().setAllowsPlainHttpForTesting(true);
    // First load: the cache is empty, so only the fetched "first" is handed over.
    EXPECT_EQ(load(url("/icon.png"), 1), (std::vector<std::string>{"first"}));
    serve("second");
    // Second load: the cached "first" comes at once, then the freshly fetched "second", which
    // makes two server requests in all.
    EXPECT_EQ(load(url("/icon.png"), 2), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(requests_.load(), 2);
}

TEST_F(ImageLoaderTest, RefusesPlainHttpAndOversizedImages) {
    // With the switch off, nothing is handed over in 0.5 s.
    EXPECT_TRUE(load(url("/icon.png"), 1, 0.5).empty());
    EXPECT_EQ(requests_.load(), 0) << "plain http is never fetched without the test switch";
    sb::ImageLoader::shared().setAllowsPlainHttpForTesting(true);
    // An oversized body is handed over to no one, and no cache file is written for its address.
    EXPECT_TRUE(load(url("/huge.png"), 1, 2).empty());
    EXPECT_FALSE(std::filesystem::exists(sb::ImageLoader::shared().cacheFile(url("/huge.png"))));
}

}  // namespace
