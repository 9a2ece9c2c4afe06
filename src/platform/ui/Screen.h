#pragma once
#include <optional>

#include "platform/graphics/Geometry.h"
#include "platform/ui/TraitCollection.h"

namespace sb {

// The display the application runs on: a tablet in landscape (1024 x 768 points,
// regular width) by default, or a phone (375 x 667 points, compact width).
class Screen {
public:
    static Screen& main();

    Rect bounds() const { return {0, 0, size_.width, size_.height}; }
    double scale() const { return scale_; }
    UserInterfaceIdiom idiom() const { return idiom_; }
    TraitCollection traitCollection() const;

    void configure(Size size, double scale, UserInterfaceIdiom idiom);
    void configureTablet(double scale = 1.0) { configure({1024, 768}, scale, UserInterfaceIdiom::Pad); }
    void configurePhone(double scale = 1.0) { configure({375, 667}, scale, UserInterfaceIdiom::Phone); }
    // A resizable desktop window decides its width class itself; unset, it follows the idiom.
    void setHorizontalSizeClass(std::optional<UserInterfaceSizeClass> c) { horizontalSizeClass_ = c; }

private:
    Size size_{1024, 768};
    double scale_ = 1.0;
    UserInterfaceIdiom idiom_ = UserInterfaceIdiom::Pad;
    std::optional<UserInterfaceSizeClass> horizontalSizeClass_;
};

}  // namespace sb
