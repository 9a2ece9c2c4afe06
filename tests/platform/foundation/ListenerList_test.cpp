/*
 * Tests ListenerList. Each add returns a Token that keeps its listener registered while the token
 * lives, and notify calls listeners in the order they were added. Resetting a token during notify
 * stops that listener in the same pass. A listener added during notify is first called on the next
 * event.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ListenerList.h"

namespace {

using Log = std::vector<std::string>;

TEST(ListenerList, CallsInOrderWhileTheTokensLive) {
    sb::ListenerList<int> list;
    Log log;
    auto a = list.add([&](int v) { log.push_back("a" + std::to_string(v)); });
    std::optional<sb::ListenerList<int>::Token> b = list.add([&](int v) { log.push_back("b" + std::to_string(v)); });
    list.notify(1);
    b.reset();
    list.notify(2);
    EXPECT_EQ(log, (Log{"a1", "b1", "a2"}));
    EXPECT_EQ(list.size(), 1u);

    // A moved token keeps the listener; the emptied one unregisters nothing.
    sb::ListenerList<int>::Token moved = std::move(a);
    list.notify(3);
    EXPECT_EQ(log.back(), "a3");
    moved.reset();
    EXPECT_EQ(list.size(), 0u);
}

TEST(ListenerList, RemovalDuringACallIsHonouredAndAdditionsWaitForTheNextEvent) {
    sb::ListenerList<> list;
    Log log;
    sb::ListenerList<>::Token second, late;
    auto first = list.add([&] {
        log.push_back("first");
        // Resetting second during the pass means second is not called in this pass.
        second.reset();
        // A listener added during notify is skipped until the next event.
        late = list.add([&] { log.push_back("late"); });
    });
    second = list.add([&] { log.push_back("second"); });
    list.notify();
    EXPECT_EQ(log, (Log{"first"}));
    log.clear();
    // With first removed, the second notify calls only late.
    first.reset();
    list.notify();
    EXPECT_EQ(log, (Log{"late"}));
}

}  // namespace
