#pragma once
#include <string>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"

namespace sb {

// A row of segments, each with a title or an image; one is selected. Tapping
// another segment selects it and sends value-changed. In momentary mode no
// segment stays selected: a tap highlights the segment while the finger is down
// and sends value-changed with selectedSegmentIndex() naming the tapped segment.
class SegmentedControl : public Control {
public:
    static constexpr int kNoSegment = -1;
    static constexpr double kHeight = 29;

    explicit SegmentedControl(const std::vector<std::string>& titles = {}, const Rect& frame = {});
    std::string className() const override { return "SegmentedControl"; }

    int numberOfSegments() const { return static_cast<int>(segments_.size()); }
    void insertSegment(const std::string& title, int index, bool animated = false);
    void insertSegment(const Image& image, int index, bool animated = false);
    void removeSegment(int index, bool animated = false);
    void removeAllSegments();
    std::string titleForSegment(int index) const;
    void setTitle(const std::string& title, int index);
    Image imageForSegment(int index) const;
    void setImage(const Image& image, int index);
    bool isEnabledForSegment(int index) const;
    void setEnabled(bool enabled, int index);
    using Control::setEnabled;
    // 0 means an equal share of the width.
    double widthForSegment(int index) const;
    void setWidth(double width, int index);

    int selectedSegmentIndex() const { return selected_; }
    // Out of range values mean no selection. Sends nothing.
    void setSelectedSegmentIndex(int index);
    bool isMomentary() const { return momentary_; }
    void setMomentary(bool m);

    const Font& font() const { return font_; }
    void setFont(const Font& f);

    // Where each segment stands, in bounds coordinates; -1 when the point is on none.
    Rect rectForSegment(int index) const;
    int segmentAt(Point p) const;

    bool beginTracking(const Touch& t) override;
    bool continueTracking(const Touch& t) override;
    void endTracking(const Touch& t) override;
    void cancelTracking() override;

    void draw(Context& ctx, const Rect& rect) override;
    Size sizeThatFits(Size size) const override;

private:
    struct Segment {
        std::string title;
        Image image;
        bool enabled = true;
        double width = 0;
    };
    std::vector<Segment> segments_;
    int selected_ = kNoSegment;
    int pressed_ = kNoSegment;
    bool momentary_ = false;
    Font font_ = Font::system(13);
};

}  // namespace sb
