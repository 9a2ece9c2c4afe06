#pragma once
#include <functional>
#include <optional>

#include "platform/foundation/Result.h"

namespace sb {

// The process's audio session: activation, record permission and interruptions.
// A desktop has no session manager, so activation always works; tests inject
// permission answers, activation failures and interruptions. Main thread only.
class AudioSession {
public:
    // Posted (object: the session) when another program takes or gives back the audio.
    static constexpr const char* InterruptionBeganNotification = "AudioSessionInterruptionBeganNotification";
    static constexpr const char* InterruptionEndedNotification = "AudioSessionInterruptionEndedNotification";

    static AudioSession& shared();

    Status setActive(bool active);
    bool isActive() const { return active_; }

    // The rate the engine asks the hardware for; 0 until one is asked for.
    double preferredSampleRate() const { return preferredSampleRate_; }
    void setPreferredSampleRate(double rate) { preferredSampleRate_ = rate; }

    // The answer arrives on another thread, as on the platform.
    void requestRecordPermission(std::function<void(bool granted)> answer);

    // Tests.
    void setRecordPermissionForTesting(std::optional<bool> granted) { permission_ = granted; }
    void setActivationFailsForTesting(bool fails) { activationFails_ = fails; }
    void beginInterruption();
    void endInterruption();
    bool isInterrupted() const { return interrupted_; }
    // Back to the state a fresh process has: inactive, not interrupted, no
    // preferred rate, no injected answers. The audio engine calls it when it goes.
    void reset();

private:
    AudioSession() = default;
    bool active_ = false;
    bool interrupted_ = false;
    bool activationFails_ = false;
    double preferredSampleRate_ = 0;
    std::optional<bool> permission_;
};

}  // namespace sb
