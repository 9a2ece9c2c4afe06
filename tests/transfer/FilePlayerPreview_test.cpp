#include <gtest/gtest.h>

#include <cmath>

#include "audio/PlayerRig.h"
#include "platform/foundation/Sandbox.h"
#include "support/FakeDropbox.h"
#include "transfer/FilePlayerPreview.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> tmpFiles() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sb::sandbox::tmpDir())) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

class FilePlayerPreviewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sb::sandbox::ensureLayout()); }
    std::shared_ptr<FilePlayerPreview> startPreview(const std::string& url) {
        auto preview = std::make_shared<FilePlayerPreview>(rig.player, url);
        preview->onStatusChange = [this](CloudPreviewPlayer::Status s) { statuses.push_back(s); };
        preview->start();
        EXPECT_TRUE(rig.loop.loop().runUntil([&] { return !statuses.empty(); }, 20));
        return preview;
    }

    sbtest::TempSandbox sandbox;
    sbtest::FakeDropbox server;
    sbtest::PlayerRig rig;
    std::vector<CloudPreviewPlayer::Status> statuses;
};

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

TEST_F(FilePlayerPreviewTest, AMissingFileFailsAndLeavesNothing) {
    auto preview = startPreview(server.base() + "/tmplink/gone.wav");
    EXPECT_EQ(statuses, std::vector<CloudPreviewPlayer::Status>{CloudPreviewPlayer::Status::Failed});
    EXPECT_TRUE(std::isnan(preview->duration()));
    preview.reset();
    EXPECT_TRUE(tmpFiles().empty());
}
