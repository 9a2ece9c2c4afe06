#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sb::desktop {

// The automation socket's command set, run on the main thread: one line in, one
// JSON answer out ({"ok":true,...} or {"ok":false,"error":"..."}).
//   tree | tap X Y | tap-label TEXT | hold X Y SECONDS | drag X1 Y1 X2 Y2 SECONDS |
//   type TEXT | key NAME | screenshot FILE | idle [SECONDS] | open-url URL |
//   state active|inactive|background|foreground | quit | help
// Points are screen points; times run on the main loop's clock. Further commands
// (the host's, or those of other parts of the toolkit) plug in through add().
class AutomationCommands {
public:
    using Reply = std::function<void(nlohmann::json)>;
    // Gets what follows the command name; calls reply exactly once, now or later on the main loop.
    using Handler = std::function<void(const std::string& args, Reply reply)>;

    AutomationCommands();

    // Adds a command or replaces one of the same name.
    void add(const std::string& name, Handler handler);
    std::vector<std::string> names() const;
    void execute(const std::string& line, Reply reply);

    static nlohmann::json success(nlohmann::json fields = nlohmann::json::object());
    static nlohmann::json failure(const std::string& error);

    // Calls done(true) once nothing is due on the main loop and no animation runs,
    // or done(false) when that has not happened within the time-out.
    static void whenSettled(double timeoutSeconds, std::function<void(bool)> done);

    // Hooks of the host. openURL defaults to the application delegate's openURL;
    // without quit the command answers an error.
    std::function<bool(const std::string& url)> openURL;
    std::function<void()> quit;
    // tap-label asks this first (alert and sheet buttons, which may not be views);
    // it answers whether it pressed something with that title.
    std::function<bool(const std::string& title)> pressAlertButton;
    // Screenshots are rendered at this many pixels per point.
    double screenshotScale = 2.0;
    double idleTimeout = 10.0;

    // Longest hold, drag or idle a command may ask for.
    static constexpr double kMaxSeconds = 600;

private:
    std::map<std::string, Handler> handlers_;
};

}  // namespace sb::desktop
