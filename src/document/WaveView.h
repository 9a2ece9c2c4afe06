#pragma once
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "document/Waveform.h"
#include "document/WaveformCache.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/View.h"

namespace sb {
class ImageView;
class Label;
}  // namespace sb

class FadeView;
class WaveView;

// What the waveform view tells the document view. Handles: 0 start, 1 end.
class WaveViewDelegate {
public:
    virtual ~WaveViewDelegate() = default;
    // The user touched or dragged the cursor to this fraction of the view's width.
    virtual void waveViewMovedCursor(WaveView& view, double fraction) = 0;
    // True when a cursor drag begins, false when it ends.
    virtual void waveViewMovingCursor(WaveView& view, bool moving) = 0;
    // After every movement of a handle by the user.
    virtual void waveViewDidChangeSelection(WaveView& view) = 0;
    // The finger left a handle.
    virtual void waveViewDidSetSelectionHandle(WaveView& view, int handle) = 0;
};

// Shows the waveform of the document view's audio file: the whole file's record,
// or the zoom window's, drawn one column per point of width. Files are read on a
// background thread while the view redraws every 0.25 s; the last 100 files shown
// stay cached.
//
// On top: the play cursor, which the user can drag; in trim mode a start and an end
// handle along the bottom edge with dark shades outside the selection, optional
// snapping to a beat grid, and hold-to-zoom on a resting handle; the fade overlay.
// Times are seconds of the file.
class WaveView : public sb::View {
public:
    enum Handle { StartHandle = 0, EndHandle = 1 };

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
    // The cached record follows a file that was moved or renamed.
    void renamed(const std::filesystem::path& from, const std::filesystem::path& to) { cache_.renamed(from, to); }
    void deleted(const std::filesystem::path& path);

    const std::optional<std::filesystem::path>& url() const { return cache_.url(); }
    std::shared_ptr<Waveform> fullWave() const { return cache_.fullWave(); }
    std::shared_ptr<Waveform> zoomWave() const { return cache_.zoomWave(); }
    bool isLoading() const { return cache_.isLoading(); }
    WaveformCache& cache() { return cache_; }

    void setWaveDelegate(const std::shared_ptr<WaveViewDelegate>& d) { delegate_ = d; }

    // ---- the play cursor ----
    // Hiding also puts the cursor back to 0.
    bool cursorVisible() const;
    void setCursorVisible(bool visible);
    // The cursor as a fraction (0 to 1) of the file; while the user drags the cursor
    // the value is stored only.
    double cursorPos() const { return cursorPos_; }
    void setCursorPos(double fraction);
    // The user is dragging the cursor.
    bool moving() const { return moving_; }
    sb::View& cursor() { return *cursor_; }

    // ---- trim mode ----
    bool trimMode() const { return trimMode_; }
    // Refused (stays off) while the file's length is not above 0.
    void setTrimMode(bool on);
    double totalLength() const { return totalLength_; }
    void setTotalLength(double seconds) { totalLength_ = seconds; }
    double startPos() const { return startPos_; }
    void setStartPos(double seconds) { startPos_ = seconds; }
    double endPos() const { return endPos_; }
    void setEndPos(double seconds) { endPos_ = seconds; }
    // Keep start within [0, end] and end within [start, total length].
    void placeDraggedHandle(double t);
    void clipTrimStart();
    void clipTrimEnd();
    // Places the handles and shades from the times and redraws the overlay.
    void updateHandlePositions();
    double snapTime() const { return snapTime_; }
    void setSnapTime(double seconds);
    bool trimSnap() const { return trimSnap_; }
    void setTrimSnap(bool on);
    double fadeIn() const { return fadeIn_; }
    void setFadeIn(double seconds);
    double fadeOut() const { return fadeOut_; }
    void setFadeOut(double seconds);
    // The handle views and shades; null outside trim mode.
    sb::View* handle(int which) const { return handle_[which].get(); }
    sb::View* blacker(int which) const { return blacker_[which].get(); }
    // The handle under the finger, or -1.
    int dragHandle() const { return dragHandle_; }

    // Shows the text in capitals over the top of the view, then fades it out.
    void flashInfo(const std::string& text);
    sb::Label& infoLabel() { return *infoLabel_; }
    FadeView& fadeView() { return *fadeView_; }

    // ---- hold-to-zoom ----
    bool isZoomed() const { return zoomed_; }
    double zoomStart() const { return zoomStart_; }
    double zoomEnd() const { return zoomEnd_; }
    double originalMark() const { return originalMark_; }
    bool zoomingSoon() const { return zoomingSoon_; }
    bool animatingZoom() const { return animatingZoom_; }
    sb::View* zoomBox() const { return zoomBox_.get(); }

    void draw(sb::Context& ctx, const sb::Rect& rect) override;
    void layoutSubviews() override;
    void touchesBegan(const sb::Touch& touch) override;
    void touchesMoved(const sb::Touch& touch) override;
    void touchesEnded(const sb::Touch& touch) override;
    void touchesCancelled(const sb::Touch& touch) override;
    // Spins while a file is being read.
    sb::ActivityIndicatorView& activity() { return *activity_; }

private:
    void placeCursor();
    void cursorToFinger(double x);
    bool isTrimTouch(sb::Point p, double timestamp);
    void moveHandle(sb::Point p, double timestamp);
    void updateHandleHighlight();
    void autoZoom();
    void cancelZoom();
    void zoomOut();
    void animateZoomWithImage(const sb::Image& image);
    sb::Image snapshotWithOverlay() const;
    void redrawOverlay();

    WaveformCache cache_;
    std::weak_ptr<WaveViewDelegate> delegate_;
    std::shared_ptr<sb::ActivityIndicatorView> activity_;
    std::shared_ptr<sb::View> cursor_;
    std::shared_ptr<FadeView> fadeView_;
    std::shared_ptr<sb::Label> infoLabel_;
    std::array<std::shared_ptr<sb::View>, 2> handle_;
    std::array<std::shared_ptr<sb::View>, 2> blacker_;
    std::shared_ptr<sb::View> zoomBox_;
    std::shared_ptr<sb::ImageView> zoomImage_;

    double cursorPos_ = 0;
    bool moving_ = false;
    double totalLength_ = 0;
    double startPos_ = 0, endPos_ = 0;
    double fadeIn_ = 0, fadeOut_ = 0;
    double snapTime_ = 0.5;
    bool trimSnap_ = false;
    bool trimMode_ = false;
    int dragHandle_ = -1;
    sb::Point lastPoint_;
    double lastTime_ = 0;
    double lastX_ = 0;
    bool zoomingSoon_ = false;
    std::optional<sb::TaskId> zoomTask_;
    std::optional<sb::TaskId> infoFadeTask_;
    bool animatingZoom_ = false;
    bool zoomed_ = false;
    double zoomStart_ = 0, zoomEnd_ = 0, originalMark_ = 0;
};
