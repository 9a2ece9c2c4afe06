#include "document/Waveform.h"

#include <algorithm>
#include <chrono>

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

double Waveform::read(const std::filesystem::path& path, Waveform& r, double startTime, double endTime,
                      const std::atomic<bool>& cancel) {
    constexpr std::uint32_t kChunkFrames = 16384;
    const auto began = std::chrono::steady_clock::now();
    auto opened = sb::AudioFile::openForReading(path);
    if (!opened.ok()) {
        sb::logf("Could not open audio URL %s", path.c_str());
        return 0;
    }
    auto& file = **opened;
    // Two interleaved float channels at the file's own rate: a mono file is seen twice.
    if (!file.setClientFormat(sb::AudioStreamDescription::float32(0, 2))) {
        sb::logf("Could not set output format on audiofile");
        return 0;
    }
    const double rate = file.fileDataFormat().sampleRate;
    const auto s = std::int64_t(rate * startTime);
    std::int64_t n = endTime != 0 ? std::int64_t(rate * endTime) - s : file.lengthFrames() - s;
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
    std::vector<float> buffer(std::size_t(kChunkFrames) * 2);
    double a = 0;
    int i = 0;
    bool ended = false;
    while (i < count && !cancel.load(std::memory_order_relaxed) && !ended) {
        a += framesPerPoint;
        float neg = 0, pos = 0, ms = 0;
        r.setPoint(i, 0, 0, 0);
        if (std::int64_t(a) < 1) continue;  // every point takes at least one frame
        while (std::int64_t(a) >= 1) {
            const auto want = std::uint32_t(std::min<std::int64_t>(std::int64_t(a), kChunkFrames));
            auto got = file.read(want, buffer.data());
            const std::uint32_t k = got.ok() ? *got : 0;
            if (k == 0) {
                sb::logf("end of file, breaking loop at %d chunks", i);
                ended = true;
                break;
            }
            float lo = buffer[0], hi = buffer[0], sum = 0;
            for (std::size_t j = 0; j < std::size_t(k) * 2; ++j) {
                const float v = buffer[j];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v * v;
            }
            neg = std::max(neg, -lo);
            pos = std::max(pos, hi);
            ms = std::max(ms, sum / float(2 * k));
            r.setPoint(i, neg, pos, ms);
            n -= k;
            if (n < 0) {
                sb::logf("end of file, breaking loop at %d chunks", i);
                ended = true;
                break;
            }
            a -= k;
            if (cancel.load(std::memory_order_relaxed)) break;
        }
        if (!ended) ++i;
    }
    r.setCount(i);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    sb::logf("Read waveform in %g seconds", took.count());
    return framesPerPoint;
}
