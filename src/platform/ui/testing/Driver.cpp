/*
 * Test helpers that drive the UI in-process and settle it synchronously: they install a manual
 * clock, pump the main run loop, render windows or the whole screen to images and compare pixels.
 * Views are found by walking visible windows front to back, and taps, long presses, drags and
 * swipes go through a window's touch entry points in window coordinates. Key presses and text go
 * to the key window's keyDown and insertText, and tree and alerts describe what is shown as JSON.
 * Most actions end with runUntilIdle so their effects have run before they return.
 */
#include "platform/ui/testing/Driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ProgressView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace sb::testing {

namespace fs = std::filesystem;

std::shared_ptr<ManualClock> useManualClock(double start) {
    // The clock is installed on the main run loop and also returned to the caller.
    auto clock = std::make_shared<ManualClock>(start);
    RunLoop::main().setClock(clock);
    return clock;
}

void advance(double seconds) { RunLoop::main().runFor(seconds); }

void runUntilIdle() { RunLoop::main().runUntilIdle(); }

void finishAnimations() {
    // Pending work runs first so queued animations exist, then all are finished, then the work
    // their completions queue runs.
    runUntilIdle();
    Animator::shared().finishAll();
    runUntilIdle();
}

fs::path picturesDir() {
    const char* env = std::getenv("SB_TEST_PICTURES");
    // An unset or empty variable falls back to test-pictures under the current directory. A
    // failure to create it is ignored here and shows up when saving.
    fs::path p = env && *env ? fs::path(env) : fs::current_path() / "test-pictures";
    std::error_code ec;
    fs::create_directories(p, ec);
    return p;
}

Image render(View& view, double scale) {
    Window* w = view.window();
    // The whole window is laid out when there is one, so the view's frame reflects its ancestors'
    // layout.
    if (w) w->layoutIfNeeded();
    else view.layoutIfNeeded();
    return view.snapshot(scale);
}

Image renderScreen(double scale) {
    Rect screen = Screen::main().bounds();
    return Image::draw(screen.size, scale, [&](Context& ctx) {
        // The screen is cleared to black first so areas no window covers are opaque.
        ctx.setFillColor(Color::black());
        ctx.fillRect(screen);
        Application::shared().renderAllWindows(ctx);
    });
}

Result<fs::path> savePicture(const Image& image, const std::string& name, const fs::path& dir) {
    // An empty folder means picturesDir; the file name gets .png appended, and only the save error
    // is reported.
    fs::path folder = dir.empty() ? picturesDir() : dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::path path = folder / (name + ".png");
    Status st = image.savePng(path);
    if (!st) return st.error();
    return path;
}

bool pixelNear(const Image& image, Point p, const Color& expected, double tolerance) {
    return image.pixelAt(p).near(expected, tolerance);
}

bool samePixels(const Image& a, const Image& b) {
    // Two null images are equal; one null and one not are different.
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    // Pixel size and scale must both match; equal pixels at different scales still differ.
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight() || a.scale() != b.scale()) return false;
    // Flushing makes drawing still pending on the surfaces visible in memory before it is read.
    cairo_surface_flush(a.surface());
    cairo_surface_flush(b.surface());
    const unsigned char* pa = cairo_image_surface_get_data(a.surface());
    const unsigned char* pb = cairo_image_surface_get_data(b.surface());
    const int sa = cairo_image_surface_get_stride(a.surface()), sb = cairo_image_surface_get_stride(b.surface());
    // Rows are compared one at a time using each image's own stride, so padding past the last
    // pixel is ignored. Example: 10 pixels wide compares 40 bytes per row even when the stride is
    // 48.
    const auto row = static_cast<std::size_t>(a.pixelWidth()) * 4;
    for (int y = 0; y < a.pixelHeight(); ++y)
        if (std::memcmp(pa + std::ptrdiff_t(y) * sa, pb + std::ptrdiff_t(y) * sb, row) != 0) return false;
    return true;
}

bool isVisible(const View& v) {
    Window* w = v.window();
    // A view with no window counts as visible only when it is itself a window.
    if (!w && !dynamic_cast<const Window*>(&v)) return false;
    return !v.isEffectivelyHidden();
}

namespace {

// Front-most first: windows from the highest level down, subviews from last to first,
// a view before its own subviews.
void collect(View& v, const std::function<bool(View&)>& pred, std::vector<View*>& out) {
    // A hidden or nearly transparent view prunes its whole subtree: neither it nor any descendant
    // is matched.
    if (v.isHidden() || v.alpha() <= 0.01) return;
    if (pred(v)) out.push_back(&v);
    auto subs = v.subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) collect(**it, pred, out);
}

std::vector<Window*> frontToBack() {
    auto ws = Application::shared().windows();
    // The application's list is reversed to put the front-most window first, and hidden windows
    // are dropped.
    std::reverse(ws.begin(), ws.end());
    std::erase_if(ws, [](Window* w) { return w->isHidden(); });
    return ws;
}

}  // namespace

std::vector<View*> findViews(const std::function<bool(View&)>& pred) {
    std::vector<View*> out;
    for (Window* w : frontToBack()) {
        // Each window is laid out before its walk so frames and subviews are current.
        w->layoutIfNeeded();
        collect(*w, pred, out);
    }
    return out;
}

View* findView(const std::string& text) {
    auto found = findViews([&](View& v) {
        // A disabled control and everything inside it do not count.
        for (View* a = &v; a; a = a->superview())
            if (auto* c = dynamic_cast<Control*>(a); c && !c->isEnabled()) return false;
        return v.accessibilityLabel() == text || v.displayText() == text;
    });
    return found.empty() ? nullptr : found.front();
}

bool tap(Point p) {
    Window* w = Application::shared().windowAt(p);
    if (!w) return false;
    // Screen points become window points by subtracting the window's origin: a window at (0,100)
    // receives a tap at (50,150) as (50,50).
    Point local{p.x - w->frame().x(), p.y - w->frame().y()};
    // Begin and end come with no time between them, so no long press or movement is seen; true
    // means only that a window was hit.
    w->touchBegan(local);
    w->touchEnded(local);
    runUntilIdle();
    return true;
}

bool tap(View& view) {
    Window* w = view.window();
    if (!w) return false;
    w->layoutIfNeeded();
    Rect b = view.bounds();
    // The center of the view's bounds, in window coordinates.
    Point p = view.convertPointTo(b.center(), nullptr);
    w->touchBegan(p);
    w->touchEnded(p);
    runUntilIdle();
    return true;
}

bool tapLabel(const std::string& text) {
    View* v = findView(text);
    return v && tap(*v);
}

void longPress(Point p, double seconds) {
    Window* w = Application::shared().windowAt(p);
    if (!w) return;
    Point local{p.x - w->frame().x(), p.y - w->frame().y()};
    w->touchBegan(local);
    // The clock moves between begin and end so long-press recognizers' timers can fire while the
    // finger is down.
    advance(seconds);
    w->touchEnded(local);
    runUntilIdle();
}

void drag(Point from, Point to, double seconds, int steps) {
    Window* w = Application::shared().windowAt(from);
    if (!w) return;
    Point o = w->frame().origin;
    // Example: 4 steps from (0,0) to (100,0) over 0.2 s give moves at x 25, 50, 75 and 100, each
    // after 0.05 s. The whole drag goes to the window under from, using its origin.
    steps = std::max(1, steps);
    w->touchBegan(from - o);
    for (int i = 1; i <= steps; ++i) {
        advance(seconds / steps);
        double t = double(i) / steps;
        w->touchMoved(Point{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t} - o);
    }
    w->touchEnded(to - o);
    runUntilIdle();
}

// ---- tables ----

bool pickRow(TableView& table, IndexPath ip) {
    // An index outside the table's sections or rows is refused before anything scrolls.
    if (ip.section < 0 || ip.section >= table.numberOfSections() || ip.row < 0 ||
        ip.row >= table.numberOfRowsInSection(ip.section))
        return false;
    // Scrolling without animation puts the row in place at once.
    table.scrollToRow(ip, TableViewScrollPosition::None, false);
    auto cell = table.cellForRow(ip);
    if (!cell) return false;
    // The middle of the row's part in view, away from any accessory on the right.
    Rect r = table.rectForRow(ip).intersection(table.bounds());
    // Example: a visible row part from x 0 and 300 wide is tapped at x 100, halfway down.
    return tap(table.convertPointTo({r.x() + r.width() / 3, r.midY()}, nullptr));
}

bool pickRow(const std::string& text) {
    auto cells = findViews([&](View& v) {
        auto* c = dynamic_cast<TableViewCell*>(&v);
        // Only cells whose direct superview is a table count.
        return c && c->displayText() == text && dynamic_cast<TableView*>(c->superview());
    });
    for (View* v : cells) {
        auto* cell = static_cast<TableViewCell*>(v);
        auto* table = static_cast<TableView*>(cell->superview());
        // The first matching cell the table can place is picked; a cell with no index path is
        // skipped.
        if (auto ip = table->indexPathForCell(*cell)) return pickRow(*table, *ip);
    }
    return false;
}

bool swipeRow(TableView& table, IndexPath ip) {
    if (ip.section < 0 || ip.section >= table.numberOfSections() || ip.row < 0 ||
        ip.row >= table.numberOfRowsInSection(ip.section))
        return false;
    table.scrollToRow(ip, TableViewScrollPosition::None, false);
    Rect r = table.convertRectTo(table.rectForRow(ip).intersection(table.bounds()), nullptr);
    // The drag starts 20 points in from the right of the row's visible part and moves left by at
    // most 200 points: a 320-point row moves 192 (60 percent), a 400-point row 200.
    Point from{r.maxX() - 20, r.midY()};
    drag(from, {from.x - std::min(200.0, r.width() * 0.6), from.y}, 0.2);
    // Success means the table now shows the delete confirmation for this very row.
    return table.deleteConfirmationIndexPath() == ip;
}

bool swipeToDelete(TableView& table, IndexPath ip) {
    if (!swipeRow(table, ip)) return false;
    auto cell = table.cellForRow(ip);
    Button* button = cell ? cell->deleteConfirmationButton() : nullptr;
    // Fails when the cell or its confirmation button is missing.
    return button && tap(*button);
}

std::vector<std::string> visibleCellTexts(TableView& table) {
    std::vector<std::string> out;
    for (auto& cell : table.visibleCells()) out.push_back(cell->displayText());
    return out;
}

// ---- typing ----

namespace {
Window* keyWindow() {
    // The key window, else the front-most visible one; null when none is shown.
    Window* w = Application::shared().keyWindow();
    if (w) return w;
    auto ws = frontToBack();
    return ws.empty() ? nullptr : ws.front();
}

bool takesText(Responder* r) {
    return dynamic_cast<TextField*>(r) || dynamic_cast<TextView*>(r);
}
}  // namespace

bool typeText(const std::string& text) {
    Window* w = keyWindow();
    // Refused unless the first responder is a text field or text view; the text then goes through
    // the window's insertText.
    if (!w || !takesText(Responder::firstResponder())) return false;
    w->insertText(text);
    runUntilIdle();
    return true;
}

std::optional<KeyEvent> parseKey(const std::string& name) {
    KeyEvent e;
    std::string rest = name;
    for (;;) {
        auto plus = rest.find('+');
        // A plus at the start or end belongs to the key: "Ctrl+Shift+A" sets control and shift
        // with key "A", while "+" and "Ctrl++" end with key "+". An unknown prefix stops parsing,
        // so "Meta+X" stays the whole key.
        if (plus == std::string::npos || plus == 0 || plus + 1 == rest.size()) break;
        std::string mod = rest.substr(0, plus);
        std::transform(mod.begin(), mod.end(), mod.begin(), [](unsigned char c) { return std::tolower(c); });
        if (mod == "ctrl" || mod == "control") e.control = true;
        else if (mod == "shift") e.shift = true;
        else if (mod == "alt") e.alt = true;
        else break;
        rest = rest.substr(plus + 1);
    }
    if (rest.empty()) return std::nullopt;
    e.key = rest;
    // A character key types itself unless a modifier turns it into a shortcut.
    bool character = rest.size() == 1 || (static_cast<unsigned char>(rest[0]) >= 0x80 && rest.size() <= 4);
    // Shift does not block text, so "Shift+a" still types "a"; Control or Alt turn it into a
    // shortcut with no text.
    if (character && !e.control && !e.alt) e.text = rest;
    return e;
}

bool pressKey(const std::string& key) {
    Window* w = keyWindow();
    auto e = parseKey(key);
    if (!w || !e) return false;
    // The result is the window's answer: whether some responder handled the key.
    bool handled = w->keyDown(*e);
    runUntilIdle();
    return handled;
}

bool typeInto(const std::string& field, const std::string& text) {
    auto found = findViews([&](View& v) {
        // Text fields match by placeholder or label and must be enabled; text views match by label
        // and must be editable; search bars match by placeholder or label.
        if (auto* f = dynamic_cast<TextField*>(&v))
            return f->isEnabled() && (f->placeholder() == field || f->accessibilityLabel() == field);
        if (auto* t = dynamic_cast<TextView*>(&v)) return t->isEditable() && t->accessibilityLabel() == field;
        if (auto* b = dynamic_cast<SearchBar*>(&v))
            return b->placeholder() == field || b->accessibilityLabel() == field;
        return false;
    });
    if (found.empty()) return false;
    View* target = found.front();
    // A search bar is typed into through its own text field.
    if (auto* bar = dynamic_cast<SearchBar*>(target)) target = &bar->searchTextField();
    if (!target->isFirstResponder()) {
        // A tap is tried first, as a user would focus the field; becomeFirstResponder is the
        // fallback when the tap leaves it unfocused.
        tap(*target);
        if (!target->isFirstResponder() && !target->becomeFirstResponder()) return false;
    }
    return typeText(text);
}

nlohmann::json tree(const View& v) {
    // The frame is reported in window coordinates as x, y, width and height.
    Rect f = v.convertRectTo(v.bounds(), nullptr);
    nlohmann::json j{{"class", v.className()},
                     {"frame", {f.x(), f.y(), f.width(), f.height()}},
                     {"hidden", v.isHidden()},
                     {"alpha", v.alpha()}};
    // Label, text, tag and placeholder appear only when non-empty or non-zero.
    if (auto l = v.accessibilityLabel(); !l.empty()) j["label"] = l;
    if (auto t = v.displayText(); !t.empty()) j["text"] = t;
    if (v.tag() != 0) j["tag"] = v.tag();
    // The values of the standard controls.
    if (auto* f = dynamic_cast<const TextField*>(&v); f && !f->placeholder().empty())
        j["placeholder"] = f->placeholder();
    if (auto* s = dynamic_cast<const Switch*>(&v)) j["on"] = s->isOn();
    if (auto* s = dynamic_cast<const Slider*>(&v)) j["value"] = s->value();
    if (auto* p = dynamic_cast<const ProgressView*>(&v)) j["progress"] = p->progress();
    if (auto* a = dynamic_cast<const ActivityIndicatorView*>(&v)) j["animating"] = a->isAnimating();
    if (auto* sc = dynamic_cast<const SegmentedControl*>(&v)) {
        nlohmann::json titles = nlohmann::json::array();
        for (int i = 0; i < sc->numberOfSegments(); ++i) titles.push_back(sc->titleForSegment(i));
        j["segments"] = titles;
        j["selectedSegment"] = sc->selectedSegmentIndex();
    }
    if (auto* c = dynamic_cast<const Control*>(&v)) {
        j["enabled"] = c->isEnabled();
        j["selected"] = c->isSelected();
    }
    nlohmann::json children = nlohmann::json::array();
    for (const auto& s : v.subviews())
        if (!s->isHidden() && s->alpha() > 0.01) children.push_back(tree(*s));
    if (!children.empty()) j["children"] = children;
    return j;
}

nlohmann::json alerts() {
    nlohmann::json out = nlohmann::json::array();
    for (auto& a : Application::shared().visibleAlerts()) {
        nlohmann::json j{{"title", a->title()},
                         {"message", a->message()},
                         {"style", a->preferredStyle() == AlertControllerStyle::Alert ? "alert" : "actionSheet"},
                         {"buttons", a->buttonTitles()}};
        nlohmann::json fields = nlohmann::json::array();
        for (auto& f : a->textFields()) fields.push_back(f->text());
        j["textFields"] = fields;
        out.push_back(j);
    }
    return out;
}

bool pressAlertButton(const std::string& title) {
    for (auto& a : Application::shared().visibleAlerts())
        if (a->pressButton(title)) {
            runUntilIdle();
            return true;
        }
    return false;
}

bool pressAlertButton(size_t index) {
    auto all = Application::shared().visibleAlerts();
    // An index applies to the front alert only.
    if (all.empty() || !all.front()->pressAction(index)) return false;
    runUntilIdle();
    return true;
}

bool typeInAlertField(size_t field, const std::string& text) {
    auto all = Application::shared().visibleAlerts();
    if (all.empty() || field >= all.front()->textFields().size()) return false;
    TextField& f = *all.front()->textFields()[field];
    if (!f.isFirstResponder() && !f.becomeFirstResponder()) return false;
    // The field's text is selected first; an empty string becomes one backward delete of that
    // selection, and other text is typed with the selection in place.
    f.selectAll();
    if (text.empty()) {
        f.deleteBackward();
        runUntilIdle();
        return true;
    }
    return typeText(text);
}

nlohmann::json tree() {
    nlohmann::json windows = nlohmann::json::array();
    auto ws = Application::shared().windows();
    for (Window* w : ws) {
        // Windows keep the application's order here, unlike findViews, and hidden ones are
        // skipped.
        if (w->isHidden()) continue;
        w->layoutIfNeeded();
        nlohmann::json j = tree(*w);
        j["level"] = w->windowLevel();
        j["key"] = w->isKeyWindow();
        windows.push_back(j);
    }
    return {{"windows", windows}, {"alerts", alerts()}};
}

}  // namespace sb::testing
