#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Responder.h"

namespace sb {

class GestureRecognizer;
class ViewController;
class Window;

enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1u << 0,
    AutoresizingFlexibleWidth = 1u << 1,
    AutoresizingFlexibleRightMargin = 1u << 2,
    AutoresizingFlexibleTopMargin = 1u << 3,
    AutoresizingFlexibleHeight = 1u << 4,
    AutoresizingFlexibleBottomMargin = 1u << 5,
};
inline AutoresizingMask operator|(AutoresizingMask a, AutoresizingMask b) {
    return static_cast<AutoresizingMask>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right };

// Appearance of the view's backing layer.
struct LayerStyle {
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor = Color::black();
    Color shadowColor = Color::black();
    double shadowOpacity = 0;
    Size shadowOffset{0, -3};
    double shadowRadius = 3;
};

// A rectangle of the screen in a tree of views. Geometry follows the platform:
// the frame is derived from center, bounds size and transform (the transform acts
// around the center). Views are owned by their superview (shared_ptr); create them
// with std::make_shared. Main thread only.
class View : public Responder, public std::enable_shared_from_this<View> {
public:
    explicit View(const Rect& frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Class name for tree dumps and diagnostics.
    virtual std::string className() const { return "View"; }

    // Geometry (model values; setters animate inside animation blocks).
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point center() const { return center_; }
    void setCenter(Point center);
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& t);
    // Values on screen while animations run (the model values otherwise).
    Rect presentationFrame() const;
    Rect presentationBounds() const;
    Point presentationCenter() const;
    AffineTransform presentationTransform() const;
    double presentationAlpha() const;
    std::optional<Color> presentationBackgroundColor() const;
    bool hasAnimations() const { return !animations_.empty() || transition_.has_value(); }

    // Hierarchy.
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    virtual void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, size_t index);
    void insertSubviewAbove(const std::shared_ptr<View>& view, const View* sibling);
    void insertSubviewBelow(const std::shared_ptr<View>& view, const View* sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    bool isDescendantOf(const View* view) const;  // true for the view itself
    virtual Window* window() const;
    // This view or the first descendant (depth first) with the tag.
    View* viewWithTag(int tag);
    std::shared_ptr<View> sharedFromThisView() { return shared_from_this(); }
    // The controller whose root view this is, if any.
    ViewController* viewController() const { return controller_; }

    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* subview) {}
    virtual void willRemoveSubview(View* subview) {}

    // Appearance.
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    // Called after setHidden changed the flag.
    virtual void hiddenDidChange() {}
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }
    bool clipsToBounds() const { return clips_; }
    void setClipsToBounds(bool clips);
    LayerStyle& layer() { return layer_; }
    const LayerStyle& layer() const { return layer_; }
    void setCornerRadius(double r);
    void setBorder(double width, const Color& color);
    // The tint of template images; inherited from the superview when not set (white at the root).
    Color tintColor() const;
    void setTintColor(std::optional<Color> tint);
    virtual void tintColorDidChange() {}
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m);

    // Interaction.
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool enabled) { interaction_ = enabled; }
    bool isMultipleTouchEnabled() const { return multipleTouch_; }
    void setMultipleTouchEnabled(bool e) { multipleTouch_ = e; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
    // The deepest visible, interactive view under the point (in this view's bounds coordinates).
    virtual View* hitTest(Point p);
    virtual bool pointInside(Point p) const;
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
    void removeGestureRecognizer(const GestureRecognizer* g);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }
    // Asked of the touched view before a recognizer (its own or an ancestor's) recognizes.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& g) { return true; }

    Responder* nextResponder() const override;
    bool canBecomeFirstResponder() const override { return false; }
    bool becomeFirstResponder() override;

    // Layout.
    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out this view (when marked) and then its subtree.
    void layoutIfNeeded();
    virtual Size sizeThatFits(Size size) const { return bounds_.size; }
    void sizeToFit();
    // Natural size; -1 in a dimension that has none.
    virtual Size intrinsicContentSize() const { return {-1, -1}; }

    // Drawing: draw() paints the view's own content in bounds coordinates, over the background.
    virtual void draw(Context& ctx, const Rect& rect) {}
    void setNeedsDisplay();
    // Renders this view and its subtree (ctx in superview coordinates).
    void renderInto(Context& ctx);
    // This view's bounds drawn to a new image (its own transform and position ignored).
    Image snapshot(double scale = 0) const;

    // Coordinates; nullptr stands for the window (the root of the tree).
    Point convertPointTo(Point p, const View* to) const;
    Point convertPointFrom(Point p, const View* from) const;
    Rect convertRectTo(const Rect& r, const View* to) const;
    Rect convertRectFrom(const Rect& r, const View* from) const;

    // Identification and accessibility.
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    virtual std::string accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(const std::string& label) { accessibilityLabel_ = label; }
    std::string accessibilityHint() const { return accessibilityHint_; }
    void setAccessibilityHint(const std::string& hint) { accessibilityHint_ = hint; }
    std::string accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(const std::string& id) { accessibilityIdentifier_ = id; }
    // Every text of the application is English.
    std::string accessibilityLanguage() const { return "en"; }
    bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool e) { accessibilityElement_ = e; }
    // Visible text (titles, label texts) for finders and tree dumps; empty for plain views.
    virtual std::string displayText() const { return ""; }
    // Hidden, transparent or inside such a view.
    bool isEffectivelyHidden() const;

    // Animations. The block sets the final values; animatable properties (frame,
    // bounds, center, alpha, transform, background colour) move there on the run-loop clock.
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& animations,
                        std::function<void(bool)> completion = {});
    static void animateWithSpring(double duration, double delay, double damping, double initialVelocity,
                                  unsigned options, const std::function<void()>& animations,
                                  std::function<void(bool)> completion = {});
    // Runs the changes at once and shows them with a flip or a cross-dissolve of the view.
    static void transition(const std::shared_ptr<View>& view, double duration, unsigned options,
                           const std::function<void()>& animations, std::function<void(bool)> completion = {});
    static void performWithoutAnimation(const std::function<void()>& fn);
    void removeAllAnimations();

protected:
    // Subclasses that hold a child view by shared_ptr before adding it may set this.
    void setViewController(ViewController* vc) { controller_ = vc; }
    friend class ViewController;
    friend class Animator;
    friend class Window;

    // Renders own content (background, draw(), subviews) at the view's origin.
    virtual void renderContent(Context& ctx);

private:
    void setModel(AnimatableProperty p, const AnimationValue& from, const AnimationValue& to);
    const PropertyAnimation* findAnimation(AnimatableProperty p) const;
    void dropAnimation(AnimatableProperty p);
    void boundsSizeChanged(Size oldSize);
    void resizeWithOldSuperviewSize(Size oldSize);
    void moveToWindow(Window* w);
    void layoutPass();
    void renderLayer(Context& ctx);

    Point center_;
    Rect bounds_;
    AffineTransform transform_;
    double alpha_ = 1.0;
    std::optional<Color> background_;
    bool hidden_ = false;
    bool opaque_ = true;
    bool clips_ = false;
    bool interaction_ = true;
    bool multipleTouch_ = false;
    bool exclusiveTouch_ = false;
    bool needsLayout_ = true;
    bool autoresizesSubviews_ = true;
    unsigned autoresizing_ = AutoresizingNone;
    LayerStyle layer_;
    std::optional<Color> tint_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    int tag_ = 0;
    std::string accessibilityLabel_, accessibilityHint_, accessibilityIdentifier_;
    bool accessibilityElement_ = false;

    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
    ViewController* controller_ = nullptr;

    std::vector<PropertyAnimation> animations_;
    std::optional<ViewTransition> transition_;
};

}  // namespace sb
