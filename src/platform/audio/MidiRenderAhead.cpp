#include "platform/audio/MidiRenderAhead.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/audio/MidiSequencer.h"
#include "platform/audio/SamplerUnit.h"

namespace sb {

namespace {
// Below the last bit of 24-bit audio: a standing sequencer's tail has died away.
constexpr float kSilence = 1.0f / 16777216.0f;
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kChangeWait = std::chrono::seconds(1);
}  // namespace

MidiRenderAhead::MidiRenderAhead(MidiSequencer& sequencer, SamplerUnit& sampler)
    : sequencer_(sequencer), sampler_(sampler), blockTimes_(kRingFrames / kBlock) {
    scratch_[0].assign(kBlock, 0.0f);
    scratch_[1].assign(kBlock, 0.0f);
}

MidiRenderAhead::~MidiRenderAhead() { shutdown(); }

MidiRenderAhead::Change::Change(MidiRenderAhead& owner) : owner_(owner) {
    owner_.waiting_.fetch_add(1);
    lock_ = std::unique_lock<std::mutex>(owner_.mutex_);
    owner_.waiting_.fetch_sub(1);
}

MidiRenderAhead::Change::~Change() {
    MidiRenderAhead& o = owner_;
    const std::uint64_t change = o.requested_.load(std::memory_order_relaxed) + 1;
    o.requested_.store(change, std::memory_order_release);
    if (!o.thread_.joinable()) o.thread_ = std::thread([&o] { o.run(); });
    lock_.unlock();
    o.wake_.notify_all();
    // Not on mutex_: the render thread may hold it for a block past the bound.
    std::unique_lock<std::mutex> lock(o.readyMutex_);
    o.readyChanged_.wait_for(lock, kChangeWait, [&] { return o.ready_.load() >= change; });
}

void MidiRenderAhead::shutdown() {
    if (!thread_.joinable()) return;
    waiting_.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.fetch_sub(1);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    quit_ = false;
}

bool MidiRenderAhead::settled() const {
    if (takenIn_ != requested_.load(std::memory_order_relaxed)) return false;
    const std::uint64_t ahead = std::min<std::uint64_t>(ring_.readable(), written_ - changeStart_);
    return !active_.load() || ahead >= kLeadFrames || ring_.writable() < kBlock;
}

bool MidiRenderAhead::wantsBlock() const {
    return active_.load(std::memory_order_relaxed) && ring_.writable() >= kBlock &&
           std::min<std::uint64_t>(ring_.readable(), written_ - changeStart_) < kLeadFrames;
}

bool MidiRenderAhead::waitUntilBuffered(double timeoutSeconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Room the audio thread made since the thread last looked.
    wake_.notify_all();
    return progress_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                              [&] { return !thread_.joinable() || settled(); });
}

void MidiRenderAhead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        // A change waiting for the lock goes first.
        if (waiting_.load() > 0) {
            wake_.wait(lock, [&] { return quit_ || waiting_.load() == 0; });
            continue;
        }
        const std::uint64_t wanted = requested_.load(std::memory_order_relaxed);
        if (wanted != takenIn_) {
            takeIn(wanted);
            tellProgress();
            continue;
        }
        if (wantsBlock()) {
            renderBlock();
            tellProgress();
            continue;
        }
        tellProgress();
        const auto more = [&] {
            return quit_ || waiting_.load() > 0 || requested_.load(std::memory_order_relaxed) != takenIn_ || wantsBlock();
        };
        // Active, it looks every few milliseconds for the room the audio thread makes.
        if (active_.load(std::memory_order_relaxed)) wake_.wait_for(lock, kPoll, more);
        else wake_.wait(lock, more);
    }
}

void MidiRenderAhead::tellProgress() {
    progress_.notify_all();
    if (ready_.load(std::memory_order_relaxed) == takenIn_) return;
    if (written_ - changeStart_ >= kBlock || !active_.load() || ring_.writable() < kBlock) {
        std::lock_guard<std::mutex> lock(readyMutex_);
        ready_.store(takenIn_);
        readyChanged_.notify_all();
    }
}

// The commands and messages of every change so far go to the sequencer and the
// sampler now, at a block's edge; the audio thread skips to what follows.
void MidiRenderAhead::takeIn(std::uint64_t change) {
    AudioBufferList none;
    none.numberBuffers = 2;
    none.buffers[0] = scratch_[0].data();
    none.buffers[1] = scratch_[1].data();
    sequencer_.render(sampler_, sampler_.sampleRate(), 0, none);
    takenIn_ = change;
    changeStart_ = written_;
    marker_.store(((written_ / kBlock) << 16) | (change & 0xFFFF), std::memory_order_release);
    active_.store(true);
}

void MidiRenderAhead::renderBlock() {
    std::fill(scratch_[0].begin(), scratch_[0].end(), 0.0f);
    std::fill(scratch_[1].begin(), scratch_[1].end(), 0.0f);
    AudioBufferList audio;
    audio.numberBuffers = 2;
    audio.buffers[0] = scratch_[0].data();
    audio.buffers[1] = scratch_[1].data();
    const double from = sequencer_.renderedSeconds();
    sequencer_.render(sampler_, sampler_.sampleRate(), kBlock, audio);
    const double step = (sequencer_.renderedSeconds() - from) / kBlock;
    // Read by the audio thread once the ring hands it the block.
    blockTimes_[(written_ / kBlock) % blockTimes_.size()] = {from, step};
    const float* src[2] = {scratch_[0].data(), scratch_[1].data()};
    ring_.write(src, 2, kBlock);
    written_ += kBlock;
    if (step == 0) {
        float peak = 0;
        for (const auto& c : scratch_)
            for (float x : c) peak = std::max(peak, std::fabs(x));
        if (peak < kSilence) active_.store(false);
    }
}

void MidiRenderAhead::skipTo(std::uint64_t frame) {
    if (frame > read_) read_ += ring_.skip(frame - read_);
}

void MidiRenderAhead::render(std::uint32_t frames, AudioBufferList& audio, bool rampingOut) {
    if (frames == 0 || audio.numberBuffers == 0) return;
    float* dst[2] = {audio.buffers[0], audio.numberBuffers > 1 ? audio.buffers[1] : nullptr};
    // In this order: every frame ready now was written before the marker read
    // next, and that marker's change is at most the newest one read after it.
    const std::uint64_t ready = read_ + ring_.readable();
    const std::uint64_t marker = marker_.load(std::memory_order_acquire);
    const std::uint64_t wanted = requested_.load(std::memory_order_acquire);
    if (rampingOut) {
        // What sounds now goes on up to where a newer change's output begins.
        const std::uint64_t end = marker != seenMarker_ ? std::max(read_, (marker >> 16) * kBlock) : ready;
        read_ += ring_.read(dst, 2, 0, std::min<std::uint64_t>(frames, end - read_));
        return;
    }
    if (marker != seenMarker_) {
        seenMarker_ = marker;
        skipTo((marker >> 16) * kBlock);
    }
    if ((marker & 0xFFFF) != (wanted & 0xFFFF)) {
        // The render thread has not taken the newest change in: what it rendered is stale.
        skipTo(ready);
        return;
    }
    const std::size_t n = std::min<std::size_t>(frames, ring_.readable());
    if (n > 0) {
        const std::uint64_t last = read_ + n - 1;
        const BlockTime& t = blockTimes_[(last / kBlock) % blockTimes_.size()];
        const double played = t.seconds + t.step * double(last % kBlock + 1);
        ring_.read(dst, 2, 0, n);
        read_ += n;
        if (requested_.load(std::memory_order_acquire) == wanted) sequencer_.setPlayedPosition(played);
    }
    if (n < frames && active_.load(std::memory_order_relaxed)) underruns_.fetch_add(frames - n, std::memory_order_relaxed);
}

}  // namespace sb
