/*
 * Tests the dialog helpers: navigation bar styling from MyNavigationController, the two-button
 * confirmation alert, and refusal of the name "Inbox". DialogTest gives each test a visible key
 * window whose root view controller presents the alerts. frontAlert reads the first visible alert
 * after animations finish, and TearDown closes any alert a test leaves open.
 */
#include <gtest/gtest.h>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "library/Confirmation.h"
#include "library/LibraryTestSupport.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"
#include "shared/LibraryPaths.h"
#include "support/ManualMainLoop.h"
#include "support/TempSandbox.h"

namespace {

using namespace libtest;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<sb::ViewController>();
        window = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window->setRootViewController(root);
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        // Closing leftover alerts without choosing keeps one test's alert from being seen by the
        // next test's frontAlert.
        for (auto& a : sb::AlertController::visibleAlerts()) a->closeChoosing(std::nullopt, false);
        sb::testing::finishAnimations();
        window.reset();
    }
    std::shared_ptr<sb::AlertController> frontAlert() {
        // Presentation animates, so finishing animations first makes a just-shown or
        // just-dismissed alert appear in the visible list.
        sb::testing::finishAnimations();
        auto all = sb::AlertController::visibleAlerts();
        return all.empty() ? nullptr : all.front();
    }

    sbtest::ManualMainLoop loop;
    std::shared_ptr<sb::ViewController> root;
    std::shared_ptr<sb::Window> window;
};

TEST_F(DialogTest, NavigationBarLooksTheSameAtEveryScrollPosition) {
    // The default colour and two custom colours each go through the same checks.
    const sb::Color colours[] = {MyNavigationController::defaultBarColor(), sb::Color::whiteLevel(0.3),
                                 sb::Color::rgba(0.2, 0.3, 0.5)};
    for (const auto& c : colours) {
        auto nav = std::make_shared<MyNavigationController>(std::make_shared<sb::ViewController>(), c);
        auto& bar = nav->navigationBar();
        ASSERT_TRUE(bar.standardAppearance());
        // Scroll-edge and compact appearances must be the same object as the standard one, so the
        // bar's look does not depend on scroll position.
        EXPECT_EQ(bar.scrollEdgeAppearance(), bar.standardAppearance());
        EXPECT_EQ(bar.compactAppearance(), bar.standardAppearance());
        EXPECT_EQ(bar.effectiveBackgroundColor(), c);
        EXPECT_EQ(bar.effectiveTitleFont(), sb::Font::named("Play", 18));
        EXPECT_EQ(bar.effectiveTitleColor(), sb::Color::white());
        EXPECT_FALSE(bar.isTranslucent());
    }
    // This helper's bar is expected to use whiteLevel(0.3) as its background colour.
    auto dialog = Utils::makeNavCtrl2WithRoot(std::make_shared<sb::ViewController>());
    EXPECT_EQ(dialog->navigationBar().effectiveBackgroundColor(), sb::Color::whiteLevel(0.3));
}

TEST_F(DialogTest, ConfirmationOffersTwoAnswersAndReportsTheChoice) {
    // yesno true gives the buttons No/Yes and false gives Cancel/OK, in cancel-then-destructive
    // order.
    const struct {
        bool yesno;
        const char* no;
        const char* yes;
    } cases[] = {{true, "No", "Yes"}, {false, "Cancel", "OK"}};
    for (const auto& c : cases) {
        for (int pick : {0, 1}) {
            std::vector<bool> answers;
            auto alert = showConfirmationWithTitle(*root, "Trash", "Really?", [&](bool ok) { answers.push_back(ok); },
                                                   c.yesno);
            ASSERT_EQ(frontAlert(), alert);
            EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{c.no, c.yes}));
            EXPECT_EQ(alert->actions()[0]->style(), sb::AlertAction::Style::Cancel);
            EXPECT_EQ(alert->actions()[1]->style(), sb::AlertAction::Style::Destructive);
            EXPECT_TRUE(alert->pressButton(pick ? c.yes : c.no));
            sb::testing::finishAnimations();
            // The answer vector must hold exactly one value, so the callback runs once; for
            // example, pick 1 presses the yes button and records {true}.
            EXPECT_EQ(answers, std::vector<bool>{pick == 1});
        }
    }
}

TEST_F(DialogTest, InboxNameIsRefusedOnlyInsideTheSharedFolder) {
    sbtest::TempSandbox sandbox;
    fs::create_directories(Utils::localDocumentsURL());
    // The link makes the local documents folder reachable under documentsURL by a second path.
    fs::create_directory_symlink(Utils::localDocumentsURL(), Utils::documentsURL() / "iTunes File Sharing");
    // Inbox directly under documents is accepted and shows no alert.
    EXPECT_TRUE(Utils::checkNotInbox((Utils::documentsURL() / "Inbox").string()));
    EXPECT_EQ(frontAlert(), nullptr);
    // The same name reached through the link path is refused and raises an alert with a single OK
    // button.
    EXPECT_FALSE(Utils::checkNotInbox((Utils::localDocumentsLinkURL() / "Inbox").string()));
    auto alert = frontAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Sorry");
    EXPECT_EQ(alert->message(), "'Inbox' is reserved by the system, please choose another name.");
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
}

}  // namespace
