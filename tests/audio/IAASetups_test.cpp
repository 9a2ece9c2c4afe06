/*
 * Tests the saved IAA set-ups through the set-ups screen and the static IAASetups functions.
 * SetupsRig registers one sine generator and two gain effects, fills the engine's four slots with
 * choose(), then pushes the screen and reads the rows the table shows. A set-up is saved as one
 * file in IAASetups::folder(). Loading turns each file into an item with a subtitle of component
 * names and a strip image, and restoring an item writes its components back into the slots. The
 * tests cover saving and replacing, restoring, which archive shapes are read, uninstalled
 * components, refused names, deleting, clearing and the default name's format.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "audio/AERemoteAudioUnit.h"
#include "audio/AEInputChannel.h"
#include "audio/IAAPresetsViewController.h"
#include "audio/IAASetups.h"
#include "audio/NodeRig.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"

using namespace sb;
namespace fs = std::filesystem;
namespace ui = sb::testing;

namespace {

// Subtypes of the three test nodes; rau() finds a registered node again by its type together with
// one of these codes.
constexpr FourCC kSine = fourCC("sine");
constexpr FourCC kGainA = fourCC("gnA_");
constexpr FourCC kGainB = fourCC("gnB_");

// The engine with three test nodes and the set-ups screen pushed in a window.
struct SetupsRig : sbtest::NodeRig {
    // Only set once open() runs; table() and texts() need it.
    std::shared_ptr<Window> window;
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<IAAPresetsViewController> screen;

    // The screen is fixed at 320 by 480 at scale 1 as a pad, so cell layout and the item images
    // have known pixel sizes.
    SetupsRig() {
        registry->addSine("Sine", kSine, 441);
        registry->addGain("Gain A", kGainA, 0.5f);
        registry->addGain("Gain B", kGainB, 0.5f);
        Screen::main().configure({320, 480}, 1.0, UserInterfaceIdiom::Pad);
        window = std::make_shared<Window>(Rect{0, 0, 320, 480});
        nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
    }
    // Animations are run to their end before the window is dropped, and the screen is set back to
    // the tablet configuration so later tests do not inherit this size.
    ~SetupsRig() {
        ui::finishAnimations();
        window.reset();
        Screen::main().configureTablet();
    }
    // The sine is looked up as a generator and the gains as effects, matching the kinds their
    // registry entries were added as.
    std::shared_ptr<RemoteAU> sine() const { return rau(kNodeTypeGenerator, kSine); }
    std::shared_ptr<RemoteAU> gain(FourCC sub) const { return rau(kNodeTypeEffect, sub); }
    // Slot 3 is always emptied so each call leaves a known four-slot state. The slots only take
    // effect through updateIaaUnits(), which must return 0 for the test to go on.
    void choose(std::shared_ptr<RemoteAU> s0, std::shared_ptr<RemoteAU> s1, std::shared_ptr<RemoteAU> s2 = nullptr) {
        engine->setRauAtSlot(s0, 0);
        engine->setRauAtSlot(s1, 1);
        engine->setRauAtSlot(s2, 2);
        engine->setRauAtSlot(nullptr, 3);
        ASSERT_EQ(engine->updateIaaUnits(), 0);
    }
    // The screen is pushed without animation, and running until idle lets it load its table before
    // rows are read.
    void open() {
        screen = std::make_shared<IAAPresetsViewController>(engine.get());
        nav->pushViewController(screen, false);
        ui::runUntilIdle();
    }
    // Section 0 holds the rows: the save row first, then one per saved set-up, then Clear.
    TableView& table() { return screen->tableView(); }
    std::vector<std::string> texts() { return ui::visibleCellTexts(table()); }
    // Slot i of a set-up's archive: a description of the component, or null.
    static Value slot(const std::shared_ptr<RemoteAU>& r) {
        // An empty slot is archived as a null value. A filled one is archived as the first 20
        // bytes of the component description as raw data; the shape test shows that a 19-byte
        // description is not read.
        if (!r) return Value(nullptr);
        Value::Data bytes(20);
        std::memcpy(bytes.data(), &r->desc, 20);
        return Value(bytes);
    }
};

}  // namespace

// Saves through the screen's alert, replaces the file under the same name, then restores it and
// checks that the screen closes.
TEST(IAASetupsTest, SavedSetupsListTheirComponentsAndRestoreTheSlots) {
    SetupsRig rig;
    rig.choose(rig.sine(), rig.gain(kGainA));
    rig.open();
    EXPECT_EQ(rig.screen->title(), "IAA Setups");
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Save current setup", "Clear"}));

    // Row 0 is the save row, so picking it asks for a name in an alert.
    ui::pickRow(rig.table(), {0, 0});
    auto alerts = ui::alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["title"], "Save setup");
    ASSERT_TRUE(ui::typeInAlertField(0, "Duo"));
    ASSERT_TRUE(ui::pressAlertButton("Save"));
    // One second of the loop lets the save write its file and the table reload.
    rig.loop.runFor(1);
    EXPECT_TRUE(fs::is_regular_file(IAASetups::folder() / "Duo"));
    ASSERT_EQ(rig.screen->items().size(), 1u);
    EXPECT_EQ(rig.screen->items()[0].subtitle, "Sine \u25BA Gain A");
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Save current setup", "Duo", "Clear"}));

    // Saving under the same name replaces the file.
    rig.choose(rig.sine(), rig.gain(kGainB));
    // Calling saveSetup directly with an existing name leaves one item, not two, and its subtitle
    // follows the new slots.
    rig.screen->saveSetup("Duo");
    ASSERT_EQ(rig.screen->items().size(), 1u);
    EXPECT_EQ(rig.screen->items()[0].subtitle, "Sine \u25BA Gain B");

    // The slots are emptied first, so the restore is seen filling them, and the instance count
    // shows it created exactly two new units (sine and Gain B).
    rig.choose(nullptr, nullptr);
    const int before = rig.registry->instancesCreated();
    // Row 1 is the one saved set-up.
    ui::pickRow(rig.table(), {1, 0});
    rig.loop.runFor(1);
    ASSERT_TRUE(rig.engine->rauAtSlot(0) && rig.engine->rauAtSlot(1));
    EXPECT_TRUE(rig.engine->rauAtSlot(0)->isEqual(rig.sine().get()));
    EXPECT_TRUE(rig.engine->rauAtSlot(1)->isEqual(rig.gain(kGainB).get()));
    EXPECT_EQ(rig.registry->instancesCreated(), before + 2);
    // After a restore the navigation stack is back at its root controller.
    EXPECT_EQ(rig.nav->topViewController(), rig.nav->viewControllers().front().get());  // the screen closed
}

// Trio is saved from the engine and Only A is built by hand with Gain A in slot 1 only; Gain A is
// then removed from the registry.
TEST(IAASetupsTest, AnUninstalledComponentShowsADarkBoxAndLeavesItsSlotEmpty) {
    SetupsRig rig;
    rig.choose(rig.sine(), rig.gain(kGainA), rig.gain(kGainB));
    ASSERT_TRUE(IAASetups::save("Trio", IAASetups::currentSetup(*rig.engine)));
    // Four slots, each null or a 20-byte description: the only shape that loadAll accepts.
    ASSERT_TRUE(IAASetups::save("Only A", Value(Value::Array{Value(nullptr), SetupsRig::slot(rig.gain(kGainA)),
                                                             Value(nullptr), Value(nullptr)})));
    const auto gainA = rig.gain(kGainA);
    rig.registry->remove(gainA->desc);

    // Only A is left with no installed component, so it is logged as unloadable and not listed.
    // Trio stays listed, and its missing slot 1 is a null unit.
    LogCapture log;
    rig.open();
    EXPECT_TRUE(log.contains("Could not load Only A: "));
    ASSERT_EQ(rig.screen->items().size(), 1u);
    const SetupItem& item = rig.screen->items()[0];
    EXPECT_EQ(item.subtitle, "Sine \u25BA Gain B");
    ASSERT_EQ(item.raus.size(), 4u);
    EXPECT_EQ(item.raus[1], nullptr);
    // Slot 1's box is plain white 0.2; slot 0's carries the icon.
    EXPECT_EQ(item.image.size(), (Size{200, 40}));
    // The probe at x = 48 + 20 lies in slot 1's box, which is the plain grey fill; the probe at x
    // = 20 lies in slot 0's box, which holds an icon instead.
    EXPECT_TRUE(ui::pixelNear(item.image, {48 + 20, 20}, Color::whiteLevel(0.2)));
    EXPECT_FALSE(ui::pixelNear(item.image, {20, 20}, Color::whiteLevel(0.2)));

    // Restoring Trio fills slots 0 and 2, leaves slot 1 empty for the missing component, and
    // raises no alert.
    rig.choose(nullptr, nullptr);
    ui::pickRow(rig.table(), {1, 0});
    rig.loop.runFor(1);
    EXPECT_TRUE(rig.engine->rauAtSlot(0));
    EXPECT_EQ(rig.engine->rauAtSlot(1), nullptr);
    EXPECT_TRUE(rig.engine->rauAtSlot(2));
    EXPECT_TRUE(rig.alerts.empty());
}

// Each case is saved alone as "s" into an emptied folder, so loadAll sees exactly one file. Only
// four slots of null or 20-byte data, with at least one installed component, make an item.
TEST(IAASetupsTest, OnlyTheExpectedShapeIsRead) {
    SetupsRig rig;
    const auto sine = SetupsRig::slot(rig.sine());
    const auto none = Value(nullptr);
    // The what text is streamed into each failure message to name the case.
    const struct {
        const char* what;
        Value root;
        bool listed;
    } cases[] = {
        {"four slots", Value(Value::Array{sine, none, none, none}), true},
        {"three slots", Value(Value::Array{sine, none, none}), false},
        {"a string in a slot", Value(Value::Array{sine, Value("x"), none, none}), false},
        {"a short description", Value(Value::Array{sine, Value(Value::Data(19)), none, none}), false},
        {"a dictionary", Value(Value::Dictionary{{"a", sine}}), false},
        {"no installed component", Value(Value::Array{none, none, none, none}), false},
    };
    for (const auto& c : cases) {
        fs::remove_all(IAASetups::folder());
        ASSERT_TRUE(IAASetups::save("s", c.root)) << c.what;
        EXPECT_EQ(IAASetups::loadAll(IAASetups::findInstalledRau).size(), c.listed ? 1u : 0u) << c.what;
    }
    // A subfolder and a non-archive file: the file is logged by name and skipped, while the folder
    // is passed over without a log line.
    fs::remove_all(IAASetups::folder());
    fs::create_directories(IAASetups::folder() / "a folder");
    std::ofstream(IAASetups::folder() / "junk") << "not an archive";
    LogCapture log;
    EXPECT_TRUE(IAASetups::loadAll(IAASetups::findInstalledRau).empty());
    EXPECT_TRUE(log.contains("Could not load junk: "));
    EXPECT_FALSE(log.contains("a folder"));
}

// The set-up holds the file player entry in slot 0, an effect in slot 1 and a generator in slot 2.
// The subtitle names only the two components after the player entry.
TEST(IAASetupsTest, RestoreNeverPutsASourceIntoAnEffectSlotNorThePlayerBack) {
    SetupsRig rig;
    rig.choose(rig.gain(kGainA), nullptr);  // an effect in slot 0 runs as the source
    const Value::Array slots{SetupsRig::slot(RemoteAU::filePlayerEntry()), SetupsRig::slot(rig.gain(kGainB)),
                             SetupsRig::slot(rig.sine()), Value(nullptr)};
    // findInstalledRau resolves each stored description against the installed components.
    auto item = IAASetups::itemForSetup(Value(slots), "odd", IAASetups::findInstalledRau);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->subtitle, "Gain B \u25BA Sine");
    // Restoring replaces every slot. The player entry is not put back into slot 0, and the
    // generator is kept out of effect slot 2, so only Gain B lands. With slot 0 empty, the
    // engine's source becomes its input channel.
    EXPECT_EQ(IAASetups::restore(*item, *rig.engine), 0);
    EXPECT_EQ(rig.engine->rauAtSlot(0), nullptr);
    EXPECT_TRUE(rig.engine->rauAtSlot(1));
    EXPECT_EQ(rig.engine->rauAtSlot(2), nullptr);
    EXPECT_EQ(rig.engine->sourceChannel(), std::static_pointer_cast<AudioChannel>(rig.engine->inputChannel()));
}

// Each refused name raises one Sorry alert, which is dismissed before the next name is tried. No
// item is added, and the "a/b" attempt leaves no "a" directory behind.
TEST(IAASetupsTest, ABadNameIsRefusedWithAnAlertAndNothingIsWritten) {
    SetupsRig rig;
    rig.choose(rig.sine(), nullptr);
    rig.open();
    // The empty name and the two dot names are refused the same way as a name containing a slash.
    for (const char* name : {"a/b", "", ".", ".."}) {
        rig.screen->saveSetup(name);
        rig.loop.runFor(0.5);
        auto alerts = ui::alerts();
        ASSERT_EQ(alerts.size(), 1u) << name;
        EXPECT_EQ(alerts[0]["title"], "Sorry");
        EXPECT_EQ(alerts[0]["message"], "Could not save setup to file");
        ui::pressAlertButton("OK");
        rig.loop.runFor(1);
    }
    // Checked after all four names, so it shows that none of them reached the list.
    EXPECT_TRUE(rig.screen->items().empty());
    EXPECT_FALSE(fs::exists(IAASetups::folder() / "a"));
}

// Two identical set-ups are saved straight to files; the rows list them by name between the save
// row and Clear.
TEST(IAASetupsTest, DeletingARowRemovesItsFileAndClearEmptiesEverySlot) {
    SetupsRig rig;
    rig.choose(rig.sine(), rig.gain(kGainA));
    ASSERT_TRUE(IAASetups::save("One", IAASetups::currentSetup(*rig.engine)));
    ASSERT_TRUE(IAASetups::save("Two", IAASetups::currentSetup(*rig.engine)));
    rig.open();
    ASSERT_EQ(rig.texts(), (std::vector<std::string>{"Save current setup", "One", "Two", "Clear"}));
    // Row 1 is "One"; deleting it removes only that file.
    ASSERT_TRUE(ui::swipeToDelete(rig.table(), {1, 0}));
    rig.loop.runFor(1);
    EXPECT_FALSE(fs::exists(IAASetups::folder() / "One"));
    EXPECT_TRUE(fs::exists(IAASetups::folder() / "Two"));
    EXPECT_EQ(rig.texts(), (std::vector<std::string>{"Save current setup", "Two", "Clear"}));

    // After the deletion Clear moves up to row 2. Picking it empties all four slots, stops IAA and
    // pops the screen.
    ui::pickRow(rig.table(), {2, 0});
    rig.loop.runFor(1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.engine->rauAtSlot(i), nullptr);
    EXPECT_FALSE(rig.engine->iaaRunning());
    EXPECT_EQ(rig.nav->topViewController(), rig.nav->viewControllers().front().get());
}

// The default name is 25 characters long, with a date separator at index 4, a time separator at
// index 13, and a zero UTC offset from index 19.
TEST(IAASetupsTest, TheDefaultNameIsTheDatesDescription) {
    const std::string d = IAASetups::dateDescription();
    ASSERT_EQ(d.size(), 25u);
    EXPECT_EQ(d.substr(19), " +0000");
    EXPECT_EQ(d[4], '-');
    EXPECT_EQ(d[13], ':');
}
