/*
 * Tests command-line parsing into HostOptions, the turning of arguments into URLs, and the mapping
 * of SDL keys to key events. The parse helper builds an argv with a program name in front, so the
 * cases only list real arguments. The URL cases run with the current directory moved into a
 * temporary folder, so relative names resolve inside it. The key cases pass a null name where no
 * key event is expected.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/desktop/HostOptions.h"
#include "platform/desktop/SdlWindowHost.h"
#include "support/TempSandbox.h"

using sb::desktop::HostOptions;

namespace {

// args is taken by value so the program name can be inserted in front; the argv pointers refer
// into its strings and stay valid because args is not changed after they are taken.
sb::Result<HostOptions> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "sonabinder");
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    return HostOptions::parse(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(HostOptions, ReadsFlagsValuesAndURLsInAnyOrder) {
    // Flags, options that take values, and plain arguments are interleaved; the plain arguments
    // land in urls in the order given.
    auto o = parse({"--phone", "sonabinder.show:///a/b", "--automation", "/tmp/s.sock", "--headless", "--screenshot",
                    "out.png", "https://example.org/x"});
    ASSERT_TRUE(o) << o.error().message;
    EXPECT_TRUE(o->phone);
    EXPECT_TRUE(o->headless);
    EXPECT_FALSE(o->version);
    EXPECT_EQ(o->automationSocket, std::filesystem::path("/tmp/s.sock"));
    EXPECT_EQ(o->screenshot, std::filesystem::path("out.png"));
    EXPECT_EQ(o->urls, (std::vector<std::string>{"sonabinder.show:///a/b", "https://example.org/x"}));
}

TEST(HostOptions, RefusesUnknownOptionsAndMissingValues) {
    // The cases are an unknown long option, a value option at the end with no value, an empty
    // value, and an unknown short option.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--fullscreen"}, {"--screenshot"},
                                         {"--automation", ""}, {"-x"}}) {
        EXPECT_FALSE(parse(bad)) << bad[0];
    }
}

TEST(HostOptions, DoubleDashMakesTheRestArguments) {
    // After "--", "--headless" is read as a relative path, so it becomes a file URL instead of
    // setting the flag.
    auto o = parse({"--", "--headless"});
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->headless);
    ASSERT_EQ(o->urls.size(), 1u);
    EXPECT_EQ(o->urls[0].rfind("file:///", 0), 0u);
    EXPECT_NE(o->urls[0].find("/--headless"), std::string::npos);
}

TEST(HostOptions, PathsBecomeAbsoluteEscapedFileURLs) {
    sbtest::TempDir dir;
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // An existing file whose name looks like a URL is still a file.
    std::ofstream(dir.path() / "take:1.wav") << "x";
    // The expected results cover spaces becoming %20 and '#' becoming %23, "." and ".." removed
    // without touching the disk, non-ASCII names, and scheme URLs passed through unchanged.
    struct Case {
        std::string argument, expected;
    } cases[] = {
        {"/tmp/My Takes/a#1.wav", "file:///tmp/My%20Takes/a%231.wav"},
        {"/a/./b/../c.wav", "file:///a/c.wav"},
        {"Résumé.m4a", sb::desktop::fileURL(dir.path() / "Résumé.m4a")},
        {"take:1.wav", sb::desktop::fileURL(dir.path() / "take:1.wav")},
        {"sonabinder.show:///x/y", "sonabinder.show:///x/y"},
        {"sonabindercmd://addFromPaste?My%20Clip", "sonabindercmd://addFromPaste?My%20Clip"},
    };
    for (const auto& c : cases) EXPECT_EQ(sb::desktop::argumentToURL(c.argument), c.expected) << c.argument;
    // Each UTF-8 byte of é is percent-encoded on its own, giving %C3%A9.
    EXPECT_EQ(sb::desktop::fileURL("/x/Résumé"), "file:///x/R%C3%A9sum%C3%A9");
    std::filesystem::current_path(cwd);
}

TEST(SdlKeys, SpecialKeysAndShortcutsBecomeKeyEventsPlainCharactersDoNot) {
    using sb::desktop::SdlWindowHost;
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        const char* name;  // nullptr: no key event
        bool control;
    } cases[] = {
        {SDLK_RETURN, 0, "Return", false},   {SDLK_KP_ENTER, 0, "Return", false},
        {SDLK_ESCAPE, 0, "Escape", false},   {SDLK_BACKSPACE, 0, "Backspace", false},
        {SDLK_LEFT, KMOD_LCTRL, "Left", true}, {SDLK_a, KMOD_LCTRL, "a", true},
        {SDLK_a, 0, nullptr, false},         {SDLK_a, KMOD_LSHIFT, nullptr, false},
        {SDLK_F5, 0, nullptr, false},
    };
    for (const auto& c : cases) {
        // Return and keypad Enter both map to "Return". Control-modified keys give events with
        // control set, while plain or shifted letters and F5 give no event.
        auto e = SdlWindowHost::keyEventFor(c.key, c.mod);
        if (!c.name) {
            EXPECT_FALSE(e) << c.key;
            continue;
        }
        ASSERT_TRUE(e) << c.name;
        EXPECT_EQ(e->key, c.name);
        EXPECT_EQ(e->control, c.control) << c.name;
        // Key events carry no text; typed characters are not delivered through them.
        EXPECT_TRUE(e->text.empty()) << c.name;
    }
}
