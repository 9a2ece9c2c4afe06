#include "document/Waveform.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/audio/AudioFile.h"
#include "platform/foundation/Log.h"

Waveform::Waveform(int capacity)
    : capacity_(std::max(0, capacity)), count_(capacity_), points_(new std::atomic<float>[std::size_t(capacity_) * 3]) {
    zeroPoints(0, capacity_);
}

void Waveform::setPoint(int i, float negativePeak, float positivePeak, float meanSquare) {
    auto* p = &points_[std::size_t(i) * 3];
    p[0].store(negativePeak, std::memory_order_relaxed);
    p[1].store(positivePeak, std::memory_order_relaxed);
    p[2].store(meanSquare, std::memory_order_relaxed);
}

void Waveform::zeroPoints(int from, int to) {
    for (int i = from; i < to; ++i) setPoint(i, 0, 0, 0);
}

namespace {

constexpr std::uint32_t kChunkFrames = 16384;
// A file is read in parts only when each part has at least this many frames.
constexpr std::int64_t kMinFramesPerPart = std::int64_t(1) << 19;
constexpr unsigned kMaxParts = 8;

// A run of frames read at once: at most kChunkFrames, all for one point.
struct Chunk {
    int point;
    std::int64_t from;  // frames after the start of the range
    std::uint32_t frames;
};

// The chunks a sequential read takes: each point adds framesPerPoint to what is
// owed and reads the whole frames owed (at least one), kChunkFrames at a time.
// The read ends early, with the point it was in left uncounted, at the end of
// the file or once more frames were taken than the range holds.
struct Plan {
    std::vector<Chunk> chunks;
    int count = 0;       // points completed
    bool ended = false;  // the file or the range ended before every point was read
};

Plan planChunks(int count, double framesPerPoint, std::int64_t rangeFrames, std::int64_t available) {
    Plan plan;
    std::int64_t n = rangeFrames, at = 0;
    double a = 0;
    int i = 0;
    while (i < count && !plan.ended) {
        a += framesPerPoint;
        if (std::int64_t(a) < 1) continue;
        while (std::int64_t(a) >= 1) {
            const auto want = std::min<std::int64_t>(std::int64_t(a), kChunkFrames);
            const auto k = std::min(want, std::max<std::int64_t>(0, available - at));
            if (k == 0) {
                plan.ended = true;
                break;
            }
            plan.chunks.push_back({i, at, std::uint32_t(k)});
            at += k;
            n -= k;
            if (n < 0) {
                plan.ended = true;
                break;
            }
            a -= double(k);
        }
        if (!plan.ended) ++i;
    }
    plan.count = i;
    return plan;
}

struct ChunkStats {
    float lo, hi, sum;
};

// The statistics of M chunks at once: each chunk's own running minimum, maximum and
// sum take its samples in order, as one chunk alone would, while the chunks'
// chains interleave to keep the processor busy.
template <int M>
void statsOf(const float* const* buffers, const std::uint32_t* frames, ChunkStats* out) {
    std::size_t common = SIZE_MAX;
    float lo[M], hi[M], sum[M];
    for (int b = 0; b < M; ++b) {
        common = std::min(common, std::size_t(frames[b]) * 2);
        lo[b] = hi[b] = buffers[b][0];
        sum[b] = 0;
    }
    for (std::size_t j = 0; j < common; ++j) {
#pragma GCC unroll 4
        for (int b = 0; b < M; ++b) {
            const float v = buffers[b][j];
            lo[b] = std::min(lo[b], v);
            hi[b] = std::max(hi[b], v);
            sum[b] += v * v;
        }
    }
    for (int b = 0; b < M; ++b) {
        for (std::size_t j = common; j < std::size_t(frames[b]) * 2; ++j) {
            const float v = buffers[b][j];
            lo[b] = std::min(lo[b], v);
            hi[b] = std::max(hi[b], v);
            sum[b] += v * v;
        }
        out[b] = {lo[b], hi[b], sum[b]};
    }
}

// Chunks taken together by one read.
constexpr int kGroup = 4;

// What one thread did with its chunks [first, last).
struct PartResult {
    bool cut = false;  // the file gave fewer frames than planned (it was cut short meanwhile)
    int cutPoint = 0;
    bool cancelled = false;
    int cancelPoint = 0;
    bool nanStart = false;  // a chunk began with NaN, which its statistics skip
};

PartResult readPart(sb::AudioFile& file, const std::vector<Chunk>& chunks, std::size_t first, std::size_t last,
                    std::int64_t start, Waveform& r, const std::atomic<bool>& cancel) {
    PartResult res;
    if (first == last) return res;
    std::vector<float> buffer(std::size_t(kChunkFrames) * 2 * kGroup);
    if (!file.seek(start + chunks[first].from)) {
        res.cut = true;
        res.cutPoint = chunks[first].point;
        return res;
    }
    int point = -1;
    float neg = 0, pos = 0, ms = 0;
    for (std::size_t c = first; c < last;) {
        if (cancel.load(std::memory_order_relaxed)) {
            res.cancelled = true;
            res.cancelPoint = chunks[c].point;
            return res;
        }
        // The chunks are consecutive in the file: one read takes the group.
        const int m = int(std::min<std::size_t>(kGroup, last - c));
        std::uint32_t want = 0;
        for (int b = 0; b < m; ++b) want += chunks[c + std::size_t(b)].frames;
        auto got = file.read(want, buffer.data());
        std::uint32_t left = got.ok() ? *got : 0;
        const float* buffers[kGroup];
        std::uint32_t frames[kGroup];
        int full = 0;  // chunks read whole, then at most one read in part
        std::size_t offset = 0;
        for (int b = 0; b < m && left > 0; ++b) {
            buffers[b] = buffer.data() + offset;
            frames[b] = std::min(left, chunks[c + std::size_t(b)].frames);
            offset += std::size_t(frames[b]) * 2;
            left -= frames[b];
            ++full;
        }
        ChunkStats stats[kGroup];
        if (full == kGroup) statsOf<kGroup>(buffers, frames, stats);
        else
            for (int b = 0; b < full; ++b) statsOf<1>(&buffers[b], &frames[b], &stats[b]);
        for (int b = 0; b < m; ++b) {
            const Chunk& ch = chunks[c + std::size_t(b)];
            if (ch.point != point) {
                point = ch.point;
                neg = pos = ms = 0;
                r.setPoint(point, 0, 0, 0);
            }
            const std::uint32_t k = b < full ? frames[b] : 0;
            if (k > 0) {
                res.nanStart = res.nanStart || std::isnan(buffers[b][0]);
                neg = std::max(neg, -stats[b].lo);
                pos = std::max(pos, stats[b].hi);
                ms = std::max(ms, stats[b].sum / float(2 * k));
                r.setPoint(point, neg, pos, ms);
            }
            if (k < ch.frames) {
                res.cut = true;
                res.cutPoint = point;
                return res;
            }
        }
        c += std::size_t(m);
    }
    return res;
}

}  // namespace

double Waveform::read(const std::filesystem::path& path, Waveform& r, double startTime, double endTime,
                      const std::atomic<bool>& cancel) {
    const auto began = std::chrono::steady_clock::now();
    r.wholeFilePeak_.store(-1, std::memory_order_release);
    auto opened = sb::AudioFile::openForReading(path);
    if (!opened.ok()) {
        sb::logf("Could not open audio URL %s", path.c_str());
        return 0;
    }
    auto& file = **opened;
    // Two interleaved float channels at the file's own rate: a mono file is seen twice.
    const auto client = sb::AudioStreamDescription::float32(0, 2);
    if (!file.setClientFormat(client)) {
        sb::logf("Could not set output format on audiofile");
        return 0;
    }
    const double rate = file.fileDataFormat().sampleRate;
    const auto s = std::int64_t(rate * startTime);
    const std::int64_t n = endTime != 0 ? std::int64_t(rate * endTime) - s : file.lengthFrames() - s;
    const int count = r.count();
    if (n <= 0 || count <= 0) {
        r.zeroPoints(0, count);
        return 0;
    }
    const double framesPerPoint = double(n) / count;
    r.setFramesPerPoint(framesPerPoint);
    if (!file.seek(s)) {
        r.zeroPoints(0, count);
        return 0;
    }
    const Plan plan = planChunks(count, framesPerPoint, n, file.lengthFrames() - s);

    // Linear PCM reads the same from any place, so a long file is cut into parts at
    // point boundaries, one thread each; the first part uses the file opened here.
    std::int64_t planned = 0;
    for (const Chunk& c : plan.chunks) planned += c.frames;
    unsigned parts = 1;
    if (file.fileDataFormat().isLinearPCM())
        parts = unsigned(std::clamp<std::int64_t>(planned / kMinFramesPerPart, 1,
                                                  std::min(kMaxParts, std::max(1u, std::thread::hardware_concurrency()))));
    std::vector<std::size_t> bounds{0};
    for (unsigned p = 1; p < parts; ++p) {
        const std::int64_t target = planned * p / parts;
        std::size_t c = bounds.back();
        while (c < plan.chunks.size() && plan.chunks[c].from < target) ++c;
        while (c < plan.chunks.size() && c > 0 && plan.chunks[c].point == plan.chunks[c - 1].point) ++c;
        bounds.push_back(c);
    }
    bounds.push_back(plan.chunks.size());
    std::vector<PartResult> results(parts);
    {
        std::vector<std::thread> threads;
        for (unsigned p = 1; p < parts; ++p) {
            threads.emplace_back([&, p] {
                auto own = sb::AudioFile::openForReading(path);
                if (!own.ok() || !(*own)->setClientFormat(client)) {
                    results[p].cut = true;
                    results[p].cutPoint = plan.chunks[bounds[p]].point;
                    return;
                }
                results[p] = readPart(**own, plan.chunks, bounds[p], bounds[p + 1], s, r, cancel);
            });
        }
        results[0] = readPart(file, plan.chunks, bounds[0], bounds[1], s, r, cancel);
        for (auto& t : threads) t.join();
    }

    // The first part that stopped early ends the record there, as a sequential read
    // would have; what later parts read is taken back.
    int i = plan.count;
    bool ended = plan.ended;
    bool exact = startTime == 0 && endTime == 0 && file.fileDataFormat().channelsPerFrame <= 2;
    for (const PartResult& res : results) {
        exact = exact && !res.nanStart;
        if (res.cut) {
            i = res.cutPoint;
            ended = true;
            r.zeroPoints(i + 1, count);
            break;
        }
        if (res.cancelled) {
            i = res.cancelPoint;
            exact = false;
            break;
        }
    }
    // A sequential read clears the point it ends in, even when it gets no frame for it.
    if (plan.ended && i == plan.count && i < count && (plan.chunks.empty() || plan.chunks.back().point != i))
        r.setPoint(i, 0, 0, 0);
    if (ended) sb::logf("end of file, breaking loop at %d chunks", i);
    if (exact && !ended && i == count) {
        float peak = 0;
        for (int p = 0; p < count; ++p) peak = std::max({peak, r.negativePeak(p), r.positivePeak(p)});
        // The points may leave the file's last frame or so unread; the peak takes it in.
        std::vector<float> tail(2 * 64);
        std::int64_t at = planned;
        if (at < file.lengthFrames() && !file.seek(at)) exact = false;
        while (exact && at < file.lengthFrames()) {
            auto got = file.read(std::uint32_t(std::min<std::int64_t>(64, file.lengthFrames() - at)), tail.data());
            if (!got.ok() || *got == 0) {
                exact = false;
                break;
            }
            for (std::size_t j = 0; j < std::size_t(*got) * 2; ++j) peak = std::max(peak, std::fabs(tail[j]));
            at += *got;
        }
        if (exact) r.wholeFilePeak_.store(peak, std::memory_order_release);
    }
    r.setCount(i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    sb::logf("Read waveform in %g seconds", took.count());
    return framesPerPoint;
}
