#include "document/WaveformCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

namespace fs = std::filesystem;

namespace {

// A loop on a manual clock: the test moves time; the reading threads post to it.
struct Fixture {
    sbtest::TempDir dir;
    std::shared_ptr<sb::ManualClock> clock = std::make_shared<sb::ManualClock>();
    sb::RunLoop loop{clock};
    WaveformCache cache{200, loop};
    int loadsStarted = 0;
    int redraws = 0;

    Fixture() {
        cache.loadingChanged = [this](bool on) { loadsStarted += on ? 1 : 0; };
        cache.needsDisplay = [this] { ++redraws; };
    }
    fs::path file(const std::string& name, std::int64_t frames = 2000) {
        const fs::path p = dir.path() / name;
        if (!fs::exists(p)) sbtest::writeWav(p, sbtest::sine(frames, 2));
        return p;
    }
    // Waits (in real time) for the reading thread to hand its record back.
    bool waitIdle() { return loop.runUntil([this] { return !cache.isLoading(); }, 20.0); }
};

}  // namespace

TEST(WaveformCache, ReadsOnceAndShowsACachedFileAtOnce) {
    Fixture fx;
    const auto a = fx.file("a.wav"), b = fx.file("b.wav");
    EXPECT_TRUE(fx.cache.loadURL(a));
    EXPECT_TRUE(fx.cache.isLoading());
    EXPECT_DOUBLE_EQ(fx.loop.nextDueTime(), 0.25);  // the redraw timer
    ASSERT_TRUE(fx.waitIdle());
    auto first = fx.cache.fullWave();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count(), 200);
    EXPECT_DOUBLE_EQ(first->framesPerPoint(), 10.0);
    EXPECT_GE(fx.redraws, 1);
    EXPECT_LT(fx.loop.nextDueTime(), 0);  // the timer has stopped

    EXPECT_TRUE(fx.cache.loadURL(b));
    ASSERT_TRUE(fx.waitIdle());
    EXPECT_TRUE(fx.cache.loadURL(a));
    EXPECT_FALSE(fx.cache.isLoading());
    EXPECT_EQ(fx.cache.fullWave(), first);
    EXPECT_EQ(fx.loadsStarted, 2);
    EXPECT_EQ(fx.cache.recency(), (std::vector<std::string>{b.string(), a.string()}));

    EXPECT_FALSE(fx.cache.loadURL(std::nullopt));
    EXPECT_FALSE(fx.cache.fullWave());
}

// The same path with other contents (size or modification time) is read again.
TEST(WaveformCache, ReplacedFileIsReadAgain) {
    Fixture fx;
    const auto a = fx.file("a.wav", 2000);
    fx.cache.loadURL(a);
    ASSERT_TRUE(fx.waitIdle());
    auto old = fx.cache.fullWave();
    fs::remove(a);
    fx.file("a.wav", 4000);
    fx.cache.loadURL(a);
    ASSERT_TRUE(fx.waitIdle());
    EXPECT_NE(fx.cache.fullWave(), old);
    EXPECT_DOUBLE_EQ(fx.cache.fullWave()->framesPerPoint(), 20.0);
    EXPECT_EQ(fx.loadsStarted, 2);
    EXPECT_EQ(fx.cache.cachedCount(), 1u);
}

TEST(WaveformCache, EvictsTheOldestOfOneHundredAndOne) {
    Fixture fx;
    for (int i = 0; i <= 100; ++i) {
        fx.cache.loadURL(fx.file("f" + std::to_string(i) + ".wav", 300));
        ASSERT_TRUE(fx.waitIdle());
    }
    EXPECT_EQ(fx.cache.cachedCount(), 100u);
    EXPECT_FALSE(fx.cache.isCached(fx.dir.path() / "f0.wav"));
    EXPECT_TRUE(fx.cache.isCached(fx.dir.path() / "f1.wav"));
    EXPECT_TRUE(fx.cache.isCached(fx.dir.path() / "f100.wav"));
    EXPECT_EQ(fx.cache.recency().size(), 100u);
    EXPECT_EQ(fx.cache.fullWave()->count(), 200);  // the newest read was not cancelled
}

TEST(WaveformCache, SecondQuickLoadCancelsTheFirst) {
    Fixture fx;
    const auto big = fx.file("big.wav", 44100 * 60), small = fx.file("small.wav");
    sb::LogCapture log;
    EXPECT_TRUE(fx.cache.loadURL(big));
    auto bigWave = fx.cache.fullWave();
    EXPECT_FALSE(fx.cache.loadURL(small));  // deferred while the first read stops
    ASSERT_TRUE(fx.waitIdle());
    EXPECT_TRUE(log.contains("Cancelled"));
    EXPECT_LT(bigWave->count(), 200);
    EXPECT_FALSE(fx.cache.isCached(big));
    EXPECT_EQ(fx.cache.fullWave(), bigWave);  // shown until the next load

    fx.loop.runFor(0.25);
    ASSERT_TRUE(fx.waitIdle());
    EXPECT_EQ(fx.cache.url(), small);
    EXPECT_EQ(fx.cache.fullWave()->count(), 200);
    EXPECT_TRUE(fx.cache.isCached(small));
}

// A path that went stops only a read of that path or of a file inside it: a file renamed
// and shown at once under its new name goes on reading when the old name's report comes.
TEST(WaveformCache, DeletedStopsOnlyAReadOfThePathThatWent) {
    const struct {
        const char* gone;
        bool stops;
    } cases[] = {
        {"other.wav", false},
        {"su", false},
        {"sub", true},
        {"sub/big.wav", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gone);
        Fixture fx;
        fs::create_directories(fx.dir.path() / "sub");
        const auto big = fx.file("sub/big.wav", 44100 * 60);
        fx.cache.loadURL(big);
        fx.cache.deleted(fx.dir.path() / c.gone);
        ASSERT_TRUE(fx.waitIdle());
        EXPECT_EQ(fx.cache.isCached(big), !c.stops);
        const auto wave = fx.cache.fullWave();
        EXPECT_EQ(wave && wave->count() == 200, !c.stops);
    }
}

TEST(WaveformCache, DeletedDropsThePathsRecord) {
    Fixture fx;
    const auto a = fx.file("a.wav");
    fx.cache.loadURL(a);
    ASSERT_TRUE(fx.waitIdle());
    EXPECT_TRUE(fx.cache.fullWave());
    fx.cache.deleted(a);
    EXPECT_FALSE(fx.cache.isCached(a));
    EXPECT_FALSE(fx.cache.fullWave());
}

TEST(WaveformCache, RenamedFollowsTheFileAndClearKeepsTheShownRecords) {
    Fixture fx;
    const auto a = fx.file("a.wav"), b = fx.file("b.wav"), c = fx.file("c.wav");
    for (const auto& p : {a, b, c}) {
        fx.cache.loadURL(p);
        ASSERT_TRUE(fx.waitIdle());
    }
    auto aWave = fx.cache.fullWave();
    fx.cache.loadURL(a);
    aWave = fx.cache.fullWave();
    fs::rename(a, fx.dir.path() / "moved.wav");
    fx.cache.renamed(a, fx.dir.path() / "moved.wav");
    EXPECT_FALSE(fx.cache.isCached(a));
    EXPECT_TRUE(fx.cache.isCached(fx.dir.path() / "moved.wav"));
    fx.cache.renamed(fx.dir.path() / "nothing.wav", a);
    EXPECT_FALSE(fx.cache.isCached(a));

    fx.cache.setZoomWave(std::make_shared<Waveform>(10));
    fx.cache.clearCache();
    EXPECT_EQ(fx.cache.cachedCount(), 1u);  // the shown record stays
    EXPECT_TRUE(fx.cache.isCached(fx.dir.path() / "moved.wav"));
    fx.cache.loadURL(fx.dir.path() / "moved.wav");
    EXPECT_EQ(fx.cache.fullWave(), aWave);
    EXPECT_EQ(fx.loadsStarted, 3);
}

// A renamed folder takes its files' records along; a sibling with a longer name
// stays where it is.
TEST(WaveformCache, RenamedFolderTakesTheRecordsInside) {
    Fixture fx;
    fs::create_directories(fx.dir.path() / "Kit");
    fs::create_directories(fx.dir.path() / "Kit2");
    const auto a = fx.file("Kit/a.wav"), b = fx.file("Kit2/b.wav");
    for (const auto& p : {a, b}) {
        fx.cache.loadURL(p);
        ASSERT_TRUE(fx.waitIdle());
    }
    fx.cache.loadURL(a);
    const auto aWave = fx.cache.fullWave();
    fs::rename(fx.dir.path() / "Kit", fx.dir.path() / "Drums");
    fx.cache.renamed(fx.dir.path() / "Kit", fx.dir.path() / "Drums");
    EXPECT_TRUE(fx.cache.isCached(fx.dir.path() / "Drums/a.wav"));
    EXPECT_FALSE(fx.cache.isCached(a));
    EXPECT_TRUE(fx.cache.isCached(b));
    fx.cache.loadURL(fx.dir.path() / "Drums/a.wav");
    EXPECT_EQ(fx.cache.fullWave(), aWave);
    EXPECT_EQ(fx.loadsStarted, 2);
}

// clearCache during a read keeps the record being filled.
TEST(WaveformCache, ClearDuringAReadKeepsItsRecord) {
    Fixture fx;
    const auto big = fx.file("big.wav", 44100 * 20);
    fx.cache.loadURL(big);
    auto wave = fx.cache.fullWave();
    fx.cache.clearCache();
    EXPECT_TRUE(fx.cache.isCached(big));
    ASSERT_TRUE(fx.waitIdle());
    EXPECT_EQ(wave->count(), 200);
}

// A finished record gives its file's peak with the file's stamp; a file touched
// since, a file without a record and a read in progress give none.
TEST(WaveformCache, KnownPeakBelongsToTheFileAsItWasRead) {
    Fixture fx;
    const auto a = fx.file("a.wav", 20000), b = fx.file("b.wav");
    EXPECT_FALSE(fx.cache.knownPeak(a));
    fx.cache.loadURL(a);
    ASSERT_TRUE(fx.waitIdle());
    const auto peak = fx.cache.knownPeak(a);
    ASSERT_TRUE(peak);
    const auto audio = sbtest::readFile(a);
    ASSERT_TRUE(audio);
    float want = 0;
    for (float s : audio->samples) want = std::max(want, std::fabs(s));
    EXPECT_EQ(peak->peak, want);
    EXPECT_EQ(peak->stamp, sb::files::fileStamp(a));
    EXPECT_FALSE(fx.cache.knownPeak(b));

    fs::last_write_time(a, fs::last_write_time(a) - std::chrono::seconds(5));
    EXPECT_FALSE(fx.cache.knownPeak(a));
}
