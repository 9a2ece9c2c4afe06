/*
 * Covers MyContainer's placement of a card and MyAnimator's custom presentation of a
 * ViewController. cardFrame centres the card sideways, cuts it to fit the holder and places its
 * top by a vertical position; the animator, obtained per dialog, sets the dialog's presentation
 * style and transitioning delegate, puts its view as a rounded card into a holder over a dimmed
 * backdrop and animates it in and out. The tests step the clock with ui::advance to time the fade,
 * the spring and the completion, and hold the animator only through a weak_ptr to see when it is
 * released.
 */
#include <gtest/gtest.h>

#include "controls/MyAnimator.h"
#include "controls/MyContainer.h"
#include "platform/ui/UiFixture.h"
#include "support/TempSandbox.h"

using namespace sb;

namespace {

class MyAnimatorTest : public UiTest {
protected:
    std::shared_ptr<ViewController> makeDialog(Size size) {
        auto dialog = std::make_shared<ViewController>();
        dialog->setPreferredContentSize(size);
        dialog->view()->setBackgroundColor(Color::blue());
        return dialog;
    }
    // The holder is found as the superview of the dialog's loaded view; the result is nullptr when
    // the view is not loaded or its superview is not a MyContainer.
    MyContainer* holderOf(ViewController& dialog) {
        View* card = dialog.viewIfLoaded();
        return card ? dynamic_cast<MyContainer*>(card->superview()) : nullptr;
    }
};

}  // namespace

TEST(MyContainer, CardIsCutToFitCentredAndStoodAtTheVerticalPosition) {
    struct Case {
        Size card;
        Size holder;
        double vp;
        Rect frame;
    };
    // The cases fit x = (holder width - card width) / 2 and y = 10 + vp × (holder height - card
    // height): at vp 0.2, 10 + 0.2 × 280 = 66. A card too large is cut to 310 x 460, which at vp
    // 0.5 gives (5, 20).
    const Case cases[] = {
        {{300, 200}, {320, 480}, 0.5, {10, 150, 300, 200}},
        {{300, 200}, {320, 480}, 0.2, {10, 66, 300, 200}},
        {{600, 900}, {320, 480}, 0.5, {5, 20, 310, 460}},  // reaches the bottom edge
        {{301, 201}, {320, 480}, 0.5, {10, 150, 301, 201}},  // 9.5 and 139.5 round up
        {{300, 200}, {320, 480}, 0.0, {10, 10, 300, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(MyContainer::cardFrame(c.card, c.holder, c.vp), c.frame);

    auto holder = std::make_shared<MyContainer>(Rect{0, 0, 320, 480});
    holder->setVerticalPosition(0.2);
    auto card = std::make_shared<View>(Rect{0, 0, 300, 200});
    holder->addSubview(card);
    EXPECT_EQ(card->frame(), Rect(10, 66, 300, 200));
    // After a size change every card is placed again.
    holder->setFrame({0, 0, 480, 320});
    holder->layoutIfNeeded();
    // In the turned holder, (480 - 300) / 2 = 90 and 10 + 0.2 × (320 - 200) = 34.
    EXPECT_EQ(card->frame(), Rect(90, 34, 300, 200));
}

TEST_F(MyAnimatorTest, PresentsTheDialogAsACardOverADimmedBackdrop) {
    auto dialog = makeDialog({300, 200});
    auto animator = MyAnimator::animatorForViewController(dialog);
    EXPECT_EQ(dialog->modalPresentationStyle(), ModalPresentationStyle::Custom);
    EXPECT_EQ(dialog->transitioningDelegate(), animator);
    animator->setVerticalPosition(0.2);
    bool presented = false;
    root->present(dialog, true, [&] { presented = true; });

    MyContainer* holder = holderOf(*dialog);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->verticalPosition(), 0.2);
    EXPECT_EQ(holder->frame(), window->bounds());
    View& card = *dialog->view();
    EXPECT_EQ(card.bounds().size, (Size{300, 200}));
    EXPECT_EQ(card.center(), Point(160, 166));  // frame (10, 66, 300, 200)
    EXPECT_EQ(card.layer().cornerRadius, 8);
    EXPECT_TRUE(card.clipsToBounds());
    // The card starts at 0.6 scale and fully transparent; the spring and the fade bring it to
    // identity and alpha 1.
    EXPECT_EQ(card.presentationTransform().a, 0.6);
    EXPECT_EQ(card.presentationAlpha(), 0);

    ui::advance(0.1);
    EXPECT_GT(card.presentationAlpha(), 0);
    EXPECT_LT(card.presentationAlpha(), 1);
    ui::advance(0.11);  // the fade and the backdrop take half the time
    EXPECT_EQ(card.presentationAlpha(), 1);
    // By 0.21 s the holder's background has reached kBackdropColor, while the completion still
    // waits for the spring.
    EXPECT_TRUE(holder->presentationBackgroundColor()->near(MyAnimator::kBackdropColor));
    EXPECT_FALSE(presented);
    ui::advance(0.18);
    EXPECT_FALSE(presented);
    ui::advance(0.03);  // the spring takes the whole 0.4 s
    // Lets pending work such as the presentation's completion run before it is checked.
    ui::runUntilIdle();
    EXPECT_TRUE(presented);
    EXPECT_TRUE(card.presentationTransform().isIdentity());

    Image img = picture();
    ASSERT_TRUE(ui::savePicture(img, "controls-dialog-card", sbtest::testPicturesDir()));
    // The expected backdrop pixel is white mixed halfway with kBackdropColor made opaque.
    Color backdrop = Color::white().interpolate(MyAnimator::kBackdropColor.withAlpha(1), 0.5);
    EXPECT_TRUE(ui::pixelNear(img, {5, 5}, backdrop));
    EXPECT_TRUE(ui::pixelNear(img, {160, 166}, Color::blue()));
    EXPECT_TRUE(ui::pixelNear(img, {10.5, 66.5}, backdrop));  // rounded corner
    // (160, 270) lies just below the card's bottom edge at 66 + 200 = 266.
    EXPECT_TRUE(ui::pixelNear(img, {160, 270}, backdrop));
}

TEST_F(MyAnimatorTest, DismissalRemovesCardAndBackdropAndReleasesTheAnimator) {
    auto dialog = makeDialog({300, 200});
    // The weak_ptr alone does not keep the animator, yet it is alive, so something other than the
    // caller holds it.
    std::weak_ptr<MyAnimator> weak = MyAnimator::animatorForViewController(dialog);
    ASSERT_FALSE(weak.expired());  // alive without the caller holding it
    root->present(dialog, true);
    ui::finishAnimations();

    // The holder is kept as a shared_ptr so it can still be checked after the dismissal removes
    // it.
    std::shared_ptr<MyContainer> holder = weak.lock()->holder();
    ASSERT_TRUE(holder);
    bool dismissed = false;
    dialog->dismiss(true, [&] { dismissed = true; });
    ui::advance(0.2);
    EXPECT_LT(dialog->view()->presentationAlpha(), 1);
    EXPECT_FALSE(dismissed);
    ui::advance(0.18);
    EXPECT_FALSE(dismissed);
    ui::advance(0.05);  // the 0.4 s spring ends on the next frame
    ui::runUntilIdle();
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(dialog->view()->superview(), nullptr);
    EXPECT_EQ(holder->superview(), nullptr);
    // Once dismissed, card and holder are out of the view tree and the animator is freed.
    EXPECT_TRUE(weak.expired());
    Image img = picture();
    // Both the card's spot and the backdrop's spot show the plain white background again.
    EXPECT_TRUE(ui::pixelNear(img, {160, 166}, Color::white()));
    EXPECT_TRUE(ui::pixelNear(img, {5, 5}, Color::white()));
}

TEST_F(MyAnimatorTest, AnimatorOfADialogThatWentAwayUnpresentedIsLetGo) {
    auto dialog = makeDialog({200, 100});
    std::weak_ptr<MyAnimator> weak = MyAnimator::animatorForViewController(dialog);
    // Dropping the dialog alone does not free its animator; it is let go only at the next
    // animatorForViewController call, here made for another dialog.
    dialog.reset();
    EXPECT_FALSE(weak.expired());
    auto other = makeDialog({200, 100});
    auto keep = MyAnimator::animatorForViewController(other);
    EXPECT_TRUE(weak.expired());
}
