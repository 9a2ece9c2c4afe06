/*
 * Keeps the shown file's waveform record, serving it from a path-keyed cache while the file's
 * stamp still matches and otherwise reading it on a background thread with Waveform::read. On a
 * miss, loadURL makes the record first, enters it in the cache and the recency list, starts a
 * repeating redraw timer, then starts the reader. The reader posts back to the run loop, which
 * drops a cancelled record and calls finishLoading to stop the timer, join the thread and report
 * the end. Each read gets its own cancel token.
 */
#include "document/WaveformCache.h"


#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace fs = std::filesystem;

// Held weakly by the timer, the deferred retry and the reader's posted task; the destructor clears
// owner, so any of them that runs later does nothing.
struct WaveformCache::Shared {
    WaveformCache* owner;
};

namespace {

// Size, modification time and inode, the identity of a file's contents for the cache.

}  // namespace

WaveformCache::WaveformCache(int capacity, sb::RunLoop& loop)
    : capacity_(capacity), loop_(loop), cancel_(std::make_shared<std::atomic<bool>>(false)),
      shared_(std::make_shared<Shared>(Shared{this})) {}

// The order matters: stop the read, cut the back pointer so queued tasks do nothing, stop the
// timer, and only then join, so the reader is gone before the members are.
WaveformCache::~WaveformCache() {
    cancel_->store(true);
    shared_->owner = nullptr;
    if (timer_) timer_->invalidate();
    if (reader_.joinable()) reader_.join();
}

bool WaveformCache::loadURL(const std::optional<fs::path>& path) {
    // A new read never starts over a running one: the running read is told to stop and the call is
    // retried 0.25 s later, again and again until finishLoading has cleared loading_.
    if (loading_) {
        cancel_->store(true);
        std::weak_ptr<Shared> weak = shared_;
        loop_.after(kRedrawInterval, [weak, path] {
            if (auto s = weak.lock(); s && s->owner) s->owner->loadURL(path);
        });
        return false;
    }
    url_ = path;
    // Each read gets its own token, so a late cancel never reaches the next one.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    if (!path || path->empty()) {
        fullWave_.reset();
        finishLoading();
        return false;
    }
    const std::string key = path->string();
    const auto stamp = sb::files::fileStamp(*path);
    // A hit needs a readable stamp equal to the stored one, so a file whose stamp cannot be read
    // is always read again; a hit moves the key to the back of the recency list.
    if (auto it = cache_.find(key); it != cache_.end() && stamp && it->second.stamp == *stamp) {
        fullWave_ = it->second.wave;
        finishLoading();
        lastCaches_.erase(std::remove(lastCaches_.begin(), lastCaches_.end(), key), lastCaches_.end());
        lastCaches_.push_back(key);
        return true;
    }

    loading_ = true;
    if (loadingChanged) loadingChanged(true);
    auto wave = std::make_shared<Waveform>(capacity_);
    fullWave_ = wave;
    // A missing stamp is stored as a default FileStamp.
    cache_[key] = Entry{wave, stamp.value_or(sb::files::FileStamp{})};
    lastCaches_.erase(std::remove(lastCaches_.begin(), lastCaches_.end(), key), lastCaches_.end());
    lastCaches_.push_back(key);
    // With 101 keys the front one, the least recently shown, goes; it cannot be the key just
    // pushed to the back, so the new record stays shown.
    if (lastCaches_.size() > std::size_t(kCacheSize)) {
        const std::string oldest = lastCaches_.front();
        sb::logf("Removing from cache:\n%s", oldest.c_str());
        lastCaches_.erase(lastCaches_.begin());
        // Unlike deleted(): the read about to start must go on.
        drop(oldest);
    }
    std::weak_ptr<Shared> weak = shared_;
    timer_ = loop_.scheduleTimer(kRedrawInterval, true, [weak](sb::Timer&) {
        if (auto s = weak.lock(); s && s->owner && s->owner->needsDisplay) s->owner->needsDisplay();
    });
    // Assigning to a joinable std::thread ends the program, so the last reader is joined first.
    if (reader_.joinable()) reader_.join();
    auto cancel = cancel_;
    sb::RunLoop* loop = &loop_;
    // The thread keeps its own shares of the record and its token, so a later loadURL that
    // replaces cancel_ or fullWave_ does not touch this read.
    reader_ = std::thread([weak, wave, cancel, loop, file = *path, key] {
        Waveform::read(file, *wave, 0, 0, *cancel);
        const bool cancelled = cancel->load();
        if (cancelled) sb::logf("Cancelled");
        loop->post([weak, wave, cancelled, key] {
            auto s = weak.lock();
            if (!s || !s->owner) return;
            WaveformCache& self = *s->owner;
            // A cancelled record is not kept: only its own entry goes, not a newer one.
            if (cancelled) {
                if (auto it = self.cache_.find(key); it != self.cache_.end() && it->second.wave == wave)
                    self.cache_.erase(it);
            }
            self.finishLoading();
        });
    });
    return true;
}

// Nullopt when the path is not cached, its read did not take in every sample exactly once
// (negative peak), or the stamp has changed.
std::optional<Utils::KnownPeak> WaveformCache::knownPeak(const fs::path& path) const {
    const auto it = cache_.find(path.string());
    if (it == cache_.end()) return std::nullopt;
    const float peak = it->second.wave->wholeFilePeak();
    const auto stamp = sb::files::fileStamp(path);
    if (peak < 0 || !stamp || *stamp != it->second.stamp) return std::nullopt;
    return Utils::KnownPeak{peak, *stamp};
}

void WaveformCache::finishLoading() {
    if (needsDisplay) needsDisplay();
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    const bool wasLoading = loading_;
    loading_ = false;
    if (wasLoading && reader_.joinable()) reader_.join();
    if (wasLoading && loadingChanged) loadingChanged(false);
}

void WaveformCache::drop(const std::string& key) {
    auto it = cache_.find(key);
    if (it == cache_.end()) return;
    sb::logf("Removing %s from waveform cache", key.c_str());
    if (fullWave_ == it->second.wave) fullWave_.reset();
    cache_.erase(it);
}

void WaveformCache::clearCache() {
    sb::logf("CLEARING CACHE");
    for (auto it = cache_.begin(); it != cache_.end();) {
        if (it->second.wave == fullWave_ || it->second.wave == zoomWave_) {
            ++it;
            continue;
        }
        sb::logf("Removing cache for %s", it->first.c_str());
        it = cache_.erase(it);
    }
}

void WaveformCache::renamed(const fs::path& from, const fs::path& to) {
    // A moved folder takes the records of the files inside along.
    const std::string old = from.string(), now = to.string(), inside = old + "/";
    std::vector<std::pair<std::string, Entry>> moved;
    for (auto it = cache_.begin(); it != cache_.end();) {
        // The added "/" keeps a move of "/a/b" from catching "/a/bc".
        if (it->first == old || it->first.starts_with(inside)) {
            // For example, moving "/x/a" to "/y" turns the key "/x/a/f.wav" into "/y/f.wav".
            moved.emplace_back(now + it->first.substr(old.size()), std::move(it->second));
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [key, entry] : moved) {
        // The rename itself gives the file a new change time; contents and inode stay.
        if (auto now = sb::files::fileStamp(key); now && now->sameButChangeTime(entry.stamp)) entry.stamp = *now;
        cache_[key] = std::move(entry);
    }
}

void WaveformCache::deleted(const fs::path& path) {
    // Only a read of what went stops: the old name's report of a renamed file must not
    // stop the read its new name has just started.
    if (loading_ && url_ && sb::files::pathIsInside(*url_, path)) cancel_->store(true);
    drop(path.string());
}
