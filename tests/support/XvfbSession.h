#pragma once
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sbtest {

// A private X server (Xvfb) for tests of the desktop services, with xclip as the other
// application of the clipboard tests. DISPLAY points at the server while the session lives.
class XvfbSession {
public:
    // The session, or none with the reason: `skip` set when Xvfb (or xclip, when asked for)
    // is not installed, `failure` when they are but the server did not start.
    static std::unique_ptr<XvfbSession> start(std::string& skip, std::string& failure, bool withXclip = true,
                                              const std::string& screen = "320x240x24");
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // Starts openbox on the server and waits until it manages windows; `skip` set when
    // openbox is not installed, `failure` when it is but did not come up.
    bool startWindowManager(std::string& skip, std::string& failure);

    // Runs xclip on the clipboard selection to its end while the main loop runs (so our own
    // clipboard answers it); its exit status, -1 when it did not end within a minute.
    int runXclip(const std::vector<std::string>& args, const std::string& in, const std::string& out);
    // Leaves xclip offering a file's bytes as one type until stopHelpers() or the end of the
    // session; true once `offered` says our side sees the offer.
    bool offerWithXclip(const std::string& type, const std::string& file, const std::function<bool()>& offered);
    void stopHelpers();
    // Stops the helpers without ending them: an owner that has hung.
    void pauseHelpers();

private:
    XvfbSession() = default;
    std::string xclip_;
    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
    std::vector<pid_t> helpers_;
};

}  // namespace sbtest
