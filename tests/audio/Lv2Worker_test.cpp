#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/audio/Lv2Worker.h"

using namespace sb;

namespace {

// A plugin's side of the worker: work() answers with the message it got;
// what reaches work_response and end_run is kept.
struct FakePlugin {
    const LV2_Worker_Schedule* schedule = nullptr;
    std::vector<std::thread::id> workThreads;
    std::vector<std::string> worked, answered;
    int endRuns = 0;
    LV2_Worker_Status nestedStatus = LV2_WORKER_SUCCESS;
    bool scheduleFromWork = false;

    static LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh,
                                  std::uint32_t size, const void* data) {
        auto* p = static_cast<FakePlugin*>(h);
        p->workThreads.push_back(std::this_thread::get_id());
        p->worked.emplace_back(static_cast<const char*>(data), size);
        if (p->scheduleFromWork) p->nestedStatus = p->schedule->schedule_work(p->schedule->handle, size, data);
        return respond(rh, size, data);
    }
    static LV2_Worker_Status response(LV2_Handle h, std::uint32_t size, const void* body) {
        static_cast<FakePlugin*>(h)->answered.emplace_back(static_cast<const char*>(body), size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status endRun(LV2_Handle h) {
        ++static_cast<FakePlugin*>(h)->endRuns;
        return LV2_WORKER_SUCCESS;
    }

    LV2_Worker_Status send(const std::string& text) const {
        return schedule->schedule_work(schedule->handle, std::uint32_t(text.size()), text.data());
    }
};

const LV2_Worker_Interface kInterface = {FakePlugin::work, FakePlugin::response, FakePlugin::endRun};

}  // namespace

TEST(Lv2WorkerTest, WorkScheduledWhileTheInstanceIsMadeRunsAtAttachAndIsAnsweredInTheRunCycle) {
    FakePlugin plugin;
    Lv2Worker worker;
    plugin.schedule = static_cast<const LV2_Worker_Schedule*>(worker.feature()->data);
    EXPECT_STREQ(worker.feature()->URI, LV2_WORKER__schedule);

    // As from inside instantiate(): there is no handle to work on yet.
    EXPECT_EQ(plugin.send("restore"), LV2_WORKER_SUCCESS);
    EXPECT_TRUE(plugin.worked.empty());
    worker.attach(&plugin, &kInterface);
    ASSERT_EQ(plugin.worked, std::vector<std::string>{"restore"});
    EXPECT_EQ(plugin.workThreads[0], std::this_thread::get_id());

    // Later on a thread other than the audio thread: at once, on that thread.
    EXPECT_EQ(plugin.send("state"), LV2_WORKER_SUCCESS);
    EXPECT_EQ(plugin.worked.back(), "state");
    EXPECT_EQ(plugin.workThreads.back(), std::this_thread::get_id());
    // Scheduling from inside work() is refused rather than run nested.
    plugin.scheduleFromWork = true;
    EXPECT_EQ(plugin.send("nested"), LV2_WORKER_SUCCESS);
    EXPECT_EQ(plugin.nestedStatus, LV2_WORKER_ERR_UNKNOWN);
    EXPECT_EQ(plugin.worked.size(), 3u);

    // Responses wait for the run cycle, then come in order, before end_run.
    EXPECT_TRUE(plugin.answered.empty());
    worker.endRun();
    EXPECT_EQ(plugin.answered, (std::vector<std::string>{"restore", "state", "nested"}));
    EXPECT_EQ(plugin.endRuns, 1);
    worker.endRun();
    EXPECT_EQ(plugin.answered.size(), 3u);
    EXPECT_EQ(plugin.endRuns, 2);
}

TEST(Lv2WorkerTest, OnTheAudioThreadWorkRunsElsewhereAndMessagesSurviveTheRingsWrap) {
    FakePlugin plugin;
    Lv2Worker worker(64);  // small rings: the messages below wrap many times
    plugin.schedule = static_cast<const LV2_Worker_Schedule*>(worker.feature()->data);
    worker.attach(&plugin, &kInterface);
    AudioThread::Scope audio;
    EXPECT_EQ(plugin.send(std::string(61, 'x')), LV2_WORKER_ERR_NO_SPACE);  // with its size, more than the ring
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i) {
        const std::string text = std::to_string(i) + std::string(std::size_t(i % 23), char('a' + i % 26));
        ASSERT_EQ(plugin.send(text), LV2_WORKER_SUCCESS) << i;
        sent.push_back(text);
        for (int wait = 0; wait < 2000 && plugin.answered.size() < sent.size(); ++wait) {
            worker.endRun();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    EXPECT_EQ(plugin.answered, sent);
    ASSERT_FALSE(plugin.workThreads.empty());
    for (const auto& id : plugin.workThreads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(Lv2WorkerTest, TheCopiesOfANodeShareOneThreadAndWaitForTheLastToBeAttached) {
    FakePlugin left, right;
    Lv2Worker worker(std::size_t(1) << 12, 2);
    ASSERT_EQ(worker.copies(), 2u);
    left.schedule = static_cast<const LV2_Worker_Schedule*>(worker.feature(0)->data);
    right.schedule = static_cast<const LV2_Worker_Schedule*>(worker.feature(1)->data);
    ASSERT_NE(left.schedule, right.schedule);

    EXPECT_EQ(left.send("made"), LV2_WORKER_SUCCESS);
    worker.attach(&left, &kInterface, 0);
    // Work of the first copy runs at once now; what it asked while being made waits for the node.
    EXPECT_EQ(left.send("now"), LV2_WORKER_SUCCESS);
    EXPECT_EQ(left.worked, std::vector<std::string>{"now"});
    worker.attach(&right, &kInterface, 1);
    EXPECT_EQ(left.worked, (std::vector<std::string>{"now", "made"}));

    AudioThread::Scope audio;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(left.send("l" + std::to_string(i)), LV2_WORKER_SUCCESS);
        ASSERT_EQ(right.send("r" + std::to_string(i)), LV2_WORKER_SUCCESS);
    }
    for (int wait = 0; wait < 2000 && (left.answered.size() < 10 || right.answered.size() < 8); ++wait) {
        worker.endRun(0);
        worker.endRun(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(left.answered.size(), 10u);
    ASSERT_EQ(right.answered.size(), 8u);
    EXPECT_EQ(right.answered.back(), "r7");
    // Each copy's responses reach that copy only, and all its work ran on the node's one thread.
    EXPECT_EQ(left.answered.back(), "l7");
    const std::thread::id thread = right.workThreads[0];
    EXPECT_NE(thread, std::this_thread::get_id());
    for (const auto& id : right.workThreads) EXPECT_EQ(id, thread);
    for (std::size_t i = 2; i < left.workThreads.size(); ++i) EXPECT_EQ(left.workThreads[i], thread);
}
