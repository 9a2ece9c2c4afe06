/*
 * Tests FilePlayerPreview, which fetches a temporary link from a fake Dropbox server into the
 * sandbox's tmp directory and plays it through a PlayerRig. startPreview attaches a status
 * recorder, starts the preview and waits up to 20 s for the first status. playUntilSound then
 * prerolls, plays and cycles the rig until a sample reaches the output. Server rate limits and cut
 * transfers show when sound starts compared with how much has arrived, and tmpFiles confirms that
 * destroying a preview removes its copy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "audio/PlayerRig.h"
#include "platform/audio/AudioStreamDescription.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Sandbox.h"
#include "support/FakeDropbox.h"
#include "transfer/FilePlayerPreview.h"

namespace fs = std::filesystem;

namespace {

// Lists the names in the sandbox's tmp directory: one copy while a preview holds its file, none
// after it is destroyed.
std::vector<std::string> tmpFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sb::sandbox::tmpDir())) names.push_back(e.path().filename().string());
    return names;
}

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

class FilePlayerPreviewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sb::sandbox::ensureLayout()); }
    std::shared_ptr<FilePlayerPreview> startPreview(const std::string& url) {
        auto preview = std::make_shared<FilePlayerPreview>(rig.player, url);
        preview->onStatusChange = [this](CloudPreviewPlayer::Status s) { statuses.push_back(s); };
        preview->start();
        // On a timeout EXPECT_TRUE fails the test but the preview is still returned, so the
        // caller's status checks report what happened.
        EXPECT_TRUE(rig.loop.loop().runUntil([&] { return !statuses.empty(); }, 20));
        return preview;
    }

    // Plays the ready preview until its first sound reaches the engine's output.
    bool playUntilSound(CloudPreviewPlayer& preview) {
        // prerolled stays empty if the callback has not run by the time the loop is idle; empty
        // and false both mean failure.
        std::optional<bool> prerolled;
        preview.preroll([&](bool finished) { prerolled = finished; });
        rig.loop.runUntilIdle();
        if (prerolled != true) return false;
        preview.play();
        // The test files hold a constant non-zero level, so the first non-zero left sample marks
        // the arrival of sound, with up to 2000 engine cycles allowed.
        for (int i = 0; i < 2000; ++i) {
            rig.cycle();
            if (rig.left.back() != 0.0f) return true;
        }
        return false;
    }

    sbtest::TempSandbox sandbox;
    sbtest::FakeDropbox server;
    sbtest::PlayerRig rig;
    std::vector<CloudPreviewPlayer::Status> statuses;
};

// A 2 s file at a constant 0.5: while it plays, one copy sits in tmp, and resetting the preview
// stops the player and deletes that copy.
TEST_F(FilePlayerPreviewTest, TheLinkIsFetchedPlayedAndItsCopyRemoved) {
    server.addFile("/clip.wav", sbtest::readBytes(rig.constantWav("clip.wav", 2.0, 0.5f)));
    auto preview = startPreview(server.base() + "/tmplink/clip.wav");
    ASSERT_EQ(statuses, std::vector<CloudPreviewPlayer::Status>{CloudPreviewPlayer::Status::ReadyToPlay});
    EXPECT_NEAR(preview->duration(), 2.0, 0.01);
    std::optional<bool> prerolled;
    preview->preroll([&](bool finished) { prerolled = finished; });
    rig.loop.runUntilIdle();
    ASSERT_EQ(prerolled, true);
    preview->play();
    rig.run(0.5);
    EXPECT_GT(preview->currentTime(), 0.3);
    EXPECT_NEAR(rig.left.back(), 0.5f, 1e-4);
    EXPECT_EQ(tmpFiles().size(), 1u);

    preview.reset();
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_TRUE(tmpFiles().empty());
}

// A link to a missing file reports Failed alone, leaves the duration as NaN and leaves no file
// behind.
TEST_F(FilePlayerPreviewTest, AMissingFileFailsAndLeavesNothing) {
    auto preview = startPreview(server.base() + "/tmplink/gone.wav");
    EXPECT_EQ(statuses, std::vector<CloudPreviewPlayer::Status>{CloudPreviewPlayer::Status::Failed});
    EXPECT_TRUE(std::isnan(preview->duration()));
    preview.reset();
    EXPECT_TRUE(tmpFiles().empty());
}

// 10.6 MB at 2 MB/s: the whole file takes more than five seconds to arrive.
TEST_F(FilePlayerPreviewTest, SoundStartsLongBeforeTheFileHasArrivedAndAStopEndsTheTransfer) {
    const std::string bytes = sbtest::readBytes(rig.constantWav("long.wav", 30.0, 0.5f));
    server.addFile("/long.wav", bytes);
    server.setDownloadRate(2'000'000);
    auto preview = startPreview(server.base() + "/tmplink/long.wav");
    ASSERT_EQ(statuses, std::vector<CloudPreviewPlayer::Status>{CloudPreviewPlayer::Status::ReadyToPlay});
    // The ring's whole: the header's length, not what has arrived.
    EXPECT_NEAR(preview->duration(), 30.0, 0.01);
    ASSERT_TRUE(playUntilSound(*preview));
    // Sound must start before a fifth of the file has been served.
    EXPECT_LT(server.bytesServed(), bytes.size() / 5);
    EXPECT_NEAR(rig.left.back(), 0.5f, 1e-4);
    rig.run(2.0);
    EXPECT_GT(preview->currentTime(), 1.5);
    EXPECT_NEAR(rig.left.back(), 0.5f, 1e-4);

    preview.reset();
    EXPECT_FALSE(rig.player->isPlaying());
    EXPECT_TRUE(tmpFiles().empty());
    // The served byte count must stay unchanged over the following 0.5 s and stay short of the
    // whole file.
    sleepFor(0.3);  // the transfer notices the cancel
    const auto served = server.bytesServed();
    sleepFor(0.5);
    EXPECT_EQ(server.bytesServed(), served);
    EXPECT_LT(served, bytes.size());
}

// At 2 KB/s the header arrives but the first second of sound does not: each preview holds
// its transfer and a reader waiting for bytes.
TEST_F(FilePlayerPreviewTest, StalledPreviewsLeaveTheGlobalQueueFree) {
    // Two previews of the same slow file are started without waiting for any status.
    server.addFile("/slow.wav", sbtest::readBytes(rig.constantWav("slow.wav", 2.0, 0.5f)));
    server.setDownloadRate(2000);
    std::vector<std::shared_ptr<FilePlayerPreview>> previews;
    for (int i = 0; i < 2; ++i) {
        previews.push_back(std::make_shared<FilePlayerPreview>(rig.player, server.base() + "/tmplink/slow.wav"));
        previews.back()->start();
    }
    sleepFor(0.5);
    ASSERT_GT(server.bytesServed(), 100u);
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared so the block can still write to it if it runs after this test has stopped
    // waiting.
    sb::DispatchQueue::global().async([ran] { *ran = true; });
    const auto start = std::chrono::steady_clock::now();
    while (!*ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) sleepFor(0.01);
    EXPECT_TRUE(ran->load());
    // The first preview is still Unknown, because too little of the file has arrived for it to be
    // ready.
    EXPECT_EQ(previews[0]->status(), CloudPreviewPlayer::Status::Unknown);
    previews.clear();
    EXPECT_TRUE(rig.loop.loop().runUntil([&] { return ran->load(); }, 20));
    EXPECT_TRUE(tmpFiles().empty());
}

// A 10 s file arrives at 1,000,000 bytes per second and its transfer is dropped after 1,000,000
// bytes. onDidFail must fire exactly once, and onDidFinish never, even after 12 s of running,
// which is longer than the file.
TEST_F(FilePlayerPreviewTest, ATransferCutOffWhilePlayingFailsThePlayInsteadOfEndingIt) {
    server.addFile("/cut.wav", sbtest::readBytes(rig.constantWav("cut.wav", 10.0, 0.5f)));
    server.setDownloadRate(1'000'000);
    server.dropNextDownloadAfter(1'000'000);
    auto preview = startPreview(server.base() + "/tmplink/cut.wav");
    int failed = 0, finished = 0;
    preview->onDidFail = [&] { ++failed; };
    preview->onDidFinish = [&] { ++finished; };
    ASSERT_EQ(statuses, std::vector<CloudPreviewPlayer::Status>{CloudPreviewPlayer::Status::ReadyToPlay});
    ASSERT_TRUE(playUntilSound(*preview));
    EXPECT_TRUE(rig.loop.loop().runUntil([&] { return failed > 0; }, 20));
    rig.run(12.0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(preview->status(), CloudPreviewPlayer::Status::Failed);
    EXPECT_FALSE(rig.player->isPlaying());
    preview.reset();
    EXPECT_TRUE(tmpFiles().empty());
}

// An M4A written in one go has its index after the sound: it cannot start early, so it plays once whole.
TEST_F(FilePlayerPreviewTest, AFileThatNeedsItsEndToStartPlaysOnceItHasArrived) {
    const auto path = rig.dir.path() / "indexed.m4a";
    sb::AudioStreamDescription aac;
    aac.sampleRate = 44100;
    aac.formatID = sb::kAudioFormatMPEG4AAC;
    aac.channelsPerFrame = 2;
    sbtest::writeFile(path, sb::kAudioFileM4AType, aac, sbtest::sine(44100 * 20, 2));
    const std::string bytes = sbtest::readBytes(path);
    server.addFile("/indexed.m4a", bytes);
    // At half its size per second, the whole file takes two seconds to arrive.
    server.setDownloadRate(bytes.size() / 2);
    auto preview = startPreview(server.base() + "/tmplink/indexed.m4a");
    ASSERT_EQ(statuses, std::vector<CloudPreviewPlayer::Status>{CloudPreviewPlayer::Status::ReadyToPlay});
    // ReadyToPlay is reported only after every byte has been served.
    EXPECT_EQ(server.bytesServed(), bytes.size());
    EXPECT_NEAR(preview->duration(), 20.0, 0.01);
    ASSERT_TRUE(playUntilSound(*preview));
    rig.run(1.0);
    // The peak over the last 44100 samples, one second at 44.1 kHz, shows that sound is still
    // playing.
    EXPECT_GT(sbtest::peak(rig.left, rig.left.size() - 44100, rig.left.size()), 0.3f);
}
