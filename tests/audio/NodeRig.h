#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "audio/RemoteAU.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/BlockAudioReceiver.h"
#include "platform/audio/Lv2NodeRegistry.h"
#include "platform/audio/ManualAudioBackend.h"
#include "platform/audio/NodeRegistry.h"
#include "platform/audio/TestNodeRegistry.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace sbtest {

// An engine on the manual backend with the in-process node registry, a
// recorder that keeps what reaches it, and the alerts it would show.
struct NodeRig {
    TempSandbox sandbox;
    ManualMainLoop loop;
    std::shared_ptr<sb::TestNodeRegistry> registry = std::make_shared<sb::TestNodeRegistry>();
    std::shared_ptr<FilePlayer> player = std::make_shared<FilePlayer>();
    std::unique_ptr<AudioEngine> engine;
    sb::ManualAudioBackend* backend = nullptr;
    std::vector<float> recordedLeft;
    std::shared_ptr<sb::AudioReceiver> recorder;
    std::vector<std::pair<std::string, std::string>> alerts;

    explicit NodeRig(std::shared_ptr<sb::NodeRegistry> use = nullptr) {
        sb::NodeRegistry::setShared(use ? use : registry);
        engine = std::make_unique<AudioEngine>(player);
        engine->presentAlert = [this](const std::string& t, const std::string& m, std::function<void()>) {
            alerts.emplace_back(t, m);
        };
        auto b = std::make_unique<sb::ManualAudioBackend>();
        backend = b.get();
        engine->setup(std::move(b));
        recorder = std::make_shared<sb::BlockAudioReceiver>(
            [this](const void*, const sb::AudioTimeStamp&, std::uint32_t frames, sb::AudioBufferList& audio) {
                // Test only: the recorder keeps every frame (room reserved below).
                recordedLeft.insert(recordedLeft.end(), audio.buffers[0], audio.buffers[0] + frames);
            });
        recordedLeft.reserve(1 << 20);
        engine->setRecorder(recorder);
        loop.runFor(0.02);
    }
    ~NodeRig() {
        engine.reset();
        sb::NodeRegistry::setShared(nullptr);
    }

    // Engine cycles of `frames` frames with the given input on both channels, then the main loop catches up.
    void pull(const std::vector<float>& input) {
        std::vector<std::vector<float>> in(2, input);
        backend->pull(std::uint32_t(input.size()), &in);
        loop.runFor(0.02);
    }
    void pullConstant(float v, std::uint32_t frames = 512) { pull(std::vector<float>(frames, v)); }

    std::shared_ptr<RemoteAU> rau(sb::FourCC type, sb::FourCC subtype) const {
        for (const auto& c : registry->components())
            if (c.desc.componentType == type && c.desc.componentSubType == subtype) return RemoteAU::withComponent(c);
        return nullptr;
    }
};

// An LV2 registry of the plug-ins on `path` alone (no cache), once it has looked them up.
inline std::shared_ptr<sb::Lv2NodeRegistry> registryOn(const std::string& path) {
    const char* old = std::getenv("LV2_PATH");
    const std::string saved = old ? old : "";
    setenv("LV2_PATH", path.c_str(), 1);
    auto registry = std::make_shared<sb::Lv2NodeRegistry>(std::filesystem::path());
    if (old) setenv("LV2_PATH", saved.c_str(), 1);
    else unsetenv("LV2_PATH");
    registry->waitUntilScanned();
    return registry;
}

// The LV2 registry of the test bundle built beside the tests.
inline std::shared_ptr<sb::Lv2NodeRegistry> testBundleRegistry() { return registryOn(SB_TEST_LV2_PATH); }

inline constexpr const char* kMdaBundle = "/usr/lib/lv2/mda.lv2";
inline bool hasMDA() { return std::filesystem::exists(std::string(kMdaBundle) + "/manifest.ttl"); }

// The registry of mda-lv2 alone, through a folder in the build tree that links to
// its bundle, so other plug-ins of the machine stay out; null when it is not installed.
inline std::shared_ptr<sb::Lv2NodeRegistry> mdaRegistry() {
    if (!hasMDA()) return nullptr;
    const std::filesystem::path folder = std::filesystem::path(SB_BINARY_DIR) / "lv2-mda";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::create_directory_symlink(kMdaBundle, folder / "mda.lv2", ec);  // made once; exists after
    return registryOn(folder.string());
}

// The component of a registry with that plugin identifier, or null.
inline std::shared_ptr<RemoteAU> componentNamed(sb::NodeRegistry& registry, const std::string& identifier) {
    for (const auto& c : registry.components())
        if (c.identifier == identifier) return RemoteAU::withComponent(c);
    return nullptr;
}

}  // namespace sbtest
