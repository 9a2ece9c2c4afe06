#pragma once
#include <functional>
#include <deque>
#include <string>
#include <vector>

namespace sb {

// Console diagnostics: one plain sentence a line, to stderr (and to any capture).
// Thread-safe. A trailing newline in the text is dropped (the line ends it).
void logLine(const std::string& line);
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Collects every line logged while it lives (tests).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;
    void clear();

private:
    struct Impl;
    Impl* impl_;
};

// Lets at most `perSecond` events through in any one-second window.
class LogRateLimiter {
public:
    explicit LogRateLimiter(int perSecond = 9);
    bool allow(double nowSeconds);
    bool allow();  // on the steady clock

private:
    int perSecond_;
    std::deque<double> recent_;  // times of the events let through in the last second
};

// Logs a failing status of an audio call as "%s:%d: %s: '%4.4s' (%d)", or
// "%s:%d: %s: %d" when the code is not four printable characters, at most nine
// lines a second process-wide. The file printed is the base name of `file`.
// Answers true when status is 0.
bool checkResult(int status, const char* operation, const char* file, int line);
// Tests: forgets the lines checkResult let through, starting a fresh window.
void resetCheckResultLimiter();
#define SB_CHECK_RESULT(status, operation) ::sb::checkResult((status), (operation), __FILE__, __LINE__)

}  // namespace sb
