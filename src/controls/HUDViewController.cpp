/*
 * Gives the progress box's window a full-screen, clear, non-opaque root view and limits its
 * rotation by device idiom.
 */
#include "controls/HUDViewController.h"

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

using namespace sb;

void HUDViewController::loadView() {
    // Sized to the main screen's bounds as they are at load time.
    auto v = std::make_shared<View>(Screen::main().bounds());
    v->setBackgroundColor(Color::clear());
    v->setOpaque(false);
    setView(v);
}

unsigned HUDViewController::supportedInterfaceOrientations() const {
    return traitCollection().idiom == UserInterfaceIdiom::Phone
               ? InterfaceOrientationMaskPortrait | InterfaceOrientationMaskPortraitUpsideDown
               : InterfaceOrientationMaskAll;
}
