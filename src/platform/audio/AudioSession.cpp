/*
 * Holds the process-wide audio session state on one heap object that is created on first use and
 * never deleted. Activation fails only when a test has asked it to. Permission answers default to
 * granted and arrive on a global queue. Interruptions post a notification only when the state
 * actually changes, and reset puts every field back to its starting value.
 */
#include "platform/audio/AudioSession.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace sb {

AudioSession& AudioSession::shared() {
    static AudioSession* s = new AudioSession();
    return *s;
}

Status AudioSession::setActive(bool active) {
    if (active && activationFails_) return makeError("The audio session could not be activated.");
    active_ = active;
    return {};
}

void AudioSession::requestRecordPermission(std::function<void(bool granted)> answer) {
    // A desktop grants the microphone unless a test says otherwise.
    const bool granted = permission_.value_or(true);
    // The answer is taken by value when the request is made, so a later
    // setRecordPermissionForTesting does not change an answer that is already queued.
    DispatchQueue::global(DispatchQueue::Priority::Default).async([answer = std::move(answer), granted] {
        if (answer) answer(granted);
    });
}

void AudioSession::beginInterruption() {
    // A second begin posts nothing; only a real change of state is announced, and endInterruption
    // works the same way.
    if (interrupted_) return;
    interrupted_ = true;
    NotificationCenter::defaultCenter().post(InterruptionBeganNotification, this);
}

void AudioSession::endInterruption() {
    if (!interrupted_) return;
    interrupted_ = false;
    NotificationCenter::defaultCenter().post(InterruptionEndedNotification, this);
}

void AudioSession::reset() {
    active_ = false;
    interrupted_ = false;
    activationFails_ = false;
    preferredSampleRate_ = 0;
    permission_.reset();
}

}  // namespace sb
