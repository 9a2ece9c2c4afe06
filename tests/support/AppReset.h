#pragma once
#include <memory>
#include <optional>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "app/AppDelegate.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "shared/PendingNewFile.h"

namespace sbtest {

// Ends a test that launched the application delegate: the engine, the shared player, the
// session, the delegate, the pending new file and the defaults are left as a fresh process has them.
inline void resetApplication(std::shared_ptr<AppDelegate>& delegate) {
    AudioEngine::teardownForTesting();
    FilePlayer::sharedPlayer()->setUrl(std::nullopt);
    sb::AudioSession::shared().resetForTesting();
    sb::Application::shared().setDelegate(nullptr);
    delegate.reset();
    Utils::rememberNewFile(std::nullopt);
    sb::UserDefaults::resetStandard();
}

}  // namespace sbtest
