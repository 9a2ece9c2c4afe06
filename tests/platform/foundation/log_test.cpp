/*
 * Tests the logging functions through LogCapture, which records each line logged while it is
 * alive. The tests cover formatted and plain lines, long lines, writers on several threads, the
 * per-second LogRateLimiter, and checkResult's message format and its shared limit. Each test
 * opens its own capture before it logs anything. The checkResult tests call
 * resetCheckResultLimiter first, so failures from an earlier test do not use up this test's
 * allowance.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Log.h"

using namespace sb;

TEST(Log, LinesReachEveryLiveCaptureWithoutTrailingNewline) {
    LogCapture outer;
    {
        LogCapture inner;
        // The trailing newline in the format is expected to be dropped, so the first captured line
        // ends at "take.wav".
        logf("Error %d opening %s\n", 2, "take.wav");
        logLine("plain line");
        EXPECT_EQ(inner.lines(), (std::vector<std::string>{"Error 2 opening take.wav", "plain line"}));
    }
    // This is logged after inner is destroyed, so only outer sees it: the two lines shared with
    // inner plus this one make three.
    logLine("after inner ended");
    EXPECT_EQ(outer.lines().size(), 3u);
    EXPECT_TRUE(outer.contains("opening take"));
    EXPECT_FALSE(outer.contains("missing"));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

TEST(Log, LongFormattedLineIsKeptWhole) {
    LogCapture cap;
    // A 2000-character argument checks that formatting does not cut long output at some fixed
    // size.
    std::string name(2000, 'x');
    logf("name %s end", name.c_str());
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "name " + name + " end");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    LogCapture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) logf("thread %d line %d", t, i);
        });
    for (auto& th : threads) th.join();
    auto lines = cap.lines();
    // Four threads times 100 lines gives 400. Each line must still begin with "thread ", so no
    // line was split or mixed with another.
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& l : lines) EXPECT_EQ(l.rfind("thread ", 0), 0u) << l;
}

TEST(LogRateLimiter, AtMostNInAnyOneSecondWindow) {
    struct Case {
        const char* what;
        std::vector<double> times;
        std::vector<bool> allowed;
    };
    // Each case feeds a fresh limiter of 9 a run of timestamps in seconds. In the second case the
    // call at 1.0 is allowed because the entry at 0 is then a full second old. At 1.05 the entries
    // 0.1 through 0.8 and 1.0 are nine within the past second, so that call is refused. In the
    // third case 1.96 is more than a second after 0.95, so it passes.
    const std::vector<Case> cases = {
        {"burst", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {true, true, true, true, true, true, true, true, true, false, false}},
        {"oldest leaves the window after a full second", {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.05},
         {true, true, true, true, true, true, true, true, true, false, true, false}},
        // Nine late in one second and nine early in the next would be eighteen within 0.1 s.
        {"straddling a second boundary", {0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 0.95, 1.05, 1.96},
         {true, true, true, true, true, true, true, true, true, false, true}},
    };
    for (const auto& c : cases) {
        LogRateLimiter limiter(9);
        for (size_t i = 0; i < c.times.size(); ++i)
            EXPECT_EQ(limiter.allow(c.times[i]), c.allowed[i]) << c.what << " #" << i;
    }
    // A limit of zero allows nothing, not even the first call.
    LogRateLimiter none(0);
    EXPECT_FALSE(none.allow(0.0));
}

TEST(Log, CheckResultFormats) {
    struct Case {
        int status;
        const char* file;
        const char* expected;
    };
    // Only the last component of the file path is printed. A status whose four bytes are all
    // printable is shown quoted and then in decimal. Any other status, negative or holding a
    // non-printable byte, is shown only as its number.
    const Case cases[] = {
        {0x666D743F, "/src/audio/Recorder.cpp", "Recorder.cpp:42: ExtAudioFileCreate: 'fmt?' (1718449215)"},
        {0x77686174, "Recorder.cpp", "Recorder.cpp:42: ExtAudioFileCreate: 'what' (2003329396)"},
        {-50, "/src/audio/Recorder.cpp", "Recorder.cpp:42: ExtAudioFileCreate: -50"},
        {0x41420A43, "a/b/Recorder.cpp", "Recorder.cpp:42: ExtAudioFileCreate: 1094847043"},  // newline inside
    };
    for (const auto& c : cases) {
        resetCheckResultLimiter();
        LogCapture cap;
        EXPECT_FALSE(checkResult(c.status, "ExtAudioFileCreate", c.file, 42));
        EXPECT_EQ(cap.lines(), std::vector<std::string>{c.expected});
    }
    LogCapture cap;
    // A zero status counts as success: it returns true and logs nothing.
    EXPECT_TRUE(checkResult(0, "ExtAudioFileCreate", "x.cpp", 1));
    EXPECT_TRUE(cap.lines().empty());
}

TEST(Log, CheckResultLogsAtMostNineLinesASecondAcrossThreads) {
    resetCheckResultLimiter();
    LogCapture cap;
    std::vector<std::thread> threads;
    // Three threads each fail ten times, 30 failures in all, against the one shared checkResult
    // limiter, which lets nine through.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10; ++i) SB_CHECK_RESULT(-1, "AudioUnitRender");
        });
    for (auto& th : threads) th.join();
    // 30 failures well within one second on any machine that runs this suite.
    EXPECT_EQ(cap.lines().size(), 9u);
    // The macro is expected to supply the calling file's name, so the message names log_test.cpp.
    EXPECT_TRUE(cap.contains("log_test.cpp:"));
    EXPECT_TRUE(cap.contains(": AudioUnitRender: -1"));
}
