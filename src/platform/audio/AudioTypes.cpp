/*
 * Keeps a per-thread audio-thread mark that scopes set and restore, and zeroes frame ranges across
 * a buffer list.
 */
#include "platform/audio/AudioTypes.h"

#include <cstring>

namespace sb {

namespace {
thread_local bool tAudioThread = false;
}

bool AudioThread::isCurrent() { return tAudioThread; }

// The earlier value is saved so a nested scope restores the outer mark.
AudioThread::Scope::Scope() : previous_(tAudioThread) { tAudioThread = true; }
AudioThread::Scope::~Scope() { tAudioThread = previous_; }

void clearBuffers(const AudioBufferList& list, std::uint32_t from, std::uint32_t to) {
    // An empty or reversed range does nothing, and null buffers are skipped.
    if (to <= from) return;
    for (std::uint32_t b = 0; b < list.numberBuffers; ++b)
        if (list.buffers[b]) std::memset(list.buffers[b] + from, 0, (to - from) * sizeof(float));
}

}  // namespace sb
