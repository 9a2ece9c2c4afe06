#include "platform/ui/Screen.h"

namespace sb {

Screen& Screen::main() {
    static Screen s;
    return s;
}

void Screen::configure(Size size, double scale, UserInterfaceIdiom idiom) {
    size_ = size;
    scale_ = scale > 0 ? scale : 1.0;
    idiom_ = idiom;
}

TraitCollection Screen::traitCollection() const {
    TraitCollection t;
    t.idiom = idiom_;
    t.displayScale = scale_;
    // A phone is compact in width; in landscape it is compact in height too.
    bool phone = idiom_ == UserInterfaceIdiom::Phone;
    t.horizontalSizeClass = phone ? UserInterfaceSizeClass::Compact : UserInterfaceSizeClass::Regular;
    if (horizontalSizeClass_) t.horizontalSizeClass = *horizontalSizeClass_;
    t.verticalSizeClass =
        phone && size_.width > size_.height ? UserInterfaceSizeClass::Compact : UserInterfaceSizeClass::Regular;
    return t;
}

}  // namespace sb
