#include "platform/audio/AudioFilePlayerUnit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioRingBuffer.h"
#include "platform/audio/FFmpegSupport.h"
#include "platform/foundation/Log.h"

namespace sb {

namespace {
constexpr std::size_t kRingFrames = 1 << 16;
constexpr std::uint32_t kChunk = 4096;

// A region: its place on the timeline in output frames, its stretch of the file in file frames.
struct Piece {
    double at;
    std::int64_t start;
    std::int64_t frames;
    std::uint32_t loops;
};
}  // namespace

// The decoder reads the schedule at the file's own rate and converts it as one
// continuous stream: a loop's seam and back-to-back regions keep the converter's
// history, so they sound as the file would played through.
struct AudioFilePlayerUnit::Stream {
    std::unique_ptr<AudioFile> file;
    std::vector<Piece> pieces;
    double ratio = 1;             // output frames per file frame
    SwrContext* swr = nullptr;    // null at equal rates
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
    std::int64_t done = 0;        // file frames of this pass read
    bool seeked = false;
    double runAt = 0;             // timeline frame where the converter's current stream began
    std::int64_t fed = 0;         // file frames fed to it since
    std::int64_t produced = 0;    // output frames made (written or waiting in `out`)
    bool flushed = true;          // the converter holds nothing
    std::vector<float> in[2] = {std::vector<float>(kChunk), std::vector<float>(kChunk)};
    std::vector<float> out[2];
    std::size_t outOff = 0, outLen = 0;
    // Audio thread.
    bool started = false;
    double played = 0;

    ~Stream() { swr_free(&swr); }

    bool setUp(double outputRate, double fileRate) {
        ratio = outputRate / fileRate;
        std::size_t cap = kChunk;
        if (outputRate != fileRate) {
            swr = ffmpeg::makeResampler(2, int(std::lround(fileRate)), int(std::lround(outputRate)));
            if (!swr) return false;
            cap = std::size_t(swr_get_out_samples(swr, int(kChunk))) + kChunk;
        }
        out[0].resize(cap);
        out[1].resize(cap);
        return true;
    }

    // Moves converted frames into the ring; false when the ring is full.
    bool drain(std::int64_t& budget) {
        while (outLen > outOff) {
            const std::size_t n = std::min<std::size_t>({outLen - outOff, ring.writable(), std::size_t(budget)});
            if (n == 0) return false;
            const float* ptrs[2] = {out[0].data() + outOff, out[1].data() + outOff};
            ring.write(ptrs, 2, n);
            outOff += n;
            budget -= std::int64_t(n);
        }
        outOff = outLen = 0;
        return true;
    }

    // Hands `frames` of `in` to the converter (or straight on at equal rates); 0 frames drains its tail.
    void convert(std::uint32_t frames) {
        float* dst[2] = {out[0].data(), out[1].data()};
        int got = 0;
        if (!swr) {
            std::copy_n(in[0].data(), frames, dst[0]);
            std::copy_n(in[1].data(), frames, dst[1]);
            got = int(frames);
        } else {
            const int cap = int(out[0].size());
            if (frames > 0) {
                const std::uint8_t* src[2] = {reinterpret_cast<const std::uint8_t*>(in[0].data()),
                                              reinterpret_cast<const std::uint8_t*>(in[1].data())};
                got = swr_convert(swr, reinterpret_cast<std::uint8_t**>(dst), cap, src, int(frames));
            } else {
                got = swr_convert(swr, reinterpret_cast<std::uint8_t**>(dst), cap, nullptr, 0);
            }
            got = std::max(0, got);
        }
        flushed = frames == 0;
        fed += frames;
        outOff = 0;
        outLen = std::size_t(got);
        produced += got;
    }

    // Ends the converter's stream: its tail joins the output, then it starts afresh.
    void endRun() {
        if (swr && !flushed) {
            convert(0);
            swr_init(swr);
        }
        flushed = true;
    }

    // Writes up to `budget` output frames; false once the whole schedule is written or on a read error.
    bool decodeSome(std::int64_t budget) {
        while (budget > 0 && !cancel.load(std::memory_order_relaxed)) {
            if (!drain(budget)) return true;
            if (piece >= pieces.size()) {
                if (swr && !flushed) {
                    endRun();
                    continue;
                }
                return false;
            }
            const Piece& p = pieces[piece];
            if (pass == 0 && done == 0 && !seeked) {
                // A region that does not follow on from where the stream reached starts after silence.
                if (p.at > runAt + double(fed) * ratio + 1) {
                    if (!flushed) {
                        endRun();
                        continue;
                    }
                    const auto gap = std::int64_t(std::llround(p.at)) - produced;
                    if (gap > 0) {
                        const auto n = std::uint32_t(std::min<std::int64_t>(gap, out[0].size()));
                        std::fill_n(out[0].data(), n, 0.0f);
                        std::fill_n(out[1].data(), n, 0.0f);
                        outOff = 0;
                        outLen = n;
                        produced += n;
                        continue;
                    }
                    runAt = double(produced);
                    fed = 0;
                }
            }
            if (!seeked) {
                if (!file->seek(p.start)) return false;
                seeked = true;
            }
            const auto want = std::uint32_t(std::min<std::int64_t>(p.frames - done, kChunk));
            if (want > 0) {
                float* ptrs[2] = {in[0].data(), in[1].data()};
                auto r = file->read(want, ptrs);
                const std::uint32_t got = r ? *r : 0;
                // A file shorter than its region: the rest is silence.
                if (got < want) {
                    std::fill(in[0].begin() + got, in[0].begin() + want, 0.0f);
                    std::fill(in[1].begin() + got, in[1].begin() + want, 0.0f);
                }
                convert(want);
            }
            done += want;
            if (done >= p.frames) {
                done = 0;
                seeked = false;
                if (p.loops == ScheduledAudioFileRegion::kLoopForever || pass < p.loops) {
                    ++pass;
                } else {
                    pass = 0;
                    ++piece;
                }
            }
        }
        return piece < pieces.size() || outLen > outOff || (swr && !flushed);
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
    // A file still arriving makes the decoder wait for its bytes; a cancel ends the wait.
    s->file->setInterruptFlag(&s->cancel);
    const double fileRate = s->file->fileDataFormat().sampleRate > 0 ? s->file->fileDataFormat().sampleRate : fileRate_;
    if (auto st = s->file->setClientFormat(AudioStreamDescription::float32(fileRate, 2, false)); !st) return st;
    if (!s->setUp(outputRate_, fileRate)) return makeError("Could not set up the sample-rate converter.");
    std::sort(schedule_.begin(), schedule_.end(), [](const auto& a, const auto& b) {
        return a.timeStamp.sampleTime < b.timeStamp.sampleTime;
    });
    double end = 0;
    for (const auto& r : schedule_) {
        Piece p;
        p.at = std::max(end, std::max(0.0, r.timeStamp.sampleTime));
        p.start = r.startFrame;
        p.frames = r.framesToPlay;
        p.loops = r.loopCount;
        if (p.frames <= 0) continue;
        s->pieces.push_back(p);
        if (p.loops == ScheduledAudioFileRegion::kLoopForever) break;
        end = p.at + double(p.frames) * s->ratio * (double(p.loops) + 1);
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
