/*
 * Runs the built binary with --version through a pipe and checks that its whole output starts with
 * the product name followed by a space.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

TEST(App, VersionOptionPrintsProductAndVersion) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(SB_APP_BINARY " --version", "r"), pclose);
    ASSERT_TRUE(p);
    std::array<char, 256> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    EXPECT_EQ(out.rfind("Sonabinder ", 0), 0u) << out;
}
