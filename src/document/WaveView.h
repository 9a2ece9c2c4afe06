#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "document/Waveform.h"
#include "document/WaveformCache.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/View.h"

// Shows the waveform of the document view's audio file: the whole file's record,
// or the zoom window's, drawn one column per point of width. Files are read on a
// background thread while the view redraws every 0.25 s; the last 100 files shown
// stay cached.
class WaveView : public sb::View {
public:
    explicit WaveView(const sb::Rect& frame = {});
    ~WaveView() override;
    std::string className() const override { return "WaveView"; }

    // Points per record: the main screen's width less 20, taken when the view is made.
    int waveLen() const { return cache_.capacity(); }

    // A file or nothing; false when the call is deferred or there is no file.
    bool loadURL(const std::optional<std::filesystem::path>& url);
    // Reads a range of the current file (seconds; an end of 0 means the end of the
    // file) into r on the calling thread; the frames per point, or 0.
    double readWaveformInto(Waveform& r, double startTime, double endTime);
    void clearCache() { cache_.clearCache(); }
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) { cache_.renamed(from, to); }
    void deleted(const std::filesystem::path& path);

    const std::optional<std::filesystem::path>& url() const { return cache_.url(); }
    std::shared_ptr<Waveform> fullWave() const { return cache_.fullWave(); }
    std::shared_ptr<Waveform> zoomWave() const { return cache_.zoomWave(); }
    bool isLoading() const { return cache_.isLoading(); }
    WaveformCache& cache() { return cache_; }

    bool trimMode() const { return trimMode_; }
    void setTrimMode(bool on);
    // The zoom window in seconds and where the dragged handle stood before the zoom.
    bool isZoomed() const { return zoomed_; }
    void setZoom(std::shared_ptr<Waveform> wave, double zoomStart, double zoomEnd, double originalMark);
    void clearZoom();

    // The play cursor: a line at a fraction 0 to 1 of the width; anything else
    // (out of range, not a number) is clamped, NaN to 0.
    double cursorPosition() const { return cursorPosition_; }
    void setCursorPosition(double fraction);
    bool cursorVisible() const;
    void setCursorVisible(bool visible);
    sb::View& cursor() { return *cursor_; }
    // The file's length in seconds, as the info line read it.
    double totalLength() const { return totalLength_; }
    void setTotalLength(double seconds) { totalLength_ = seconds; }

    void draw(sb::Context& ctx, const sb::Rect& rect) override;
    void layoutSubviews() override;
    // Spins while a file is being read.
    sb::ActivityIndicatorView& activity() { return *activity_; }

private:
    void placeCursor();

    WaveformCache cache_;
    std::shared_ptr<sb::ActivityIndicatorView> activity_;
    std::shared_ptr<sb::View> cursor_;
    double cursorPosition_ = 0;
    double totalLength_ = 0;
    bool trimMode_ = false;
    bool zoomed_ = false;
    double zoomStart_ = 0, zoomEnd_ = 0, originalMark_ = 0;
};
