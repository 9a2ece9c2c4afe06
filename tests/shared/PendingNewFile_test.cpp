/*
 * Checks that rememberNewFile and lastNewFile act on the newest living PendingNewFile. A new
 * instance starts empty, and the older one is reached again when the newer ends. With none alive,
 * nothing is kept.
 */
#include <gtest/gtest.h>

#include <optional>

#include "shared/PendingNewFile.h"

namespace {

TEST(PendingNewFile, TheNewestLivingInstanceIsReachedAndNoneRemembersNothing) {
    Utils::rememberNewFile("/lost.wav");
    EXPECT_FALSE(Utils::lastNewFile()) << "without an instance nothing is kept between users";
    {
        PendingNewFile outer;
        Utils::rememberNewFile("/a.wav");
        {
            PendingNewFile inner;
            EXPECT_FALSE(Utils::lastNewFile()) << "a new instance starts empty";
            Utils::rememberNewFile("/b.wav");
            EXPECT_EQ(inner.path(), "/b.wav");
        }
        EXPECT_EQ(Utils::lastNewFile(), "/a.wav") << "the older instance is reached again, untouched";
        // Clearing through the helper shows in the instance itself.
        Utils::rememberNewFile(std::nullopt);
        EXPECT_FALSE(outer.path());
    }
    EXPECT_FALSE(Utils::lastNewFile());
}

}  // namespace
