/*
 * Drives the UI from outside with text commands. Each command name maps to a handler that answers
 * through a Reply with a JSON object carrying "ok". execute splits the line at the first space and
 * looks up the handler. It wraps the reply so only the first answer reaches the caller, and turns
 * a thrown exception into a failure. Most handlers answer at once after draining pending work.
 * hold, drag and idle answer later from timers on the main run loop, holding the window weakly so
 * that a closed window yields a failure. The pressAlertButton, openURL and quit hooks,
 * screenshotScale and idleTimeout are read each time a command runs.
 */
#include "platform/desktop/AutomationCommands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/Driver.h"

namespace sb::desktop {

using nlohmann::json;

namespace {

std::vector<std::string> words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The whole word must parse and be finite: "1e3" gives 1000, while "3x", "inf" and "nan" give
// nothing.
std::optional<double> number(const std::string& s) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Exactly n numbers; seconds (the last one when lastIsSeconds) within 0..kMaxSeconds.
std::optional<std::vector<double>> numbers(const std::string& args, size_t n, bool lastIsSeconds) {
    auto ws = words(args);
    // Too few or too many words reject the whole argument string.
    if (ws.size() != n) return std::nullopt;
    std::vector<double> out;
    for (const auto& w : ws) {
        auto v = number(w);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    // Only the last number is range-checked as seconds; the others may have any finite value.
    if (lastIsSeconds && (out.back() < 0 || out.back() > AutomationCommands::kMaxSeconds)) return std::nullopt;
    return out;
}

std::string stateName(Application::State s) {
    switch (s) {
    case Application::State::Active: return "active";
    case Application::State::Inactive: return "inactive";
    case Application::State::Background: return "background";
    }
    // Reached only for a value outside the three named states.
    return "";
}

// The window under a screen point, held weakly while a touch goes on over time.
struct TouchTarget {
    // Weak, so a pending timer does not keep a closed window alive.
    std::weak_ptr<View> window;
    Point origin;
    static std::optional<TouchTarget> at(Point p) {
        Window* w = Application::shared().windowAt(p);
        if (!w) return std::nullopt;
        // The origin is taken once, when the touch starts. Screen points are made window-relative
        // by subtracting it, so later moves of the window are not followed.
        return TouchTarget{w->weak_from_this(), w->frame().origin};
    }
    Window* get() const {
        auto v = window.lock();
        return v ? static_cast<Window*>(v.get()) : nullptr;
    }
};

void dragStep(TouchTarget target, Point from, Point to, int step, int steps, double interval,
              AutomationCommands::Reply reply) {
    Window* w = target.get();
    if (!w) return reply(AutomationCommands::failure("The window went away during the drag"));
    // With steps 3 from x=0 to x=30, steps 1 and 2 move to 10 and 20, and step 3 moves to 30 and
    // ends the touch.
    double t = double(step) / steps;
    Point p{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
    if (step < steps) {
        w->touchMoved(p - target.origin);
        // Each step captures its values by value and schedules the next, so no state outlives the
        // drag but the weak window.
        RunLoop::main().after(interval, [=] { dragStep(target, from, to, step + 1, steps, interval, reply); });
        return;
    }
    w->touchMoved(p - target.origin);
    w->touchEnded(p - target.origin);
    sb::testing::runUntilIdle();
    reply(AutomationCommands::success());
}

}  // namespace

json AutomationCommands::success(json fields) {
    // Fields that are not an object are dropped, and "ok" overwrites any field of that name.
    json j = fields.is_object() ? std::move(fields) : json::object();
    j["ok"] = true;
    return j;
}

json AutomationCommands::failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

void AutomationCommands::whenSettled(double timeoutSeconds, std::function<void(bool)> done) {
    RunLoop& loop = RunLoop::main();
    // The deadline is fixed once, before the first check; later checks compare against it.
    double deadline = loop.now() + timeoutSeconds;
    // Re-checks once a frame; a free function so the pending check holds no cycle.
    struct Check {
        static void run(double deadline, std::function<void(bool)> done) {
            // Pending run-loop work is drained before asking whether anything is still animating.
            RunLoop::main().runUntilIdle();
            if (!Animator::shared().isAnimating()) return done(true);
            if (RunLoop::main().now() >= deadline) return done(false);
            // The deadline and done are captured by value, so the pending check refers to no
            // object that could go away.
            RunLoop::main().after(1.0 / 60, [deadline, done] { run(deadline, done); });
        }
    };
    Check::run(deadline, std::move(done));
}

AutomationCommands::AutomationCommands() {
    add("help", [this](const std::string&, Reply reply) { reply(success({{"commands", names()}})); });

    add("tree", [](const std::string&, Reply reply) {
        json t = sb::testing::tree();
        // A tree that is not an object is wrapped under "tree" so that "ok" can be added.
        reply(success(t.is_object() ? t : json{{"tree", t}}));
    });

    add("tap", [](const std::string& args, Reply reply) {
        auto n = numbers(args, 2, false);
        if (!n) return reply(failure("Usage: tap X Y"));
        if (!sb::testing::tap(Point{(*n)[0], (*n)[1]})) return reply(failure("No window at that point"));
        reply(success());
    });

    add("tap-label", [this](const std::string& text, Reply reply) {
        if (text.empty()) return reply(failure("Usage: tap-label TEXT"));
        // Alert buttons are tried before views, so an alert's button wins over a view showing the
        // same text.
        if (pressAlertButton && pressAlertButton(text)) return reply(success({{"class", "AlertButton"}}));
        View* v = sb::testing::findView(text);
        if (!v) return reply(failure("No visible, enabled view shows \"" + text + "\""));
        std::string cls = v->className();
        if (!sb::testing::tap(*v)) return reply(failure("\"" + text + "\" is not in a window"));
        reply(success({{"class", cls}}));
    });

    add("hold", [](const std::string& args, Reply reply) {
        auto n = numbers(args, 3, true);
        if (!n) return reply(failure("Usage: hold X Y SECONDS"));
        Point p{(*n)[0], (*n)[1]};
        auto target = TouchTarget::at(p);
        if (!target) return reply(failure("No window at that point"));
        // The window was just found by at(), so get() is not null here.
        target->get()->touchBegan(p - target->origin);
        RunLoop::main().after((*n)[2], [target = *target, p, reply] {
            Window* w = target.get();
            if (!w) return reply(failure("The window went away during the hold"));
            w->touchEnded(p - target.origin);
            sb::testing::runUntilIdle();
            reply(success());
        });
    });

    add("drag", [](const std::string& args, Reply reply) {
        auto n = numbers(args, 5, true);
        if (!n) return reply(failure("Usage: drag X1 Y1 X2 Y2 SECONDS"));
        Point from{(*n)[0], (*n)[1]}, to{(*n)[2], (*n)[3]};
        auto target = TouchTarget::at(from);
        if (!target) return reply(failure("No window at the starting point"));
        // About one move a frame, at least one.
        int steps = std::clamp(static_cast<int>(std::lround((*n)[4] * 60)), 1, 600);
        target->get()->touchBegan(from - target->origin);
        dragStep(*target, from, to, 1, steps, (*n)[4] / steps, reply);
    });

    add("type", [](const std::string& text, Reply reply) {
        Responder* r = Responder::firstResponder();
        if (!r) return reply(failure("Nothing has the keyboard"));
        // The key window gets the text when there is one; otherwise it goes straight to the first
        // responder.
        if (Window* w = Application::shared().keyWindow()) w->insertText(text);
        else r->insertText(text);
        sb::testing::runUntilIdle();
        reply(success());
    });

    add("key", [](const std::string& args, Reply reply) {
        auto e = sb::testing::parseKey(args);
        if (!e) return reply(failure("Usage: key NAME (e.g. Return, Escape, Ctrl+a)"));
        bool handled = false;
        // handled stays false when neither a key window nor a first responder exists.
        if (Window* w = Application::shared().keyWindow()) handled = w->keyDown(*e);
        else if (Responder* r = Responder::firstResponder()) handled = r->keyDown(*e);
        sb::testing::runUntilIdle();
        reply(success({{"handled", handled}}));
    });

    add("screenshot", [this](const std::string& path, Reply reply) {
        if (path.empty()) return reply(failure("Usage: screenshot FILE"));
        Image img = sb::testing::renderScreen(screenshotScale);
        if (Status st = img.savePng(path); !st) return reply(failure(st.error().message));
        reply(success({{"path", path}, {"width", img.pixelWidth()}, {"height", img.pixelHeight()}}));
    });

    add("idle", [this](const std::string& args, Reply reply) {
        double timeout = idleTimeout;
        // With no arguments the configured idleTimeout is used; an argument must be a single
        // number of seconds within range.
        if (!words(args).empty()) {
            auto n = numbers(args, 1, true);
            if (!n) return reply(failure("Usage: idle [SECONDS]"));
            timeout = (*n)[0];
        }
        whenSettled(timeout, [reply, timeout](bool settled) {
            if (settled) reply(success());
            else reply(failure("Still busy after " + std::to_string(timeout) + " s"));
        });
    });

    add("open-url", [this](const std::string& url, Reply reply) {
        if (url.empty()) return reply(failure("Usage: open-url URL"));
        bool handled = openURL ? openURL(url) : Application::shared().handleOpenURL(url);
        sb::testing::runUntilIdle();
        reply(success({{"handled", handled}}));
    });

    add("state", [](const std::string& args, Reply reply) {
        auto ws = words(args);
        static const std::map<std::string, Application::State> states{
            {"active", Application::State::Active},
            {"inactive", Application::State::Inactive},
            {"background", Application::State::Background},
            // Back from the background all the way, as when the user returns.
            {"foreground", Application::State::Active},
        };
        // Anything other than exactly one known word is a usage error.
        auto it = ws.size() == 1 ? states.find(ws[0]) : states.end();
        if (it == states.end()) return reply(failure("Usage: state active|inactive|background|foreground"));
        Application::shared().setState(it->second);
        sb::testing::runUntilIdle();
        // Reports the state read back after setState, not the one that was asked for.
        reply(success({{"state", stateName(Application::shared().state())}}));
    });

    add("quit", [this](const std::string&, Reply reply) {
        if (!quit) return reply(failure("Quitting is not available here"));
        reply(success());
        // After the answer is on its way.
        RunLoop::main().post(quit);
    });
}

// A second add with the same name replaces the earlier handler.
void AutomationCommands::add(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }

std::vector<std::string> AutomationCommands::names() const {
    std::vector<std::string> out;
    for (const auto& [name, h] : handlers_) out.push_back(name);
    return out;
}

void AutomationCommands::execute(const std::string& line, Reply reply) {
    // Whatever a handler does, the caller hears exactly one answer.
    auto answered = std::make_shared<bool>(false);
    // The flag is shared, so every copy of once handed to timers sees whether an answer has
    // already gone out.
    Reply once = [answered, reply = std::move(reply)](json answer) {
        if (*answered) return;
        *answered = true;
        reply(std::move(answer));
    };
    auto space = line.find(' ');
    std::string name = line.substr(0, space);
    // Everything after the first space is the argument string, spaces included, so "type a b"
    // passes "a b".
    std::string args = space == std::string::npos ? "" : line.substr(space + 1);
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return once(failure("Unknown command \"" + name + "\""));
    try {
        // Only exceptions thrown before the handler returns are caught; timer callbacks it
        // schedules run outside this try.
        it->second(args, once);
    } catch (const std::exception& e) {
        once(failure(std::string("Command failed: ") + e.what()));
    }
}

}  // namespace sb::desktop
