#include "platform/audio/AudioFilePlayerUnit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioRingBuffer.h"
#include "platform/foundation/Log.h"

namespace sb {

namespace {
constexpr std::size_t kRingFrames = 1 << 16;
constexpr std::uint32_t kChunk = 4096;

// A region in output frames.
struct Piece {
    std::int64_t at;       // timeline position
    std::int64_t start;    // file position (output frames)
    std::int64_t frames;
    std::uint32_t loops;
};
}  // namespace

struct AudioFilePlayerUnit::Stream {
    std::unique_ptr<AudioFile> file;
    std::vector<Piece> pieces;
    AudioRingBuffer ring{2, kRingFrames};
    std::thread decoder;
    std::atomic<bool> cancel{false};
    std::atomic<bool> decodeDone{false};
    std::uint64_t resetSeq = 0;
    double startSample = -1;
    std::uint32_t tag = 0;
    // Decoder position (prime on the main thread, then the decoder thread).
    std::size_t piece = 0;
    std::uint64_t pass = 0;
    std::int64_t done = 0;       // frames of this pass written
    std::int64_t cursor = 0;     // timeline frames written
    bool seeked = false;
    std::vector<float> buf[2] = {std::vector<float>(kChunk), std::vector<float>(kChunk)};
    // Audio thread.
    bool started = false;
    double played = 0;

    // Writes up to `budget` frames; false once the whole schedule is written or on a read error.
    bool decodeSome(std::int64_t budget) {
        while (budget > 0 && !cancel.load(std::memory_order_relaxed)) {
            if (piece >= pieces.size()) return false;
            const Piece& p = pieces[piece];
            float* ptrs[2] = {buf[0].data(), buf[1].data()};
            const std::size_t space = ring.writable();
            if (space == 0) return true;
            if (cursor < p.at) {  // a gap before the region: silence
                const auto n = std::int64_t(std::min<std::size_t>({std::size_t(p.at - cursor), space, kChunk,
                                                                   std::size_t(budget)}));
                std::fill_n(buf[0].data(), n, 0.0f);
                std::fill_n(buf[1].data(), n, 0.0f);
                ring.write(ptrs, 2, std::size_t(n));
                cursor += n;
                budget -= n;
                continue;
            }
            if (!seeked) {
                if (!file->seek(p.start)) return false;
                seeked = true;
            }
            const auto want = std::uint32_t(std::min<std::int64_t>(
                {p.frames - done, std::int64_t(space), std::int64_t(kChunk), budget}));
            std::uint32_t got = 0;
            if (want > 0) {
                auto r = file->read(want, ptrs);
                got = r ? *r : 0;
                // A file shorter than its region: the rest is silence.
                if (got < want) {
                    std::fill(buf[0].begin() + got, buf[0].begin() + want, 0.0f);
                    std::fill(buf[1].begin() + got, buf[1].begin() + want, 0.0f);
                    got = want;
                }
                ring.write(ptrs, 2, got);
            }
            done += got;
            cursor += got;
            budget -= got;
            if (done >= p.frames) {
                done = 0;
                seeked = false;
                if (p.loops == ScheduledAudioFileRegion::kLoopForever || pass < p.loops) {
                    ++pass;
                    if (p.frames == 0) return false;
                } else {
                    pass = 0;
                    ++piece;
                }
            }
        }
        return piece < pieces.size();
    }

    void run() {
        while (!cancel.load()) {
            if (!decodeSome(kChunk)) break;
            if (ring.writable() < kChunk) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        decodeDone.store(true);
    }
};

AudioFilePlayerUnit::AudioFilePlayerUnit() = default;

AudioFilePlayerUnit::~AudioFilePlayerUnit() {
    reclaim();
    destroy(primed_);
    destroy(pending_.exchange(nullptr));
    destroy(current_);
    if (next_ != current_) destroy(next_);
}

void AudioFilePlayerUnit::destroy(Stream* s) {
    if (!s) return;
    s->cancel.store(true);
    if (s->decoder.joinable()) s->decoder.join();
    if (s == newest_) newest_ = nullptr;
    delete s;
}

void AudioFilePlayerUnit::setScheduledFile(const std::filesystem::path& path, double fileSampleRate) {
    path_ = path;
    fileRate_ = fileSampleRate > 0 ? fileSampleRate : outputRate_;
}

Status AudioFilePlayerUnit::scheduleRegion(const ScheduledAudioFileRegion& region) {
    if (path_.empty()) return makeError("No file is scheduled.");
    if (region.startFrame < 0) return makeError("A region cannot start before the file.");
    schedule_.push_back(region);
    return {};
}

Status AudioFilePlayerUnit::prime(std::uint32_t frames) {
    reclaim();
    destroy(primed_);
    primed_ = nullptr;
    auto s = std::make_unique<Stream>();
    auto f = AudioFile::openForReading(path_);
    if (!f) return f.error();
    s->file = std::move(*f);
    if (auto st = s->file->setClientFormat(AudioStreamDescription::float32(outputRate_, 2, false)); !st) return st;
    const double ratio = outputRate_ / fileRate_;
    std::sort(schedule_.begin(), schedule_.end(), [](const auto& a, const auto& b) {
        return a.timeStamp.sampleTime < b.timeStamp.sampleTime;
    });
    std::int64_t end = 0;
    for (const auto& r : schedule_) {
        Piece p;
        p.at = std::max<std::int64_t>(end, std::llround(std::max(0.0, r.timeStamp.sampleTime)));
        p.start = std::llround(double(r.startFrame) * ratio);
        p.frames = std::llround(double(r.framesToPlay) * ratio);
        p.loops = r.loopCount;
        if (p.frames <= 0) continue;
        s->pieces.push_back(p);
        end = p.loops == ScheduledAudioFileRegion::kLoopForever ? INT64_MAX
                                                                : p.at + p.frames * (std::int64_t(p.loops) + 1);
        if (end == INT64_MAX) break;
    }
    schedule_.clear();
    s->decodeSome(frames ? frames : kDefaultPrimeFrames);
    Stream* raw = s.release();
    raw->decoder = std::thread([raw] { raw->run(); });
    primed_ = raw;
    return {};
}

Status AudioFilePlayerUnit::setStartTimeStamp(const AudioTimeStamp& time, std::uint32_t tag) {
    if (!primed_) {
        if (auto st = prime(); !st) return st;
    }
    Stream* s = primed_;
    primed_ = nullptr;
    s->startSample = time.sampleTime;
    s->tag = tag;
    s->resetSeq = resetCount_.load();
    newest_ = s;
    // A stream the audio thread never took is ours to free.
    destroy(pending_.exchange(s, std::memory_order_acq_rel));
    newest_ = s;
    return {};
}

void AudioFilePlayerUnit::reset() {
    schedule_.clear();
    destroy(primed_);
    primed_ = nullptr;
    resetCount_.fetch_add(1, std::memory_order_acq_rel);
    destroy(pending_.exchange(nullptr, std::memory_order_acq_rel));
    reclaim();
}

void AudioFilePlayerUnit::reclaim() {
    Stream* s = nullptr;
    while (retired_.pop(s)) destroy(s);
}

bool AudioFilePlayerUnit::waitUntilBuffered(double timeoutSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < until) {
        reclaim();
        Stream* s = newest_;
        if (!s || s->decodeDone.load() || s->ring.writable() < kChunk) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

void AudioFilePlayerUnit::retire(Stream* s) {
    if (!s) return;
    s->cancel.store(true, std::memory_order_relaxed);
    // The queue holds far more than the main thread lets pile up; were it ever
    // full, leaking the stream is better than freeing it here.
    retired_.push(s);
}

void AudioFilePlayerUnit::resetFromRenderThread() {
    retire(current_);
    current_ = nullptr;
    playTime_.store(-1, std::memory_order_release);
}

void AudioFilePlayerUnit::render(const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& audio) {
    const std::uint64_t resets = resetCount_.load(std::memory_order_acquire);
    if (resets != seenReset_) {
        seenReset_ = resets;
        resetFromRenderThread();
        if (next_ && next_->resetSeq < resets) {
            retire(next_);
            next_ = nullptr;
        }
    }
    if (Stream* p = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
        retire(next_);
        next_ = p;
    }
    std::uint32_t offset = 0;
    info_ = RenderInfo{};
    if (!current_ && next_) {
        const double start = next_->startSample;
        if (start < 0 || start < time.sampleTime + frames) {
            current_ = next_;
            next_ = nullptr;
            current_->started = true;
            current_->played = 0;
            if (start >= 0 && start > time.sampleTime) offset = std::uint32_t(start - time.sampleTime);
            info_.started = true;
            info_.startOffset = offset;
            info_.tag = current_->tag;
        }
    }
    if (!current_) return;
    info_.playing = true;
    info_.startPlayTime = current_->played - offset;
    float* dst[2] = {audio.buffers[0], audio.numberBuffers > 1 ? audio.buffers[1] : nullptr};
    const std::size_t want = frames - offset;
    const std::size_t got = current_->ring.read(dst, 2, offset, want);
    double advance = double(got);
    if (got < want) {
        if (current_->decodeDone.load(std::memory_order_acquire) && current_->ring.readable() == 0)
            advance = double(want);  // past the schedule: time goes on in silence
        else
            underruns_.fetch_add(want - got, std::memory_order_relaxed);
    }
    current_->played += advance;
    playTime_.store(current_->played, std::memory_order_release);
}

}  // namespace sb
