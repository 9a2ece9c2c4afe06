#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

// A compact summary of a stretch of audio: per point the negative peak (as a
// magnitude), the positive peak and the largest mean square of the chunks read
// for it, both channels taken together.
//
// One thread fills a record while the main thread draws it, so every value is a
// relaxed atomic: a drawing may show a partly filled record, never torn or freed
// memory (records are shared through shared_ptr).
class Waveform {
public:
    explicit Waveform(int capacity);

    int capacity() const { return capacity_; }
    // The capacity until a read ends, then the points completed.
    int count() const { return count_.load(std::memory_order_acquire); }
    void setCount(int n) { count_.store(n, std::memory_order_release); }
    double framesPerPoint() const { return framesPerPoint_.load(std::memory_order_relaxed); }
    void setFramesPerPoint(double f) { framesPerPoint_.store(f, std::memory_order_relaxed); }

    // The largest sample magnitude of the whole file, when the last read took in
    // every sample of every channel exactly once; negative when it did not.
    float wholeFilePeak() const { return wholeFilePeak_.load(std::memory_order_acquire); }

    float negativePeak(int i) const { return at(i, 0); }
    float positivePeak(int i) const { return at(i, 1); }
    float meanSquare(int i) const { return at(i, 2); }
    void setPoint(int i, float negativePeak, float positivePeak, float meanSquare);
    void zeroPoints(int from, int to);

    // Reads the range [startTime, endTime) of the file (seconds; an end of 0 means the
    // end of the file) into r. Answers the frames per point, or 0 when the file cannot
    // be read or the range is empty (the record is then zeroed). `cancel` is polled
    // between points and between chunks. A long linear PCM file is read in parts on
    // several threads, with the points it would have had read in one.
    static double read(const std::filesystem::path& path, Waveform& r, double startTime, double endTime,
                       const std::atomic<bool>& cancel);

private:
    float at(int i, int k) const { return points_[std::size_t(i) * 3 + std::size_t(k)].load(std::memory_order_relaxed); }

    int capacity_;
    std::atomic<int> count_;
    std::atomic<double> framesPerPoint_{0};
    std::atomic<float> wholeFilePeak_{-1};
    std::unique_ptr<std::atomic<float>[]> points_;
};
