/*
 * Starts the application and hands it files from outside: a path given to a second start, and a
 * web address served by a local httplib server. The first test checks that a name clash gets a
 * numbered name and that the source stays where it was. The second holds the server at the file's
 * midpoint to time the window's answers. It then checks every byte of the stored file, the
 * process's peak memory read from /proc, and that tmp is left empty.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/AppProcess.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;

// `sonabinder /path/to/song.wav` while the application runs: the second process hands
// the path to the running one, which takes the file into the library root.
TEST(HandOver, PathGivenToASecondStartArrivesInTheRunningLibrary) {
    sbtest::AppProcess app;
    ASSERT_TRUE(app.isReady()) << app.output();
    sbtest::TempDir outside;
    const fs::path song = outside.path() / "song.wav";
    std::ofstream(song) << "RIFF";
    const fs::path root = app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage";
    // An existing song.wav makes the handed-over copy arrive as song(1).wav.
    std::ofstream(root / "song.wav") << "already here";

    // The second start must exit 0 after handing over; the file arrives later, so the loop waits
    // up to 20 seconds for it.
    auto second = sbtest::AppProcess::runToExit({song.string()}, app.environment());
    EXPECT_EQ(second.exitCode, 0) << second.output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(root / "song(1).wav") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(root / "song(1).wav")) << app.output();
    // The source file stays where it was.
    EXPECT_TRUE(fs::exists(song));
    EXPECT_EQ(app.quit(), 0);
}

// One 64 KiB block of the large file; each block differs, so a lost or doubled block shows.
constexpr std::size_t kBlock = 64 * 1024;
void fillBlock(std::size_t index, std::string& out) {
    out.resize(kBlock);
    // Seeding from the index gives each block its own bytes; the +1 keeps block 0's seed nonzero,
    // since a xorshift step leaves zero at zero. Each of the 8192 steps writes 8 bytes.
    std::uint64_t x = index * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < kBlock; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, 8);
    }
}

// Peak and current resident memory of a process, in kB.
std::pair<long, long> residentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    long peak = -1, now = -1;
    for (std::string line; std::getline(in, line);) {
        // Status lines read like "VmHWM:    1234 kB"; stol skips the spaces after the
        // six-character label and stops at the unit. Either value stays -1 when its line is
        // missing.
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
        if (line.rfind("VmRSS:", 0) == 0) now = std::stol(line.substr(6));
    }
    return {peak, now};
}

// A web address of a 200 MB file handed to the running application: it streams into the
// library while the window keeps answering, without the memory growing with the file.
TEST(HandOver, LargeWebFileStreamsIntoTheLibraryWhileTheWindowAnswers) {
    constexpr std::size_t kSize = 200'000'000;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> gateOpen{false};
    std::atomic<bool> atGate{false};

    httplib::Server server;
    server.Get("/big.wav", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kSize, "audio/wav", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            // Once the stream reaches the midpoint, 100,000,000 bytes, the provider sets atGate
            // and blocks until the gate opens; if 60 seconds pass without that, returning false
            // ends the response.
            if (offset >= kSize / 2 && !gateOpen) {
                atGate = true;
                std::unique_lock lock(m);
                if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return gateOpen.load(); })) return false;
            }
            std::string block;
            fillBlock(offset / kBlock, block);
            // One block is written per call, so offsets advance in whole blocks; the last block is
            // cut to what is left, 200,000,000 − 3051 × 65536 = 49,664 bytes.
            return sink.write(block.data(), std::min(kBlock, kSize - offset));
        });
    });
    // Binds to loopback on a free port the library picks; listening then runs on its own thread.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    auto openGate = [&] {
        std::lock_guard lock(m);
        gateOpen = true;
        cv.notify_all();
    };
    // Runs on every exit, including early ASSERT returns; opening the gate first lets a provider
    // waiting at it return, so stop and join can finish.
    struct Stop {
        std::function<void()> fn;
        ~Stop() { fn(); }
    } stop{[&] {
        openGate();
        server.stop();
        serving.join();
    }};

    sbtest::AppProcess app;
    ASSERT_TRUE(app.isReady()) << app.output();
    // The baseline peak is taken before the download so that only what the download adds is
    // measured.
    const long startPeak = residentKb(app.pid()).first;
    ASSERT_GT(startPeak, 0);

    auto opened = app.send("open-url http://127.0.0.1:" + std::to_string(port) + "/big.wav");
    ASSERT_TRUE(opened["ok"].get<bool>()) << opened.dump();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!atGate && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(atGate) << app.output();

    // Half-way: the window answers at once and shows the download's size and name.
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // Each tree request is given 5 as its limit and must come back in under two seconds while
        // the download is held.
        auto tree = app.send("tree", 5);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_TRUE(tree["ok"].get<bool>()) << tree.dump();
        EXPECT_LT(seconds, 2.0);
        if (i == 0) {
            // 200,000,000 bytes / 1,048,576 = 190.73 MiB; the newline appears escaped as \n in the
            // JSON dump.
            EXPECT_NE(tree.dump().find("190.73 MiB\\nbig.wav"), std::string::npos) << tree.dump();
        }
    }
    openGate();

    const fs::path file = app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage" / "big.wav";
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(file)) << app.output();
    // The size is checked as soon as the file exists, so the file must be whole when it first
    // shows in the library.
    ASSERT_EQ(fs::file_size(file), kSize);
    std::ifstream in(file, std::ios::binary);
    std::string expected, got(kBlock, '\0');
    for (std::size_t index = 0; index * kBlock < kSize; ++index) {
        const std::size_t n = std::min(kBlock, kSize - index * kBlock);
        in.read(got.data(), static_cast<std::streamsize>(n));
        fillBlock(index, expected);
        // Each block is regenerated from its index, so a lost, doubled or reordered block fails
        // and names its number.
        ASSERT_EQ(got.compare(0, n, expected, 0, n), 0) << "block " << index;
    }
    const long grown = residentKb(app.pid()).first - startPeak;
    // 64 × 1024 kB = 64 MiB, about a third of the file's size, caps the growth in peak memory.
    EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " kB";
    EXPECT_TRUE(fs::is_empty(app.homeDir() / "tmp")) << "no temporary left";
    EXPECT_EQ(app.quit(), 0);
}

}  // namespace
