#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioUtils.h"
#include "document/Waveform.h"
#include "platform/foundation/FileSystem.h"

namespace sb {
class RunLoop;
class Timer;
}  // namespace sb

// The waveform view's file side: which file is shown, its record (from the cache
// or read on a background thread while the view redraws every 0.25 s), and the
// cache of the last 100 files shown. Every call, and every change of the cache,
// happens on the loop's thread.
//
// A cache entry belongs to a path and to the size, modification time and inode the
// file had when it was read, so a file replaced at the same path is read again.
class WaveformCache {
public:
    static constexpr int kCacheSize = 100;
    static constexpr double kRedrawInterval = 0.25;

    // capacity: points per record (the view's WAVELEN).
    WaveformCache(int capacity, sb::RunLoop& loop);
    ~WaveformCache();
    WaveformCache(const WaveformCache&) = delete;
    WaveformCache& operator=(const WaveformCache&) = delete;

    // Called to mark the view for redrawing: every 0.25 s while loading and once at the end.
    std::function<void()> needsDisplay;
    // Called when a background read starts (true) and when it has finished (false).
    std::function<void(bool)> loadingChanged;

    // Shows the file: from the cache, or by starting a read. False when the call is
    // deferred (a read is still stopping; it is made again 0.25 s later) or path is empty.
    bool loadURL(const std::optional<std::filesystem::path>& path);
    // Drops every cached record but the shown ones.
    void clearCache();
    // The record cached for `from` (or for files inside it) moves to `to`.
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to);
    // Stops a read of the path (or of a file inside it) and drops the path's record.
    void deleted(const std::filesystem::path& path);

    // The peak of the path's whole file from its finished record, while the file keeps
    // the size, modification time and inode it was read with; nullopt otherwise.
    std::optional<Utils::KnownPeak> knownPeak(const std::filesystem::path& path) const;

    const std::optional<std::filesystem::path>& url() const { return url_; }
    std::shared_ptr<Waveform> fullWave() const { return fullWave_; }
    std::shared_ptr<Waveform> zoomWave() const { return zoomWave_; }
    void setZoomWave(std::shared_ptr<Waveform> w) { zoomWave_ = std::move(w); }
    bool isLoading() const { return loading_; }
    // The current read's cancel flag, which a read on the main thread (the zoom) polls too.
    const std::atomic<bool>& cancelFlag() const { return *cancel_; }
    int capacity() const { return capacity_; }

    // Tests and the memory report.
    bool isCached(const std::filesystem::path& path) const { return cache_.count(path.string()) != 0; }
    std::size_t cachedCount() const { return cache_.size(); }
    const std::vector<std::string>& recency() const { return lastCaches_; }

private:
    struct Entry {
        std::shared_ptr<Waveform> wave;
        sb::files::FileStamp stamp;
    };
    struct Shared;  // what the reading thread may reach after this object is gone

    void finishLoading();
    void drop(const std::string& key);

    int capacity_;
    sb::RunLoop& loop_;
    std::optional<std::filesystem::path> url_;
    std::shared_ptr<Waveform> fullWave_;
    std::shared_ptr<Waveform> zoomWave_;
    std::map<std::string, Entry> cache_;
    std::vector<std::string> lastCaches_;
    bool loading_ = false;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<sb::Timer> timer_;
    std::thread reader_;
    std::shared_ptr<Shared> shared_;
};
