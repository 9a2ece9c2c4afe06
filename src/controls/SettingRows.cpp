/*
 * Builds the views that settings screens stack. It provides a centred column, a row with a title,
 * a subtitle and a toggle button, and a disclosure button. Each function returns newly made views
 * with fonts, colours and resizing already set; only addCentredColumn attaches its view to a
 * parent.
 */
#include "controls/SettingRows.h"

#include "platform/graphics/Font.h"

using namespace sb;

namespace settingrows {

std::shared_ptr<View> addCentredColumn(View& parent, double width, double height) {
    const Rect b = parent.bounds();
    auto column = std::make_shared<View>(
        Rect{b.x() + (b.width() - width) / 2, b.y() + (b.height() - height) / 2, width, height}.integral());
    // All four margins are flexible and the size is fixed, so the column stays centred when the
    // parent resizes.
    column->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    parent.addSubview(column);
    return column;
}

Row makeRow(double width, const std::string& title, const std::string& subtitle) {
    Row row;
    row.view = std::make_shared<View>(Rect{0, 0, width, 50});

    auto titleLabel = std::make_shared<Label>(Rect{0, 0, width, 15});
    titleLabel->setText(title);
    titleLabel->setBackgroundColor(Color::clear());
    titleLabel->setTextColor(Color::whiteLevel(0.6));
    titleLabel->setFont(Font::named("Play", 14));
    titleLabel->setAutoresizingMask(AutoresizingFlexibleWidth);
    // The title is left out for accessibility because the button's label carries it as "<title>
    // toggle".
    titleLabel->setIsAccessibilityElement(false);
    row.view->addSubview(titleLabel);

    // The button sits at the right edge: a row 300 wide puts it at x 255, and its flexible left
    // margin keeps it there.
    row.button = std::make_shared<Button>(Rect{width - 45, 0, 45, 50});
    row.button->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    row.button->setBorder(1, Color::whiteLevel(0.4));
    row.button->setCornerRadius(3);
    row.button->setFont(Font::named("Play", 14));
    row.button->setTitleColor(Color::white());
    row.button->setTitleColor(Color::green(), ControlStateSelected);
    row.button->setAccessibilityLabel(title + " toggle");
    row.view->addSubview(row.button);

    // The subtitle is 50 points narrower than the row, which leaves room for the 45-point button
    // and a 5-point gap. It fills the 35 points below the 15-point title.
    row.subtitle = std::make_shared<Label>(Rect{0, 15, width - 50, 35});
    row.subtitle->setText(subtitle);
    row.subtitle->setBackgroundColor(Color::clear());
    row.subtitle->setTextColor(Color::whiteLevel(0.4));
    row.subtitle->setFont(Font::named("Play", 12));
    row.subtitle->setNumberOfLines(0);
    row.subtitle->setAdjustsFontSizeToFitWidth(true);
    row.subtitle->setAutoresizingMask(AutoresizingFlexibleWidth);
    row.view->addSubview(row.subtitle);
    return row;
}

std::shared_ptr<Button> makeDisclosureButton(const Rect& frame, const std::string& title) {
    auto button = std::make_shared<Button>(frame);
    button->setTitle(title);
    button->setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
    button->setFont(Font::named("Play", 16));
    button->setTitleColor(Color::whiteLevel(0.75));
    button->setTitleColor(Color::white(), ControlStateHighlighted);
    // A 20-point label at the button's right end; its flexible left margin keeps it there as the
    // button widens.
    auto arrow = std::make_shared<Label>(Rect{frame.width() - 20, 0, 20, frame.height()});
    arrow->setText("►");
    arrow->setFont(Font::named("ArialMT", 18));
    arrow->setTextColor(Color::whiteLevel(0.4));
    arrow->setBackgroundColor(Color::clear());
    arrow->setTextAlignment(TextAlignment::Right);
    arrow->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    // Kept out of accessibility so that only the title is read.
    arrow->setIsAccessibilityElement(false);
    button->addSubview(arrow);
    return button;
}

}  // namespace settingrows
