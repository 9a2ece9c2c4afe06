/*
 * Exercises the ui:: driver helpers against the TableTest fixture's table and its recording
 * source, whose calls land in source->calls. It also exercises them against two text fields. Rows
 * are picked by index path or by visible text, and swipes only delete while the source is
 * editable. Typing helpers find a field by placeholder or accessibility label and send text and
 * keys to it.
 */
#include <gtest/gtest.h>

#include "platform/ui/TableFixture.h"
#include "platform/ui/TextField.h"

using namespace sb;

using TableAndTypingDriverTest = TableTest;

TEST_F(TableAndTypingDriverTest, PicksRowsByIndexPathAndByTextScrollingThemIntoView) {
    show({ListSource::numbered(50)});
    // Row 40 of 50 is picked by index path, and afterwards cellForRow returns a cell for it, so it
    // is on screen.
    EXPECT_TRUE(ui::pickRow(*table, {0, 40}));
    EXPECT_EQ(source->calls.back(), "select [0, 40]");
    EXPECT_NE(table->cellForRow({0, 40}), nullptr);
    EXPECT_TRUE(ui::pickRow("row 35"));
    EXPECT_EQ(source->calls.back(), "select [0, 35]");
    EXPECT_FALSE(ui::pickRow("row 0"));  // scrolled out of view
    // The rows run from 0 to 49, so {0, 50} does not exist and the pick fails.
    EXPECT_FALSE(ui::pickRow(*table, {0, 50}));
    auto texts = ui::visibleCellTexts(*table);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "row 40");
}

TEST_F(TableAndTypingDriverTest, SwipesToDeleteARow) {
    show({{"a", "b", "c"}});
    EXPECT_TRUE(ui::swipeToDelete(*table, {0, 1}));
    // The rows only read "a", "c" after the deletion's animations are finished.
    ui::finishAnimations();
    EXPECT_EQ(ui::visibleCellTexts(*table), (std::vector<std::string>{"a", "c"}));
    // With the source no longer editable, the swipe itself reports failure.
    source->editable = false;
    EXPECT_FALSE(ui::swipeRow(*table, {0, 0}));
}

TEST_F(TableAndTypingDriverTest, TypesIntoAFieldFoundByPlaceholderOrLabel) {
    auto field = std::make_shared<TextField>(Rect{20, 20, 200, 30});
    field->setPlaceholder("Name");
    auto other = std::make_shared<TextField>(Rect{20, 60, 200, 30});
    other->setAccessibilityLabel("Value");
    // The table is taken out of the view so that only the two fields remain as targets.
    table->removeFromSuperview();
    rootView().addSubview(field);
    rootView().addSubview(other);
    EXPECT_FALSE(ui::typeText("x"));  // nothing takes text yet
    EXPECT_TRUE(ui::typeInto("Name", "Kick"));
    EXPECT_TRUE(ui::pressKey("Backspace"));
    EXPECT_TRUE(ui::typeInto("Value", "0.5"));
    // "Kick" less one Backspace leaves "Kic". Typing into "Value" moved focus to other, which
    // still holds it.
    EXPECT_EQ(field->text(), "Kic");
    EXPECT_EQ(other->text(), "0.5");
    EXPECT_TRUE(other->isFirstResponder());
    EXPECT_FALSE(ui::typeInto("Missing", "x"));
    EXPECT_EQ(ui::tree(*field)["placeholder"], "Name");
}
