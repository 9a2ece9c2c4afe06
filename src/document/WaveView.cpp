#include "document/WaveView.h"

#include <algorithm>
#include <cmath>

#include "document/WaveformDrawing.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Screen.h"

WaveView::WaveView(const sb::Rect& frame)
    : View(frame), cache_(int(sb::Screen::main().bounds().size.width - 20), sb::RunLoop::main()) {
    setOpaque(true);
    setExclusiveTouch(true);
    setMultipleTouchEnabled(false);
    setClipsToBounds(true);
    setContentMode(sb::ContentMode::Redraw);
    cache_.needsDisplay = [this] { setNeedsDisplay(); };
    activity_ = std::make_shared<sb::ActivityIndicatorView>(sb::ActivityIndicatorView::Style::WhiteLarge);
    addSubview(activity_);
    cursor_ = std::make_shared<sb::View>(sb::Rect(0, 0, 1, frame.height()));
    cursor_->setBackgroundColor(sb::Color::rgba(1.0, 0.6, 0.2));
    cursor_->setUserInteractionEnabled(false);
    cursor_->setHidden(true);
    addSubview(cursor_);
    cache_.loadingChanged = [this](bool loading) {
        if (loading) activity_->startAnimating();
        else activity_->stopAnimating();
    };
}

void WaveView::layoutSubviews() {
    View::layoutSubviews();
    activity_->setCenter({bounds().midX(), bounds().midY()});
    placeCursor();
}

void WaveView::setCursorPosition(double fraction) {
    cursorPosition_ = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    placeCursor();
}

void WaveView::placeCursor() {
    const sb::Rect b = bounds();
    cursor_->setFrame(sb::Rect(std::round(cursorPosition_ * (b.width() - 1)), 0, 1, b.height()));
}

bool WaveView::cursorVisible() const { return !cursor_->isHidden(); }

void WaveView::setCursorVisible(bool visible) { cursor_->setHidden(!visible); }

WaveView::~WaveView() { sb::logf("DEALLOCATING WAVEVIEW"); }

bool WaveView::loadURL(const std::optional<std::filesystem::path>& url) { return cache_.loadURL(url); }

double WaveView::readWaveformInto(Waveform& r, double startTime, double endTime) {
    if (!cache_.url()) return 0;
    return Waveform::read(*cache_.url(), r, startTime, endTime, cache_.cancelFlag());
}

void WaveView::deleted(const std::filesystem::path& path) {
    cache_.deleted(path);
    setNeedsDisplay();
}

void WaveView::setTrimMode(bool on) {
    trimMode_ = on;
    setNeedsDisplay();
}

void WaveView::setZoom(std::shared_ptr<Waveform> wave, double zoomStart, double zoomEnd, double originalMark) {
    cache_.setZoomWave(std::move(wave));
    zoomed_ = true;
    zoomStart_ = zoomStart;
    zoomEnd_ = zoomEnd;
    originalMark_ = originalMark;
    setNeedsDisplay();
}

void WaveView::clearZoom() {
    zoomed_ = false;
    setNeedsDisplay();
}

void WaveView::draw(sb::Context& ctx, const sb::Rect&) {
    const sb::Rect b = bounds();
    const auto wave = zoomed_ ? cache_.zoomWave() : cache_.fullWave();
    std::optional<WaveformDrawing::ZoomMarker> marker;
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
    stroke(d.peaks, d.peakColor);
    stroke(d.meanSquares, d.meanSquareColor);
    if (d.marker) stroke({*d.marker}, d.markerColor);
}
