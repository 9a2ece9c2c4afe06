#pragma once
#include <memory>
#include <optional>

#include "platform/ui/View.h"

namespace sb {

class PanGestureRecognizer;
class ScrollView;
class Window;

// Told about scrolling. Every call is optional.
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView& scrollView) {}
    virtual void scrollViewWillBeginDragging(ScrollView& scrollView) {}
    virtual void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) {}
    // A snap to a page or back into range after a drag has come to rest.
    virtual void scrollViewDidEndDecelerating(ScrollView& scrollView) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView& scrollView) {}
};

// A view whose bounds origin is the content offset, so subviews placed in content
// coordinates move as it scrolls. The finger scrolls it with its pan gesture (the
// drag stretches past the ends by half and springs back on release when bouncing,
// else stops at the ends), the desktop's wheel through scrollByWheel. The offset
// set from code is taken as given (the platform does not clamp it); scrolling by
// the user, scrollRectToVisible and paging stay between minimumContentOffset and
// maximumContentOffset. Clips to its bounds. The delegate is held weakly.
class ScrollView : public View {
public:
    enum class IndicatorStyle { Default, Black, White };
    static constexpr double kScrollAnimationDuration = 0.3;

    explicit ScrollView(const Rect& frame = {});
    ~ScrollView() override;
    std::string className() const override { return "ScrollView"; }

    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s);
    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point offset, bool animated = false);
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& e);
    EdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(const EdgeInsets& e) { indicatorInsets_ = e; }
    // The offsets that show the content's start and its end (with the insets).
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e);
    bool isPagingEnabled() const { return pagingEnabled_; }
    void setPagingEnabled(bool p) { pagingEnabled_ = p; }
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool b) { alwaysBounceHorizontal_ = b; }
    // Indicators are kept as settings; the desktop shows no overlay bars.
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool s) { showsVertical_ = s; }
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool s) { showsHorizontal_ = s; }
    IndicatorStyle indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(IndicatorStyle s) { indicatorStyle_ = s; }

    std::shared_ptr<ScrollViewDelegate> delegate() const { return scrollDelegate_.lock(); }
    void setDelegate(const std::shared_ptr<ScrollViewDelegate>& d) { scrollDelegate_ = d; }

    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    PanGestureRecognizer& panGestureRecognizer() const { return *pan_; }

    // Scrolls just far enough that the rectangle (content coordinates) shows.
    void scrollRectToVisible(const Rect& rect, bool animated);
    // Wheel scrolling: the content moves by the delta in points (positive dy
    // shows what lies further down). Answers whether the offset changed.
    bool scrollByWheel(double dx, double dy);
    // The desktop host's wheel: the innermost enabled scroll view under the window
    // point that can move in that direction scrolls. Answers whether one did.
    static bool handleWheel(Window& window, Point windowPoint, double dx, double dy);

    bool canScrollVertically() const;
    bool canScrollHorizontally() const;
    bool gestureRecognizerShouldBegin(GestureRecognizer& g) override;

protected:
    // Content offsets changed (by code, a drag or the wheel): subclasses lay out.
    virtual void contentOffsetDidChange() {}
    // The part of the content to lay out: the bounds, and while an animated scroll
    // runs also where it started, so everything on its way is built.
    Rect layoutContentRect() const;

private:
    Point clamped(Point offset) const;
    void didScroll();
    void handlePan();
    void settle(Point target);

    Size contentSize_;
    EdgeInsets contentInset_;
    EdgeInsets indicatorInsets_;
    bool scrollEnabled_ = true;
    bool pagingEnabled_ = false;
    bool bounces_ = true;
    bool alwaysBounceVertical_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool showsVertical_ = true;
    bool showsHorizontal_ = true;
    IndicatorStyle indicatorStyle_ = IndicatorStyle::Default;
    std::weak_ptr<ScrollViewDelegate> scrollDelegate_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    bool dragging_ = false;
    bool decelerating_ = false;
    Point dragStartOffset_;
    std::optional<Rect> animationFrom_;
    int animationSerial_ = 0;
};

}  // namespace sb
