/*
 * Applies one dark, opaque bar style with Play fonts, set as each navigation controller is
 * constructed.
 */
#include "controls/MyNavigationController.h"

#include "platform/graphics/Font.h"

MyNavigationController::MyNavigationController(std::shared_ptr<sb::ViewController> root, sb::Color barColor)
    : sb::NavigationController(std::move(root)) {
    styleNavBar(navigationBar(), barColor);
}

void MyNavigationController::styleNavBar(sb::NavigationBar& bar, const sb::Color& bgColor) {
    const sb::TextAttributes buttonText{sb::Font::named("Play", 16), sb::Color::whiteLevel(0.7)};
    const sb::TextAttributes titleText{sb::Font::named("Play", 18), sb::Color::white()};

    // Both the direct bar properties here and the appearance object below get the same colour and
    // fonts.
    bar.setBarStyle(sb::BarStyle::Black);
    bar.setBarTintColor(bgColor);
    bar.setTintColor(sb::Color::lightGray());
    bar.setTranslucent(false);
    bar.setTitleTextAttributes(titleText);
    bar.setButtonTextAttributes(buttonText);

    sb::NavigationBarAppearance appearance;
    appearance.opaqueBackground = true;
    appearance.backgroundColor = bgColor;
    appearance.titleTextAttributes = titleText;
    appearance.buttonTextAttributes = buttonText;
    appearance.doneButtonTextAttributes = buttonText;
    bar.setStandardAppearance(appearance);
    // Using one appearance for the standard, compact and scroll-edge states keeps the bar
    // unchanged when content scrolls under it.
    bar.setCompactAppearance(appearance);
    bar.setScrollEdgeAppearance(appearance);
}

// All orientations, whereas the HUD controller limits phones to portrait.
unsigned MyNavigationController::supportedInterfaceOrientations() const { return sb::InterfaceOrientationMaskAll; }
