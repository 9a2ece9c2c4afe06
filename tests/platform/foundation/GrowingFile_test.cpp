/*
 * Tests GrowingFile. Files can be found by their normalized path only while an owner holds them.
 * waitFor blocks off the main thread until enough bytes arrive or the file stops growing. On the
 * main thread it returns at once. totalSize reports the expected size until the file is complete.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "platform/foundation/GrowingFile.h"
#include "platform/foundation/RunLoop.h"

using sb::GrowingFile;

TEST(GrowingFile, IsFoundUnderItsPathWhileItLives) {
    auto file = GrowingFile::create("/tmp/x/../x/a.wav");
    EXPECT_EQ(GrowingFile::find("/tmp/x/a.wav"), file);
    EXPECT_EQ(GrowingFile::find("/tmp/x/b.wav"), nullptr);
    // Dropping the last owner removes the entry, so the lookup does not keep the file alive.
    file.reset();
    EXPECT_EQ(GrowingFile::find("/tmp/x/a.wav"), nullptr);
}

// A wait for bytes on another thread ends with the bytes, with the end of the file, or with a close.
TEST(GrowingFile, AWaitEndsWhenTheBytesComeOrTheFileStopsGrowing) {
    (void)sb::RunLoop::main();
    struct Case {
        const char* name;
        std::function<void(GrowingFile&)> act;
        std::uint64_t size;
        GrowingFile::State state;
    };
    const Case cases[] = {
        {"bytes", [](GrowingFile& f) { f.grew(100); }, 100, GrowingFile::State::Growing},
        {"complete", [](GrowingFile& f) { f.finish(true); }, 10, GrowingFile::State::Complete},
        {"failed", [](GrowingFile& f) { f.finish(false); }, 10, GrowingFile::State::Failed},
        {"closed", [](GrowingFile& f) { f.close(); }, 10, GrowingFile::State::Closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = GrowingFile::create("/tmp/growing.wav");
        file->grew(10);
        // Waits on another thread for 50 bytes while only 10 exist.
        auto waiting = std::async(std::launch::async, [&] { return file->waitFor(50); });
        // A 100 ms timeout shows the wait is still blocked before the action runs.
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        c.act(*file);
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(2)), std::future_status::ready);
        const auto e = waiting.get();
        // grew(100) meets the 50-byte wait with size 100 while still Growing; finishing or closing
        // ends the wait at size 10 with that state.
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(e.state, c.state);
    }
}

TEST(GrowingFile, TheMainThreadNeverWaits) {
    (void)sb::RunLoop::main();
    auto file = GrowingFile::create("/tmp/growing.wav");
    file->grew(10);
    // On the test thread, where RunLoop::main() was touched, waitFor returns the current 10 bytes
    // instead of blocking for 50.
    const auto e = file->waitFor(50);
    EXPECT_EQ(e.size, 10u);
    EXPECT_EQ(e.state, GrowingFile::State::Growing);
}

TEST(GrowingFile, TheTotalIsTheExpectedSizeUntilComplete) {
    auto file = GrowingFile::create("/tmp/growing.wav");
    // -1 means no total is known yet.
    EXPECT_EQ(file->totalSize(), -1);
    file->setExpectedSize(1000);
    file->grew(400);
    EXPECT_EQ(file->totalSize(), 1000);
    file->grew(900);
    file->finish(true);
    // Once complete, the actual 900 bytes replace the expected 1000.
    EXPECT_EQ(file->totalSize(), 900);
}
