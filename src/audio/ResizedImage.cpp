#include "audio/ResizedImage.h"

#include "platform/graphics/Context.h"
#include "platform/ui/Screen.h"

sb::Image ResizedImage(const sb::Image& image, double width, double height) {
    // A template (a symbolic icon) stays one, so it is still drawn in the tint colour.
    return sb::Image::draw({width, height}, sb::Screen::main().scale(), [&](sb::Context& c) {
               c.drawImage(image, {0, 0, width, height});
           }).asTemplate(image.isTemplate());
}
