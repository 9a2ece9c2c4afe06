/*
 * Swaps the main loop's clock for a manual one while the object lives; pending work is discarded
 * before each swap.
 */
#include "support/ManualMainLoop.h"

namespace sbtest {

ManualMainLoop::ManualMainLoop(double start) : clock_(std::make_shared<sb::ManualClock>(start)) {
    auto& loop = sb::RunLoop::main();
    loop.discardPending();
    loop.setClock(clock_);
}

ManualMainLoop::~ManualMainLoop() {
    auto& loop = sb::RunLoop::main();
    loop.discardPending();
    loop.setClock(sb::makeSteadyClock());
}

}  // namespace sbtest
