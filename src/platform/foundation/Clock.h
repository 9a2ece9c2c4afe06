#pragma once
#include <atomic>
#include <memory>

namespace sb {

// Monotonic time in seconds. The application uses the steady clock; tests use a
// manual clock they advance themselves.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual bool isManual() const { return false; }
};

class SteadyClock : public Clock {
public:
    double now() const override;
};

class ManualClock : public Clock {
public:
    explicit ManualClock(double start = 0.0) : t_(start) {}
    double now() const override { return t_.load(); }
    bool isManual() const override { return true; }
    void advance(double seconds) { t_.fetch_add(seconds); }
    void set(double t) { t_.store(t); }

private:
    std::atomic<double> t_;
};

std::shared_ptr<Clock> makeSteadyClock();

}  // namespace sb
