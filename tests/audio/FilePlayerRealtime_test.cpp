/*
 * Counts every heap allocation made while the current thread is marked as the engine's audio
 * thread, and checks that playback, recording, hosted nodes and control changes make none. The C
 * allocation functions and the global new operators are replaced to bump the counter before
 * forwarding to glibc's allocator. Deletes and free are not counted. Each test reads the counter
 * after its setup and a warm-up cycle, exercises the engine, and expects no change. Under a
 * sanitizer the replacements are left out and the fixture skips every test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include <algorithm>

#include "audio/AERemoteAudioUnit.h"
#include "audio/FilePlayer.h"
#include "audio/NodeRig.h"
#include "audio/PlayerRig.h"
#include "audio/RecorderViewController.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/Lv2NodeRegistry.h"
#include "platform/audio/SamplerUnit.h"

// Every allocation of this test program is counted when it happens on a thread
// that is running the engine's render cycle. A sanitized build keeps the
// sanitizer's allocator, so there the counting tests are skipped.
namespace {
// Relaxed ordering: tests read only the total, never order it against other memory.
std::atomic<long> gAudioThreadAllocations{0};
inline void countIfAudioThread() {
    if (sb::AudioThread::isCurrent()) gAudioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if !defined(SB_SANITIZED)
constexpr bool kCounting = true;

// glibc's own entry points reach the real allocator without re-entering the replacements below.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

extern "C" void* malloc(std::size_t n) {
    countIfAudioThread();
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t s) {
    countIfAudioThread();
    return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, std::size_t n) {
    countIfAudioThread();
    return __libc_realloc(p, n);
}
void* operator new(std::size_t n) {
    countIfAudioThread();
    // A request for zero bytes asks for one, so new still returns a distinct non-null pointer; a
    // null result becomes std::bad_alloc.
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Array new forwards to scalar new, so each array allocation counts once.
void* operator new[](std::size_t n) { return operator new(n); }
// Frees go straight to glibc and are never counted.
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
#else
constexpr bool kCounting = false;
#endif

class FilePlayerRealtime : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body.
        if (!kCounting) GTEST_SKIP() << "allocations are not counted under a sanitizer";
    }
};

using sbtest::PlayerRig;

TEST_F(FilePlayerRealtime, TheCounterSeesAllocationsOnTheAudioThread) {
    // A volatile static sink keeps each allocation and its release from being optimised away.
    static void* volatile sink;
    const long before = gAudioThreadAllocations.load();
    {
        // The new and the malloc inside the scope are counted, the malloc after it is not, so the
        // count grows by exactly 2.
        sb::AudioThread::Scope scope;
        sink = ::operator new(32);
        ::operator delete(sink);
        sink = std::malloc(32);
        std::free(sink);
    }
    sink = std::malloc(32);  // not on the audio thread
    std::free(sink);
    EXPECT_EQ(gAudioThreadAllocations.load() - before, 2);
}

TEST_F(FilePlayerRealtime, AudioPlaybackAllocatesNothingOnTheAudioThread) {
    PlayerRig rig;
    auto& p = *rig.player;
    ASSERT_TRUE(p.loadAudioURL(rig.clockWav("clock.wav", 2.0)));
    p.setRegionStart(0.25);
    p.setRegionEnd(0.75);
    p.setLoop(true);
    p.setFadeIn(0.05);
    p.setFadeOut(0.05);
    p.setVolume(0.8f);
    // Read after loading and configuration, so only play, pause and stop are counted.
    const long before = gAudioThreadAllocations.load();
    p.play();
    // The 0.5 s region loops about three times, with both fades, before the pause.
    rig.run(1.5);
    p.pause();
    p.play();
    rig.run(0.5);
    p.stop();
    rig.run(0.1);
    EXPECT_EQ(gAudioThreadAllocations.load() - before, 0);
    // A peak above 0.2 shows audio really went through the counted cycles.
    EXPECT_GT(sbtest::peak(rig.left, 0, rig.left.size()), 0.2f);
}

TEST_F(FilePlayerRealtime, MidiPlaybackAllocatesNothingOnTheAudioThread) {
    if (!sb::SamplerUnit::findGeneralMidiSoundFont()) GTEST_SKIP() << "no General MIDI SoundFont installed";
    PlayerRig rig;
    auto& p = *rig.player;
    auto mid = rig.dir.path() / "chords.mid";
    std::vector<sbtest::MidiNote> a, b;
    for (int i = 0; i < 16; ++i) {
        // Two 16-note tracks: half-second spacing, half-second and one-second notes.
        a.push_back({i * 0.5, 0.5, 60 + i % 12});
        b.push_back({i * 0.5, 1.0, 40 + i % 5});
    }
    sbtest::writeMidi(mid, {a, b}, 140);
    ASSERT_TRUE(p.loadMidiURL(mid));
    const long before = gAudioThreadAllocations.load();
    p.play();
    rig.run(0.5);
    p.pause();
    rig.run(0.1);
    // Seeks while paused, then plays again inside the counted span.
    p.setStartTime(0.2);
    p.play();
    rig.run(2.0);
    p.pause();
    rig.run(0.1);
    EXPECT_EQ(gAudioThreadAllocations.load() - before, 0);
    EXPECT_GT(sbtest::peak(rig.left, 0, rig.left.size()), 0.01f);
}

TEST_F(FilePlayerRealtime, RecordingAllocatesNothingOnTheAudioThread) {
    sbtest::NodeRig rig;
    RecorderViewController::load();
    auto recorder = std::make_shared<RecorderViewController>(*rig.engine);
    bool done = false;
    recorder->setDoneBlock([&](bool, const std::filesystem::path&, const std::string&) { done = true; });
    rig.engine->setRecorder(recorder);
    // A warm-up pull before counting; the other tests do the same.
    rig.pullConstant(0.25f);
    const long before = gAudioThreadAllocations.load();
    recorder->setRecstate(true);
    for (int i = 0; i < 200; ++i) rig.pullConstant(0.25f);
    recorder->setRecstate(false);
    rig.pullConstant(0.25f);
    EXPECT_EQ(gAudioThreadAllocations.load() - before, 0);
    ASSERT_TRUE(rig.loop.loop().runUntil([&] { return done; }, 10.0));
    // 200 × 512 = 102400 frames: one 512-frame block per pull made while recording; the pull after
    // stopping adds none.
    EXPECT_EQ(recorder->recPosition(), 200u * 512u);
}

TEST_F(FilePlayerRealtime, HostedNodesAllocateNothingOnTheAudioThread) {
    // A test-registry source and effect, then real LV2 effects when installed.
    {
        sbtest::NodeRig rig;
        rig.registry->addSine("Sine", sb::fourCC("sine"), 441);
        rig.registry->addGain("Gain", sb::fourCC("gain"), 0.5f);
        rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeGenerator, sb::fourCC("sine")), 0);
        rig.engine->setRauAtSlot(rig.rau(sb::kNodeTypeEffect, sb::fourCC("gain")), 1);
        ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
        rig.pullConstant(0);
        const long before = gAudioThreadAllocations.load();
        for (int i = 0; i < 50; ++i) rig.pullConstant(0.1f);
        EXPECT_EQ(gAudioThreadAllocations.load() - before, 0);
        // The sine through the 0.5 gain must still exceed 0.2.
        EXPECT_GT(*std::max_element(rig.recordedLeft.begin(), rig.recordedLeft.end()), 0.2f);
    }
    auto lv2 = sbtest::mdaRegistry();
    // Skipping here keeps the registry node results above.
    if (!lv2) GTEST_SKIP() << "mda-lv2 is not installed";
    std::vector<std::shared_ptr<RemoteAU>> effects;
    for (const auto& c : lv2->components())
        if (c.identifier.ends_with("/mda/Delay") || c.identifier.ends_with("/mda/Overdrive"))
            effects.push_back(RemoteAU::withComponent(c));
    // Both mda effects are needed: Delay in slot 1, Overdrive in slot 2.
    if (effects.size() != 2) GTEST_SKIP() << "mda-lv2 is not installed";
    sbtest::NodeRig rig(lv2);
    rig.engine->setRauAtSlot(effects[0], 1);
    rig.engine->setRauAtSlot(effects[1], 2);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    rig.pullConstant(0);
    const long before = gAudioThreadAllocations.load();
    for (int i = 0; i < 50; ++i) rig.pullConstant(0.1f);
    EXPECT_EQ(gAudioThreadAllocations.load() - before, 0);
}

TEST_F(FilePlayerRealtime, ChangingANodesControlsAllocatesNothingOnTheAudioThread) {
    auto lv2 = sbtest::testBundleRegistry();
    sbtest::NodeRig rig(lv2);
    rig.engine->setRauAtSlot(sbtest::componentNamed(*lv2, "urn:sonabinder:test:shaper"), 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    auto* node = dynamic_cast<AERemoteAudioUnit*>(rig.engine->runningUnitAtSlot(1).get());
    ASSERT_TRUE(node);
    rig.pullConstant(0);
    const long before = gAudioThreadAllocations.load();
    for (int i = 0; i < 60; ++i) {
        // At i = 59: 59 % 2 = 1 for control 1, and 59 / 2 = 29, 29 % 2 = 1 for control 0, so 0.5 ×
        // 0.5 inverted gives -0.25.
        node->setControlValue(1, float(i % 2));  // clean, half
        node->setControlValue(0, float(i / 2 % 2));  // invert every other pair
        node->setControlValue(2, 20.0f + float(i));
        rig.pullConstant(0.5f);
    }
    EXPECT_EQ(gAudioThreadAllocations.load() - before, 0);
    EXPECT_FLOAT_EQ(rig.recordedLeft.back(), -0.25f);  // i = 59: half, inverted
}

TEST_F(FilePlayerRealtime, AWorkerPluginsRoundTripAllocatesNothingOnTheAudioThread) {
    // The plugin's work() allocates: counted here, were it run on the audio thread.
    auto lv2 = sbtest::testBundleRegistry();
    sbtest::NodeRig rig(lv2);
    rig.engine->setRauAtSlot(sbtest::componentNamed(*lv2, "urn:sonabinder:test:worker-gain"), 1);
    ASSERT_EQ(rig.engine->updateIaaUnits(), 0);
    auto* node = dynamic_cast<AERemoteAudioUnit*>(rig.engine->runningUnitAtSlot(1).get());
    ASSERT_TRUE(node);
    rig.pullConstant(0);
    const long before = gAudioThreadAllocations.load();
    // Runs until the output reaches 1.5 or 1000 cycles pass; the 1 ms sleep gives the worker time
    // off the audio thread.
    for (int i = 0; i < 1000 && rig.recordedLeft.back() != 1.5f; ++i) {
        // From cycle 50 the gain is 1.5, so input 1.0 gives 1.5.
        if (i == 50) node->setControlValue(0, 1.5f);
        rig.pullConstant(1.0f, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gAudioThreadAllocations.load() - before, 0);
    EXPECT_FLOAT_EQ(rig.recordedLeft.back(), 1.5f);
}
