#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Result.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Touch.h"

namespace sb {
class TableView;
class View;
class Window;
struct IndexPath;
}

// Drives the UI the way a user would, for tests and the automation socket:
// touches go through the windows' real touch path; time is the main run loop's.
namespace sb::testing {

// ---- time ----
// Gives the main run loop a manual clock and answers it.
std::shared_ptr<ManualClock> useManualClock(double start = 0);
// Runs the main loop for that long (with a manual clock: without sleeping).
void advance(double seconds);
// Runs what is due now, until nothing is.
void runUntilIdle();
// Ends every running animation at its end state, then runs until idle.
void finishAnimations();

// ---- pictures ----
// $SB_TEST_PICTURES, else "test-pictures" under the working folder; created.
std::filesystem::path picturesDir();
// A view as it looks in its window (layout first); scale 1 means one pixel per point.
Image render(View& view, double scale = 1.0);
// Every visible window, by level, over black, at the screen's size.
Image renderScreen(double scale = 1.0);
// Saves name + ".png" in dir (picturesDir() when empty); answers the path.
Result<std::filesystem::path> savePicture(const Image& image, const std::string& name,
                                          const std::filesystem::path& dir = {});
// The colour at a point of a picture is within tolerance of the expected one.
bool pixelNear(const Image& image, Point points, const Color& expected, double tolerance = 0.03);
// Same size, same scale and the same bytes in every pixel.
bool samePixels(const Image& a, const Image& b);

// ---- finding ----
// Whether a view shows: it and its ancestors are not hidden and not transparent, and it is in a visible window.
bool isVisible(const View& v);
// The first visible view (enabled, for controls) whose accessibility label, title or
// text equals text; front-most window first, and in it front-most views first.
View* findView(const std::string& text);
// Every visible view a predicate accepts, in the same order.
std::vector<View*> findViews(const std::function<bool(View&)>& pred);

// ---- touching ----
// Touch down and up at a screen point, on the window there; then runs until idle.
bool tap(Point screenPoint);
// Taps the centre of the view (in its own window).
bool tap(View& view);
// findView + tap; false when nothing matches.
bool tapLabel(const std::string& text);
// Holds a finger still for the time, on the run-loop clock.
void longPress(Point screenPoint, double seconds);
// Moves a finger from one point to another in steps over the time.
void drag(Point from, Point to, double seconds, int steps = 10);

// ---- alerts ----
// The alerts and action sheets on screen, front-most first: title, message, style
// ("alert" / "actionSheet"), buttons (titles by action index) and text fields.
nlohmann::json alerts();
// Presses the button with that title on the front-most alert that has one, then runs
// until idle (the handler follows once the alert has faded out: advance the clock).
bool pressAlertButton(const std::string& title);
// Presses the button of the front-most alert by action index.
bool pressAlertButton(size_t index);
// Replaces the text of a field of the front-most alert as the user would (focus,
// select all, type); false when the alert has no such field.
bool typeInAlertField(size_t field, const std::string& text);

// ---- tables ----
// Scrolls the row into view and taps it; false when the row does not exist.
bool pickRow(TableView& table, IndexPath indexPath);
// Taps the first visible row (any table, front-most first) whose cell text equals text.
bool pickRow(const std::string& text);
// A leftward swipe across the row (scrolled into view): answers whether its
// delete confirmation shows.
bool swipeRow(TableView& table, IndexPath indexPath);
// The swipe, then a tap on the delete confirmation: answers whether it was pressed.
bool swipeToDelete(TableView& table, IndexPath indexPath);
// The texts of the rows in view, top to bottom.
std::vector<std::string> visibleCellTexts(TableView& table);

// ---- typing ----
// Text typed into the key window's first responder; false when none takes text.
bool typeText(const std::string& text);
// A key name with optional modifiers ("Return", "Escape", "Ctrl+s", "Shift+Tab");
// none for an empty name or modifiers alone.
std::optional<KeyEvent> parseKey(const std::string& name);
// A key ("Return", "Backspace", "Ctrl+z", ...) pressed in the key window: whether
// anyone handled it.
bool pressKey(const std::string& key);
// Taps the visible text field, text view or search bar whose placeholder or
// accessibility label equals field (editing starts) and types the text into it.
bool typeInto(const std::string& field, const std::string& text);

// ---- inspecting ----
// The visible view tree of every window: class, frame in window points,
// accessibility label, title/text, hidden, alpha, enabled, selected, children;
// "alerts" lists the alerts on screen as alerts() does.
nlohmann::json tree();
nlohmann::json tree(const View& root);

}  // namespace sb::testing
