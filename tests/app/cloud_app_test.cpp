/*
 * Runs the real application against a FakeDropbox server and checks cloud export, download and
 * preview as a user drives them. Each test constructs CloudEnvironment before AppProcess so the
 * child inherits the server's address, then links the account by writing a refresh token into the
 * child's home. Screens are reached by label, or by the centre that centreOf reads from the JSON
 * view tree, and poll retries these lookups until they hold. Two tests kill the process
 * mid-transfer and check that a headless relaunch removes the temporary file it left behind.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/AppProcess.h"
#include "support/AudioFixtures.h"
#include "support/FakeDropbox.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Searches depth-first through objects and arrays. The first visible node whose text, title or
// label equals text and that has a four-number frame [x, y, w, h] gives (x + w/2, y + h/2), so
// frame [10, 20, 100, 40] yields (60, 40). A match without such a frame is passed over and the
// search goes on into its children, as it also does below hidden nodes.
std::optional<std::pair<double, double>> centreOf(const json& node, const std::string& text) {
    if (node.is_object() && !node.value("hidden", false) &&
        (node.value("text", "") == text || node.value("title", "") == text || node.value("label", "") == text)) {
        if (auto f = node.find("frame"); f != node.end() && f->is_array() && f->size() == 4)
            return std::make_pair((*f)[0].get<double>() + (*f)[2].get<double>() / 2,
                                  (*f)[1].get<double>() + (*f)[3].get<double>() / 2);
    }
    if (node.is_object() || node.is_array())
        for (const auto& child : node)
            if (auto c = centreOf(child, text)) return c;
    return std::nullopt;
}

// Points the application started next at the fake service.
struct CloudEnvironment {
    explicit CloudEnvironment(const sbtest::FakeDropbox& server) {
        // The API and content addresses both point at the one fake server; the last argument, 1,
        // overwrites values already set.
        setenv("SONABINDER_DROPBOX_API", server.base().c_str(), 1);
        setenv("SONABINDER_DROPBOX_CONTENT", server.base().c_str(), 1);
        setenv("SONABINDER_DROPBOX_KEY", "testkey", 1);
    }
    ~CloudEnvironment() {
        // Unset on exit so an application started by a later test does not inherit them.
        for (const char* n : {"SONABINDER_DROPBOX_API", "SONABINDER_DROPBOX_CONTENT", "SONABINDER_DROPBOX_KEY"}) unsetenv(n);
    }
};

// Stores the sign-in in the application's sandbox; answers its library root.
fs::path linkAccount(const sbtest::AppProcess& app) {
    // The stream does not create directories, so Library is made first.
    fs::create_directories(app.homeDir() / "Library");
    std::ofstream(app.homeDir() / "Library" / "dropbox-token") << sbtest::FakeDropbox::kRefreshToken << "\n";
    return app.homeDir() / "AppGroup" / "group.com.tobrenix.sonabinder" / "File Provider Storage";
}

// Checks pred every 50 ms until it holds, returning false once the given seconds have passed; a
// pred that is already true returns at once without sleeping.
template <class Pred>
bool poll(Pred pred, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The files of dir whose names begin with prefix.
std::vector<fs::path> filesStartingWith(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    // The error_code overload makes a missing dir yield an empty list instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
}

// Opens the cloud browser from the library and starts the preview of a listed file.
void previewInBrowser(sbtest::AppProcess& app, const std::string& name) {
    // An ASSERT failure here only returns from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    auto tree = [&] {
        app.send("idle");
        return app.send("tree");
    };
    ASSERT_TRUE(app.send("tap-label Import sounds").value("ok", false)) << tree().dump();
    ASSERT_TRUE(app.send("tap-label Dropbox").value("ok", false)) << tree()["alerts"].dump();
    ASSERT_TRUE(poll([&] { return centreOf(tree(), name).has_value(); })) << tree().dump();
    ASSERT_TRUE(app.send("tap-label Preview play " + name).value("ok", false)) << tree().dump();
}

// Kills the application mid-way.
void killNow(sbtest::AppProcess& app) {
    // SIGKILL gives the application no chance to clean up, so any temporary file it had open is
    // left in place.
    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    app.waitForExit(10);
}

// Runs the killed application again up to its first picture.
sbtest::AppProcess::Outcome launchAgain(const sbtest::AppProcess& app) {
    const fs::path picture = app.folder() / "next.png";
    // The same environment points the relaunch at the killed run's home and tmp, where the
    // leftovers are checked.
    return sbtest::AppProcess::runToExit({"--headless", "--screenshot", picture.string()}, app.environment());
}

}  // namespace

TEST(CloudInTheApplication, CopyToDropboxExportsTheLongPressedFile) {
    sbtest::FakeDropbox server;
    server.addFolder("/Music");
    CloudEnvironment env(server);
    sbtest::AppProcess app({"--phone"});
    ASSERT_TRUE(app.isReady()) << app.output();
    const fs::path root = linkAccount(app);
    std::ofstream(root / "beat.wav") << "RIFF beat";

    auto tree = [&] {
        app.send("idle");
        return app.send("tree");
    };
    std::optional<std::pair<double, double>> row;
    // The row's centre is kept for the held press that follows.
    ASSERT_TRUE(poll([&] { return (row = centreOf(tree(), "beat.wav")).has_value(); })) << tree().dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the arrival check lets the row take touches
    // A press held at the row's centre brings up the menu that offers Copy to Dropbox.
    app.send("hold " + std::to_string(row->first) + " " + std::to_string(row->second) + " 0.7");
    ASSERT_TRUE(app.send("tap-label Copy to Dropbox").value("ok", false)) << tree()["alerts"].dump();
    ASSERT_TRUE(poll([&] { return centreOf(tree(), "Music").has_value(); })) << tree().dump();
    ASSERT_TRUE(app.send("tap-label Export item here").value("ok", false));
    // The export has arrived once the server holds /beat.wav, and its bytes must match the local
    // file exactly.
    ASSERT_TRUE(poll([&] { return server.fileBytes("/beat.wav").has_value(); })) << app.output();
    EXPECT_EQ(server.fileBytes("/beat.wav"), "RIFF beat");
}

TEST(CloudInTheApplication, ADownloadKilledMidwayLeavesNoRowAndNothingAfterTheNextLaunch) {
    sbtest::FakeDropbox server;
    // 20 MiB served at 2 MiB per second takes about ten seconds, which is long enough to kill the
    // app midway.
    server.addLargeFile("/big.wav", 20u << 20);
    server.setDownloadRate(2u << 20);
    CloudEnvironment env(server);
    sbtest::AppProcess app({"--phone"});
    ASSERT_TRUE(app.isReady()) << app.output();
    const fs::path root = linkAccount(app);
    auto temporaries = [&] { return filesStartingWith(app.homeDir() / "tmp", "cloud-download-"); };
    auto tree = [&] {
        app.send("idle");
        return app.send("tree");
    };

    ASSERT_TRUE(app.send("tap-label Import sounds").value("ok", false)) << tree().dump();
    ASSERT_TRUE(app.send("tap-label Dropbox").value("ok", false)) << tree()["alerts"].dump();
    std::optional<std::pair<double, double>> row;
    ASSERT_TRUE(poll([&] { return (row = centreOf(tree(), "big.wav")).has_value(); })) << tree().dump();
    app.send("tap " + std::to_string(row->first) + " " + std::to_string(row->second));
    ASSERT_TRUE(app.send("tap-label Import selected items").value("ok", false)) << tree().dump();
    // More than 1 MiB served shows the download is under way but far from done.
    ASSERT_TRUE(poll([&] { return server.bytesServed() > (1u << 20); })) << app.output();

    // Exactly one cloud-download- temporary exists while the transfer runs.
    ASSERT_EQ(temporaries().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(killNow(app));
    // The half-done file never showed in the library.
    for (const auto& e : fs::recursive_directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find("download"), std::string::npos) << e.path();
    EXPECT_FALSE(fs::exists(root / "big.wav"));
    // Once killed, the app leaves its temporary behind; the relaunch must remove it and still
    // produce no big.wav.
    ASSERT_EQ(temporaries().size(), 1u);

    auto next = launchAgain(app);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(temporaries().empty());
    EXPECT_FALSE(fs::exists(root / "big.wav"));
}

TEST(CloudInTheApplication, APreviewStartsLongBeforeTheFileHasArrivedAndItsStopEndsTheTransfer) {
    sbtest::FakeDropbox server;
    sbtest::TempDir dir;
    sbtest::Audio sound;
    // Thirty seconds of two-channel samples gives 44100 × 2 × 30 = 2,646,000 values, written as
    // 32-bit.
    sound.samples.assign(44100 * 2 * 30, 0.25f);
    sbtest::writeWav(dir.path() / "long.wav", sound, 32);
    const std::string bytes = sbtest::readBytes(dir.path() / "long.wav");
    server.addFile("/long.wav", bytes);
    server.setDownloadRate(2'000'000);  // the whole 10.6 MB take more than five seconds
    CloudEnvironment env(server);
    sbtest::AppProcess app({"--phone"});
    ASSERT_TRUE(app.isReady()) << app.output();
    linkAccount(app);

    ASSERT_NO_FATAL_FAILURE(previewInBrowser(app, "long.wav"));
    ASSERT_TRUE(poll([&] { return app.output().find("preroll ready: 1") != std::string::npos; })) << app.output();
    // Readiness must come with under a fifth of the file served, about 2.1 MB of roughly 10.6 MB.
    EXPECT_LT(server.bytesServed(), bytes.size() / 5);

    // Tapping the same button again stops the preview.
    ASSERT_TRUE(app.send("tap-label Preview play long.wav").value("ok", false));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto served = server.bytesServed();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Two readings 500 ms apart must match, so no bytes flow after the stop, and the total stays
    // short of the whole file.
    EXPECT_EQ(server.bytesServed(), served);
    EXPECT_LT(served, bytes.size());
    // A stopped preview leaves no temporary and reports neither finished nor failed playback.
    EXPECT_TRUE(filesStartingWith(app.homeDir() / "tmp", "cloud-preview-").empty());
    EXPECT_EQ(app.output().find("done playing"), std::string::npos);
    EXPECT_EQ(app.output().find("failed playing"), std::string::npos);
}

TEST(CloudInTheApplication, APreviewKilledMidwayLeavesNothingAfterTheNextLaunch) {
    sbtest::FakeDropbox server;
    server.addLargeFile("/big.wav", 20u << 20);
    server.setDownloadRate(2u << 20);
    CloudEnvironment env(server);
    sbtest::AppProcess app({"--phone"});
    ASSERT_TRUE(app.isReady()) << app.output();
    linkAccount(app);
    auto previews = [&] { return filesStartingWith(app.homeDir() / "tmp", "cloud-preview-"); };

    ASSERT_NO_FATAL_FAILURE(previewInBrowser(app, "big.wav"));
    ASSERT_TRUE(poll([&] { return server.bytesServed() > (1u << 20); })) << app.output();
    // One cloud-preview- temporary exists while the preview downloads, and it survives the kill
    // until the relaunch.
    ASSERT_EQ(previews().size(), 1u);
    ASSERT_NO_FATAL_FAILURE(killNow(app));
    ASSERT_EQ(previews().size(), 1u);

    auto next = launchAgain(app);
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(previews().empty());
}
