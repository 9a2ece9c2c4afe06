/*
 * Shows the cached waveform of one audio file and hosts, above it, the fade and grid overlay, a
 * playback cursor, a loading indicator and a flashing info label. A touch either moves the cursor
 * or, in trim mode, drags the nearer of two selection handles along the bottom strip, and each
 * change goes to the delegate. startPos_ and endPos_ hold the selection in file seconds. Resting a
 * dragged handle for a second zooms in on a short window around it: a detailed waveform is read
 * for zoomStart_ to zoomEnd_ and the view animates from a snapshot. Lifting the finger zooms out.
 * While zoomed_ is set, every position is measured against that window and not the whole file.
 */
#include "document/WaveView.h"

#include <algorithm>
#include <cmath>

#include "document/FadeView.h"
#include "document/WaveGeometry.h"
#include "document/WaveformDrawing.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace {
const sb::Color kCursorColor = sb::Color::whiteLevel(1, 0.5);
const sb::Color kCursorDragColor = sb::Color::whiteLevel(1, 0.9);
const sb::Color kShadeColor = sb::Color::whiteLevel(0, 0.6);
constexpr double kHoldToZoom = 1.0;     // seconds of rest on a handle
constexpr double kRestingSpeed = 10;    // points per second
}  // namespace

WaveView::WaveView(const sb::Rect& frame)
    : View(frame), cache_(int(sb::Screen::main().bounds().size.width - 20), sb::RunLoop::main()) {
    setOpaque(true);
    setExclusiveTouch(true);
    setMultipleTouchEnabled(false);
    setClipsToBounds(true);
    setContentMode(sb::ContentMode::Redraw);
    // The cache calls back once a waveform is ready, so the view redraws without polling.
    cache_.needsDisplay = [this] { setNeedsDisplay(); };
    const sb::Rect b = bounds();

    fadeView_ = std::make_shared<FadeView>(b, this);
    fadeView_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    addSubview(fadeView_);

    // The cursor is a one-point-wide line inset a point from the top and the bottom, and stays
    // hidden until setCursorVisible.
    cursor_ = std::make_shared<sb::View>(sb::Rect(0, 1, 1, std::max(0.0, b.height() - 2)));
    cursor_->setAutoresizingMask(sb::AutoresizingFlexibleHeight);
    cursor_->setBackgroundColor(kCursorColor);
    cursor_->setUserInteractionEnabled(false);
    cursor_->setHidden(true);
    addSubview(cursor_);

    activity_ = std::make_shared<sb::ActivityIndicatorView>(sb::ActivityIndicatorView::Style::WhiteLarge);
    addSubview(activity_);
    // Drives the indicator from the cache's loading state, for example while a waveform is being
    // read.
    cache_.loadingChanged = [this](bool loading) {
        if (loading) activity_->startAnimating();
        else activity_->stopAnimating();
    };

    infoLabel_ = std::make_shared<sb::Label>(sb::Rect(0, 0, b.width(), 30));
    infoLabel_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    infoLabel_->setBackgroundColor(std::nullopt);
    infoLabel_->setFont(sb::Font("Play", 15));
    infoLabel_->setTextColor(sb::Color::white());
    infoLabel_->setTextAlignment(sb::TextAlignment::Center);
    infoLabel_->setUserInteractionEnabled(false);
    // Stays invisible until flashInfo shows it.
    infoLabel_->setAlpha(0);
    addSubview(infoLabel_);
}

WaveView::~WaveView() {
    sb::logf("DEALLOCATING WAVEVIEW");
    // The pending zoom and label-fade tasks call back into this view, so they are cancelled with
    // it.
    if (zoomTask_) sb::RunLoop::main().cancel(*zoomTask_);
    if (infoFadeTask_) sb::RunLoop::main().cancel(*infoFadeTask_);
}

void WaveView::layoutSubviews() {
    View::layoutSubviews();
    activity_->setCenter({bounds().midX(), bounds().midY()});
    // After a size change the handles are placed again at their times in the new width, and the
    // cursor likewise.
    if (trimMode_) updateHandlePositions();
    placeCursor();
}

// ---- file side ----

bool WaveView::loadURL(const std::optional<std::filesystem::path>& url) { return cache_.loadURL(url); }

double WaveView::readWaveformInto(Waveform& r, double startTime, double endTime) {
    // Without a loaded file nothing is read and 0 is returned; the cache's cancel flag lets a
    // newer load stop the read.
    if (!cache_.url()) return 0;
    return Waveform::read(*cache_.url(), r, startTime, endTime, cache_.cancelFlag());
}

void WaveView::deleted(const std::filesystem::path& path) {
    cache_.deleted(path);
    setNeedsDisplay();
}

// ---- cursor ----

bool WaveView::cursorVisible() const { return !cursor_->isHidden(); }

void WaveView::setCursorVisible(bool visible) {
    cursor_->setHidden(!visible);
    // Hiding also sends the position back to the file's start.
    if (!visible) setCursorPos(0);
}

void WaveView::setCursorPos(double fraction) {
    // NaN becomes 0 so that the cursor never gets a NaN position.
    cursorPos_ = std::isnan(fraction) ? 0 : fraction;
    // While the finger drags the cursor, outside positions are stored but not shown, so the finger
    // keeps control.
    if (!moving_) placeCursor();
}

void WaveView::placeCursor() {
    const double W = bounds().width(), H = bounds().height();
    double x;
    if (zoomed_) {
        const double span = zoomEnd_ - zoomStart_;
        // File time over the window: with W = 300, a 10 to 12 s window in a 60 s file and a
        // position of 0.18 (10.8 s), x = 150 * 0.8 = 120.
        x = span > 0 ? sb::floorF(float(W / span * (totalLength_ * cursorPos_ - zoomStart_))) : -1;
        // A cursor outside the zoom window is hidden by alpha, not moved to an edge.
        if (!(x >= 0 && x <= W)) {
            cursor_->setAlpha(0);
            return;
        }
    } else {
        // Flooring then adding 0.5 centres the one-point line on a pixel; the clamp keeps it
        // inside the view, even when the view is narrower than a point.
        x = std::clamp(double(sb::floorF(float(W * cursorPos_))) + 0.5, 0.5, std::max(0.5, W - 0.5));
    }
    cursor_->setCenter({x, H / 2});
    cursor_->setAlpha(1);
}

void WaveView::cursorToFinger(double x) {
    const double W = bounds().width(), H = bounds().height();
    // In trim mode the finger's cursor stays between the two handles.
    if (trimMode_ && handle_[StartHandle] && handle_[EndHandle])
        x = std::clamp(x, handle_[StartHandle]->center().x,
                       std::max(handle_[StartHandle]->center().x, handle_[EndHandle]->center().x));
    cursor_->setCenter({std::clamp(std::floor(x) + 0.5, 0.5, std::max(0.5, W - 0.5)), H / 2});
    // The delegate gets the clamped finger x over the width, as a fraction of the view.
    if (auto d = delegate_.lock(); d && W > 0) d->waveViewMovedCursor(*this, x / W);
}

// ---- trim mode ----

void WaveView::setTrimMode(bool on) {
    // A file of no length has nothing to trim, and every handle position would divide by 0.
    if (on && !(totalLength_ > 0 && std::isfinite(totalLength_))) on = false;
    // Setting the same mode again does nothing, so handles are built once per entry.
    if (on == trimMode_) return;
    trimMode_ = on;
    // Any drag in progress is dropped when the mode changes.
    dragHandle_ = -1;
    const double W = bounds().width(), H = bounds().height();
    if (on) {
        // Handles are 35 points on a phone and 45 elsewhere; they sit at the bottom edge, 2.5
        // points up.
        const double c = sb::Screen::main().idiom() == sb::UserInterfaceIdiom::Phone ? 35 : 45;
        for (int i = 0; i < 2; ++i) {
            blacker_[i] = std::make_shared<sb::View>(sb::Rect(i == StartHandle ? 0 : W - c, 0, 1, H));
            blacker_[i]->setBackgroundColor(kShadeColor);
            blacker_[i]->setUserInteractionEnabled(false);
            handle_[i] = std::make_shared<sb::View>(sb::Rect(i == StartHandle ? 0 : W - c, H - c - 2.5, c, c));
            handle_[i]->setExclusiveTouch(true);
            handle_[i]->setBorder(1, sb::Color::whiteLevel(0.6));
            handle_[i]->setCornerRadius(c / 2);
            auto& l = handle_[i]->layer();
            l.shadowColor = sb::Color::black();
            l.shadowOffset = {0, 0};
            l.shadowOpacity = 0.6;
            l.shadowRadius = 6;
            blacker_[i]->setAlpha(0);
            handle_[i]->setAlpha(0);
        }
        // Over the overlay and the zoom snapshot, under the label.
        for (auto* v : {&blacker_[0], &handle_[0], &blacker_[1], &handle_[1]})
            insertSubviewBelow(*v, infoLabel_.get());
        // Both handles are first placed at the middle, then given their real times inside the
        // animation, so they slide out from the centre to the file's ends.
        startPos_ = endPos_ = totalLength_ / 2;
        updateHandlePositions();
        startPos_ = 0;
        endPos_ = totalLength_;
        View::animate(0.5, [this] {
            for (int i = 0; i < 2; ++i) {
                blacker_[i]->setAlpha(1);
                handle_[i]->setAlpha(1);
            }
            updateHandlePositions();
        });
        // Sets both handles to the resting colour, since no handle is dragged.
        updateHandleHighlight();
    } else {
        // Forgotten at once, so that trim mode entered again during the fade gets its own.
        auto views = std::array<std::shared_ptr<sb::View>, 4>{blacker_[0], handle_[0], blacker_[1], handle_[1]};
        handle_ = {};
        blacker_ = {};
        // Leaving trim mode also ends any zoom.
        cancelZoom();
        View::animate(
            0.5,
            [views] {
                for (auto& v : views)
                    if (v) v->setAlpha(0);
            },
            [views](bool) {
                for (auto& v : views)
                    if (v) v->removeFromSuperview();
            });
    }
    setNeedsDisplay();
    redrawOverlay();
}

// The dragged handle goes to time t, snapped when snapping is on, and kept in order.
void WaveView::placeDraggedHandle(double t) {
    // The start snaps to the beat grid, while the end snaps so that the selection is a whole
    // number of beats from the start.
    if (dragHandle_ == StartHandle) {
        startPos_ = trimSnap_ ? WaveGeometry::snapToBeat(t, snapTime_) : t;
        clipTrimStart();
    } else {
        endPos_ = trimSnap_ ? WaveGeometry::snapEndToBeats(t, startPos_, snapTime_) : t;
        clipTrimEnd();
    }
}

// Keeps 0 <= start <= end.
void WaveView::clipTrimStart() {
    if (startPos_ < 0)
        startPos_ = 0;
    else if (startPos_ > endPos_)
        startPos_ = endPos_;
}

// Keeps start <= end <= the file's length.
void WaveView::clipTrimEnd() {
    if (endPos_ < startPos_)
        endPos_ = startPos_;
    else if (endPos_ > totalLength_)
        endPos_ = totalLength_;
}

// The dragged handle is drawn brighter than the resting one.
void WaveView::updateHandleHighlight() {
    for (int i = 0; i < 2; ++i)
        if (handle_[i]) handle_[i]->setBackgroundColor(sb::Color::whiteLevel(0.5, dragHandle_ == i ? 0.7 : 0.4));
}

void WaveView::updateHandlePositions() {
    if (handle_[StartHandle] && handle_[EndHandle]) {
        const double W = bounds().width(), H = bounds().height();
        // In the zoom window the handles are measured against the window's start and span, not the
        // whole file.
        const double span = zoomed_ ? zoomEnd_ - zoomStart_ : totalLength_;
        const double origin = zoomed_ ? zoomStart_ : 0;
        if (span > 0) {
            const double s = W / span;
            const double m = handle_[StartHandle]->bounds().width();
            // The vertical centre is rounded to a whole point, minus 2.5, keeping the handle a
            // little above the bottom edge.
            const double y = sb::roundHalfAwayF(float(H - m / 2)) - 2.5;
            const double times[2] = {startPos_, endPos_};
            for (int i = 0; i < 2; ++i) {
                // The same floor-plus-half pixel centring as the cursor.
                const double x = sb::floorF(float(s * (times[i] - origin))) + 0.5;
                // Handles more than 50 points outside the view, as when zoomed away from them, are
                // hidden with their shading instead of being placed.
                if (x >= -50 && x <= W + 50) {
                    handle_[i]->setCenter({x, y});
                    // The shading covers the excluded part, from the view's edge to the handle.
                    blacker_[i]->setFrame(i == StartHandle ? sb::Rect(0, 0, x, H) : sb::Rect(x, 0, W - x, H));
                    handle_[i]->setAlpha(1);
                    blacker_[i]->setAlpha(1);
                } else {
                    handle_[i]->setAlpha(0);
                    blacker_[i]->setAlpha(0);
                }
            }
        }
    }
    // Runs even without handles, so the fades and grid follow every move.
    redrawOverlay();
}

void WaveView::setSnapTime(double seconds) {
    snapTime_ = seconds;
    // The grid is drawn only with snapping on, so the overlay needs no redraw otherwise.
    if (trimSnap_) redrawOverlay();
}

void WaveView::setTrimSnap(bool on) {
    trimSnap_ = on;
    redrawOverlay();
}

void WaveView::setFadeIn(double seconds) {
    fadeIn_ = seconds;
    redrawOverlay();
}

void WaveView::setFadeOut(double seconds) {
    fadeOut_ = seconds;
    redrawOverlay();
}

// Only the overlay redraws; the waveform below keeps its drawing.
void WaveView::redrawOverlay() { fadeView_->setNeedsDisplay(); }

void WaveView::flashInfo(const std::string& text) {
    infoLabel_->setText(sb::toUpper(text));
    bringSubviewToFront(infoLabel_.get());
    // Stops a fade still running, so a repeated flash shows at once at full alpha.
    infoLabel_->removeAllAnimations();
    infoLabel_->setAlpha(1);
    auto& loop = sb::RunLoop::main();
    // The previous timer is cancelled, so the label stays up for a full second after the last
    // flash.
    if (infoFadeTask_) loop.cancel(*infoFadeTask_);
    infoFadeTask_ = loop.after(1.0, [this] {
        infoFadeTask_.reset();
        View::animate(0.5, 0, sb::AnimationOptionCurveEaseOut, [this] { infoLabel_->setAlpha(0); });
    });
}

// ---- touches ----

void WaveView::touchesBegan(const sb::Touch& touch) {
    // A touch in the handle strip starts a handle drag; any other touch moves the cursor.
    const sb::Point p = touch.locationIn(this);
    if (isTrimTouch(p, touch.timestamp)) {
        updateHandleHighlight();
        moveHandle(p, touch.timestamp);
        flashInfo("Hold still to zoom");
        return;
    }
    // moving_ also makes setCursorPos keep the cursor where the finger is.
    moving_ = true;
    if (auto d = delegate_.lock()) d->waveViewMovingCursor(*this, true);
    cursor_->setBackgroundColor(kCursorDragColor);
    cursorToFinger(p.x);
}

void WaveView::touchesMoved(const sb::Touch& touch) {
    const sb::Point p = touch.locationIn(this);
    // dragHandle_ was set by isTrimTouch when the touch began, and is -1 otherwise.
    if (dragHandle_ >= 0)
        moveHandle(p, touch.timestamp);
    else if (moving_)
        cursorToFinger(p.x);
}

void WaveView::touchesEnded(const sb::Touch&) {
    if (dragHandle_ >= 0) {
        // The handle is copied before the reset so that the delegate learns which handle was
        // released.
        const int h = dragHandle_;
        dragHandle_ = -1;
        updateHandleHighlight();
        if (auto d = delegate_.lock()) d->waveViewDidSetSelectionHandle(*this, h);
    } else if (moving_) {
        moving_ = false;
        if (auto d = delegate_.lock()) d->waveViewMovingCursor(*this, false);
        View::animate(0.2, [this] { cursor_->setBackgroundColor(kCursorColor); });
    }
    // Lifting the finger always ends a zoom and cancels a pending one.
    cancelZoom();
}

// A cancelled touch ends the drag as if the finger lifted.
void WaveView::touchesCancelled(const sb::Touch& touch) { touchesEnded(touch); }

bool WaveView::isTrimTouch(sb::Point p, double timestamp) {
    // Cleared first, so a touch outside the strip never leaves a stale handle selected.
    dragHandle_ = -1;
    if (!trimMode_ || !handle_[StartHandle] || !handle_[EndHandle]) return false;
    // Only the bottom strip, as high as a handle, grabs a handle.
    if (p.y < bounds().height() - handle_[StartHandle]->bounds().height()) return false;
    const double s = handle_[StartHandle]->center().x, e = handle_[EndHandle]->center().x;
    // The nearer handle wins: with handles at 100 and 200 a touch at 140 is 40 from the start and
    // 60 from the end, so it takes the start; a touch midway goes to the end.
    dragHandle_ = (p.x - s) < (e - p.x) ? StartHandle : EndHandle;
    lastPoint_ = p;
    lastTime_ = timestamp;
    // The drag starts from the handle's centre and not from the finger, so the handle moves by the
    // finger's deltas without jumping.
    lastX_ = handle_[dragHandle_]->center().x;
    zoomingSoon_ = false;
    return true;
}

void WaveView::moveHandle(sb::Point p, double timestamp) {
    const double W = bounds().width();
    if (W <= 0) return;
    // Finger deltas are added up in view points, independent of snapping, so snapping never makes
    // the handle stick.
    lastX_ += p.x - lastPoint_.x;
    const double span = zoomed_ ? zoomEnd_ - zoomStart_ : totalLength_;
    // Points become file seconds over the current span, offset by the zoom window's start when
    // zoomed.
    const double t = lastX_ * span / W + (zoomed_ ? zoomStart_ : 0);
    // A reference to the dragged handle's time, so it can be clamped after placing.
    double& moved = dragHandle_ == StartHandle ? startPos_ : endPos_;
    placeDraggedHandle(t);
    // When zoomed, the handle cannot leave the window it is zoomed on.
    if (zoomed_) moved = std::clamp(moved, zoomStart_, std::max(zoomStart_, zoomEnd_));
    if (auto d = delegate_.lock()) d->waveViewDidChangeSelection(*this);

    // Hold-to-zoom is armed only while not zoomed.
    if (!zoomed_) {
        // Points per second since the last move; a finger moving faster than 10 points per second
        // counts as moving, not resting.
        const double speed = std::abs(p.x - lastPoint_.x) / (timestamp - lastTime_);
        if (speed > kRestingSpeed) zoomingSoon_ = false;
        // Each fast move restarts the one-second timer; a slow move leaves the pending timer
        // alone, so it fires after a second of rest.
        if (!zoomingSoon_) {
            auto& loop = sb::RunLoop::main();
            if (zoomTask_) loop.cancel(*zoomTask_);
            zoomTask_ = loop.after(kHoldToZoom, [this] {
                zoomTask_.reset();
                autoZoom();
            });
            zoomingSoon_ = true;
        }
    }
    lastPoint_ = p;
    lastTime_ = timestamp;
    // During the zoom animation, the dragged handle's running animations are dropped so it follows
    // the finger instead.
    if (animatingZoom_) {
        handle_[dragHandle_]->removeAllAnimations();
        blacker_[dragHandle_]->removeAllAnimations();
    }
    updateHandlePositions();
}

// ---- hold-to-zoom ----

sb::Image WaveView::snapshotWithOverlay() const {
    const sb::Rect b = bounds();
    // Draws the waveform and the overlay into one image at screen scale; the zoom animations
    // cross-fade from this image.
    return sb::Image::draw(b.size, sb::Screen::main().scale(), [this, b](sb::Context& ctx) {
        const_cast<WaveView*>(this)->draw(ctx, b);
        const_cast<FadeView&>(*fadeView_).draw(ctx, b);
    });
}

void WaveView::autoZoom() {
    // A zoom needs a dragged handle in trim mode and does not stack on a zoom already shown.
    if (dragHandle_ < 0 || !trimMode_ || zoomed_) return;
    const double W = bounds().width(), T = totalLength_;
    if (!(W > 0) || !(T > 0)) return;
    // The snapshot is taken before zoomed_ is set, so it shows the unzoomed view.
    const sb::Image image = snapshotWithOverlay();
    zoomed_ = true;
    zoomingSoon_ = false;

    const double before = dragHandle_ == StartHandle ? startPos_ : endPos_;
    // For example, a 375-point view over a 60 s file gets a 1.2 s window, and q is then 0.0032
    // seconds per point.
    const double w = WaveGeometry::zoomWindowLength(W, T);
    const double q = w / W;
    // The window is centred on the handle but kept inside the file: with a handle at 0.3 s and a
    // 1.2 s window the centre becomes 0.6, giving 0 to 1.2.
    const double h = std::clamp(before, w / 2, T - w / 2);
    zoomStart_ = h - w / 2;
    zoomEnd_ = zoomStart_ + w;
    sb::logf("total time: %g", T);
    sb::logf("zoomed time: %g", w);
    sb::logf("center before clip %g", before);
    sb::logf("center after clip %g", h);
    sb::logf("zoom range: %g -> %g", zoomStart_, zoomEnd_);

    // Cleared before the synchronous read, so the cache never shows the old zoom wave for the new
    // window.
    cache_.setZoomWave(nullptr);
    auto zoom = std::make_shared<Waveform>(waveLen());
    readWaveformInto(*zoom, zoomStart_, zoomEnd_);
    cache_.setZoomWave(zoom);

    // Kept so that the drawing can mark where the handle stood before the zoom.
    originalMark_ = before;
    const double cx = handle_[dragHandle_]->center().x;
    // The handle keeps its screen x and now stands for the window time under it, so it stays under
    // the finger.
    const double t = cx * q + zoomStart_;
    // The new time is snapped, kept in order and told like a drag's.
    placeDraggedHandle(t);
    // Later finger deltas are counted from the handle's current x.
    lastX_ = cx;
    if (auto d = delegate_.lock()) d->waveViewDidChangeSelection(*this);
    animateZoomWithImage(image);
}

void WaveView::cancelZoom() {
    if (zoomTask_) {
        sb::RunLoop::main().cancel(*zoomTask_);
        zoomTask_.reset();
    }
    zoomingSoon_ = false;
    // Only an active zoom animates out; a zoom that is only pending just has its timer dropped.
    if (zoomed_) zoomOut();
}

void WaveView::zoomOut() {
    // The snapshot is taken while still zoomed, so the fade starts from the zoomed picture.
    const sb::Image image = snapshotWithOverlay();
    zoomed_ = false;
    cache_.setZoomWave(nullptr);
    animateZoomWithImage(image);
}

void WaveView::animateZoomWithImage(const sb::Image& image) {
    const sb::Rect b = bounds();
    const double W = b.width(), H = b.height();
    // k is points per second of the whole file; it is 0 for an empty file, which keeps the box
    // from dividing by 0.
    const double k = totalLength_ > 0 ? W / totalLength_ : 0;
    // The zoom window as it appears in the unzoomed view, which the box grows from or shrinks to.
    const sb::Rect window(k * zoomStart_, 1, k * (zoomEnd_ - zoomStart_), H - 2);
    const sb::Rect full(1, 1, W - 2, H - 2);
    // Read before any animation: zoomed_ has already been changed by the caller, so true means
    // zooming in.
    const bool zoomingIn = zoomed_;

    // A snapshot left from an earlier zoom is replaced, not stacked.
    if (zoomImage_) zoomImage_->removeFromSuperview();
    auto snap = std::make_shared<sb::ImageView>(b);
    snap->setImage(image);
    snap->setUserInteractionEnabled(false);
    // The snapshot covers the waveform and the overlay but stays under the handles.
    insertSubviewAbove(snap, fadeView_.get());
    zoomImage_ = snap;

    // The box survives a zoom in and is reused when zooming out.
    if (!zoomBox_) {
        zoomBox_ = std::make_shared<sb::View>(full);
        zoomBox_->setBorder(1, sb::Color::white());
        zoomBox_->setCornerRadius(layer().cornerRadius);
        zoomBox_->setUserInteractionEnabled(false);
        addSubview(zoomBox_);
    }
    setNeedsDisplay();
    redrawOverlay();
    bringSubviewToFront(zoomBox_.get());
    auto box = zoomBox_;
    box->removeAllAnimations();
    // The box starts at the window when zooming in and at the full view when zooming out, and
    // animates to the other.
    box->setFrame(zoomingIn ? window : full);
    if (zoomingIn) box->setAlpha(0);
    animatingZoom_ = true;

    // Touches stay live during the animation; zooming out continues from where an unfinished
    // zoom-in animation left the box.
    const unsigned options =
        sb::AnimationOptionAllowUserInteraction | (zoomingIn ? 0u : unsigned(sb::AnimationOptionBeginFromCurrentState));
    View::animate(0.1, 0, options, [box] { box->setAlpha(0.5); });
    // Over 0.5 s after 0.2 s the box changes size, the snapshot fades over the new drawing and the
    // handles and cursor glide to their new places.
    View::animate(
        0.5, 0.2, options,
        [this, box, snap, zoomingIn, window, full] {
            updateHandlePositions();
            box->setFrame(zoomingIn ? full : window);
            snap->setAlpha(0);
            placeCursor();
        },
        [self = weak_from_this(), box, snap, zoomingIn, options](bool) {
            View::animate(0.2, 0.1, options, [box, zoomingIn] { box->setAlpha(zoomingIn ? 0.4 : 0); },
                          [self, box, snap, zoomingIn](bool) {
                              // Runs after the final fade; zoomBox_ keeps a zoom-in box at 0.4
                              // alpha while zoomed.
                              snap->removeFromSuperview();
                              if (!zoomingIn) box->removeFromSuperview();
                              auto view = std::static_pointer_cast<WaveView>(self.lock());
                              if (!view) return;
                              // A newer zoom may have replaced the snapshot; then its state
                              // belongs to that zoom and is left untouched.
                              if (view->zoomImage_ == snap) {
                                  view->zoomImage_.reset();
                                  view->animatingZoom_ = false;
                              }
                              // After a zoom out the box goes, so the next zoom in builds a fresh
                              // one at the full frame.
                              if (!zoomingIn && view->zoomBox_ == box) view->zoomBox_.reset();
                          });
        });
}

// ---- drawing ----

void WaveView::draw(sb::Context& ctx, const sb::Rect&) {
    const sb::Rect b = bounds();
    // When zoomed, the window's detailed wave is drawn over the full width instead of the whole
    // file's.
    const auto wave = zoomed_ ? cache_.zoomWave() : cache_.fullWave();
    std::optional<WaveformDrawing::ZoomMarker> marker;
    // The zoom marker is built only while zoomed, from the window and the handle's time before the
    // zoom.
    if (zoomed_) marker = WaveformDrawing::ZoomMarker{zoomStart_, zoomEnd_, originalMark_};
    const WaveformDrawing d = WaveformDrawing::make(wave.get(), b.size.width, b.size.height, trimMode_, marker);

    ctx.setFillColor(d.background);
    ctx.fillRect({0, 0, b.size.width, b.size.height});
    ctx.setLineWidth(d.lineWidth);
    auto stroke = [&](const std::vector<WaveformDrawing::Line>& lines, const sb::Color& color) {
        if (lines.empty()) return;
        ctx.beginPath();
        for (const auto& l : lines) {
            ctx.moveTo(l.x, l.y0);
            ctx.lineTo(l.x, l.y1);
        }
        ctx.setStrokeColor(color);
        ctx.strokePath();
    };
    // Mean squares are stroked after peaks, so they lie on top of them, and the marker goes over
    // both.
    stroke(d.peaks, d.peakColor);
    stroke(d.meanSquares, d.meanSquareColor);
    if (d.marker) stroke({*d.marker}, d.markerColor);
}
