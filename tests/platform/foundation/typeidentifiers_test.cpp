/*
 * Tests how file extensions and paths map to uniform type identifiers, how types conform to one
 * another, and the description and preferred extension of each type. The first three tests are
 * tables of inputs and expected outputs. The last one builds real files, a folder and symbolic
 * links in a temporary folder to check lookup by path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/TypeIdentifiers.h"
#include "support/TempSandbox.h"

namespace {

using namespace sb::uti;

TEST(TypeIdentifiers, ExtensionTable) {
    struct Case {
        const char* extension;
        const char* type;
    };
    // Extension lookup ignores case, as "WAV" and "MIDI" show. An unknown or empty extension falls
    // back to public.data.
    const Case cases[] = {
        {"wav", "com.microsoft.waveform-audio"},
        {"WAV", "com.microsoft.waveform-audio"},
        {"aif", "public.aiff-audio"},
        {"aiff", "public.aiff-audio"},
        {"aifc", "public.aifc-audio"},
        {"caf", "com.apple.coreaudio-format"},
        {"mp3", "public.mp3"},
        {"m4a", "com.apple.m4a-audio"},
        {"aac", "public.aac-audio"},
        {"flac", "org.xiph.flac"},
        {"mid", "public.midi-audio"},
        {"MIDI", "public.midi-audio"},
        {"txt", "public.plain-text"},
        {"md", "net.daringfireball.markdown"},
        {"csv", "public.comma-separated-values-text"},
        {"zip", "com.pkware.zip-archive"},
        {"sf2", "com.soundblaster.soundfont"},
        {"xyz", "public.data"},
        {"", "public.data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(typeForExtension(c.extension), c.type);
    }
}

TEST(TypeIdentifiers, ConformanceTable) {
    struct Case {
        const char* type;
        const char* parent;
        bool conforms;
    };
    // Conformance reaches ancestors beyond the direct parent, as public.mp3 conforms to both
    // public.data and kItem. CSV is text but not plain text. public.folder conforms to
    // public.directory but not to public.data. An unknown type conforms only to itself, not even
    // to kItem.
    const Case cases[] = {
        {"com.microsoft.waveform-audio", kAudio, true},
        {"public.midi-audio", kAudio, true},
        {"com.apple.m4a-audio", kAudio, true},
        {"com.apple.m4a-audio", "public.mpeg-4-audio", true},
        {"public.mp3", "public.data", true},
        {"public.mp3", kItem, true},
        {"public.midi-audio", kMidiAudio, true},
        {"com.microsoft.waveform-audio", kMidiAudio, false},
        {"public.plain-text", kText, true},
        {"public.utf8-plain-text", kPlainText, true},
        {"net.daringfireball.markdown", kPlainText, true},
        {"public.plain-text", "public.data", true},
        {"public.comma-separated-values-text", kText, true},
        {"public.comma-separated-values-text", kPlainText, false},
        {"public.text", kPlainText, false},
        {"com.pkware.zip-archive", kZipArchive, true},
        {"com.pkware.zip-archive", "public.archive", true},
        {"com.pkware.zip-archive", kAudio, false},
        {"com.soundblaster.soundfont", kSoundFont, true},
        {"com.soundblaster.soundfont", kAudio, false},
        {"public.mpeg-4", kAudio, false},
        {"public.folder", "public.directory", true},
        {"public.folder", "public.data", false},
        {"public.data", kAudio, false},
        {"dyn.unknown", "dyn.unknown", true},
        {"dyn.unknown", kItem, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + c.parent);
        EXPECT_EQ(conformsTo(c.type, c.parent), c.conforms);
    }
    // parentTypes gives only the direct parents, so MIDI audio lists public.audio alone. The root
    // kItem has none.
    EXPECT_EQ(parentTypes("public.midi-audio"), std::vector<std::string>{"public.audio"});
    EXPECT_TRUE(parentTypes(kItem).empty());
}

TEST(TypeIdentifiers, DescriptionsAndExtensions) {
    EXPECT_EQ(typeDescription("com.microsoft.waveform-audio"), "Waveform audio");
    EXPECT_EQ(typeDescription("public.midi-audio"), "MIDI audio");
    EXPECT_EQ(typeDescription("public.plain-text"), "Plain text document");
    EXPECT_EQ(typeDescription("com.pkware.zip-archive"), "ZIP archive");
    EXPECT_EQ(typeDescription("public.folder"), "Folder");
    EXPECT_EQ(typeDescription("public.data"), "Document");
    // An unknown type gives an empty description, and an abstract type such as public.audio has no
    // preferred extension.
    EXPECT_EQ(typeDescription("dyn.unknown"), "");
    EXPECT_EQ(preferredExtension("public.midi-audio"), "mid");
    EXPECT_EQ(preferredExtension("public.audio"), "");
}

TEST(TypeIdentifiers, TypeForPathFollowsLinksAndNeedsAnItem) {
    sbtest::TempDir tmp;
    namespace fs = std::filesystem;
    const fs::path d = tmp.path();
    std::ofstream(d / "Take.WAV") << "x";
    std::ofstream(d / "README") << "x";
    // A folder named with a .wav extension, a link to that folder, and a link to a file that does
    // not exist.
    fs::create_directory(d / "Songs.wav");
    fs::create_symlink(d / "Songs.wav", d / "link");
    fs::create_symlink(d / "missing.wav", d / "dangling.wav");

    // Regular files are typed by extension, ignoring case, and files with no extension fall back
    // to public.data. A directory is public.folder whatever its name, and links are followed. A
    // dangling link yields nullopt, just like a missing path.
    EXPECT_EQ(typeForPath(d / "Take.WAV"), "com.microsoft.waveform-audio");
    EXPECT_EQ(typeForPath(d / "README"), "public.data");
    EXPECT_EQ(typeForPath(d / "Songs.wav"), "public.folder");
    EXPECT_EQ(typeForPath(d / "link"), "public.folder");
    EXPECT_EQ(typeForPath(d / "missing.wav"), std::nullopt);
    EXPECT_EQ(typeForPath(d / "dangling.wav"), std::nullopt);
}

}  // namespace
