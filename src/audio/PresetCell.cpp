/*
 * Builds a subtitle-style table cell for a set-up row. The constructor styles the labels, the
 * selection highlight and the background once. layoutSubviews runs the base layout, then forces an
 * 88-point row, pins the image to the bottom left and stacks the two labels at the top.
 */
#include "audio/PresetCell.h"

#include "platform/graphics/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

using namespace sb;

PresetCell::PresetCell(std::string reuseIdentifier)
    : TableViewCell(TableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {
    textLabel().setFont(Font::named("Play", 14));
    textLabel().setTextColor(Color::white());
    textLabel().setAdjustsFontSizeToFitWidth(true);
    textLabel().setBackgroundColor(Color::clear());
    detailTextLabel()->setFont(Font::named("Play", 12));
    detailTextLabel()->setTextColor(Color::whiteLevel(0.6));
    detailTextLabel()->setBackgroundColor(Color::clear());
    auto selected = std::make_shared<View>();
    selected->setBackgroundColor(Color::rgba(0, 0.5, 1.0, 0.4));
    setSelectedBackgroundView(selected);
    setBackgroundColor(Color::whiteLevel(0.25));
}

void PresetCell::layoutSubviews() {
    // The base layout runs first, so the frames set below replace the ones it assigns.
    TableViewCell::layoutSubviews();
    Rect f = frame();
    f.size.height = 88;
    setFrame(f);
    ImageView& image = imageView();
    const Size s = image.frame().size;
    // The image keeps its own size and sits 5 points above the bottom edge, e.g. a 30-point-high
    // image gets y = 88 − 5 − 30 = 53.
    image.setFrame({20, 88 - 5 - s.height, s.width, s.height});
    const double w = f.width() - 20;
    textLabel().setFrame({20, 3, w, 19});
    detailTextLabel()->setFrame({20, 22, w, 14});
}
