#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "library/AudioPasteboard.h"
#include "platform/clipboard/InProcessClipboard.h"
#include "shared/PendingNewFile.h"
#include "support/AudioFixtures.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
using sb::InProcessClipboard;
using sb::SystemClipboard;
using sbtest::readBytes;

// 26 bytes in all (14 + 12). The tests below expect them to paste as ".mid", to count as MIDI, and
// to show as "26 Bytes" once written to a file.
const std::string kMidi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + std::string("MTrk\0\0\0\4\0\xff\x2f\0", 12);

// Deterministic filler whose bytes depend on both seed and position, wrapping in char. Seed 1
// gives 1, 8, 15, …, so chunks made with different seeds can't be swapped or reordered without the
// comparison noticing.
std::string pattern(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

// Another application's single item, made as it is read: nothing of it is known before a
// transfer unless sizeKnown says the owner tells its size. Counts the bytes handed out.
class ForeignClipboard : public SystemClipboard {
public:
    std::string type = "audio/x-wav";
    std::uint64_t size = 0;
    bool sizeKnown = false;
    std::uint64_t bytesRead = 0;

    std::vector<std::string> types() override { return {type}; }
    // Streams size bytes as 1 MiB slices of one pattern, stopping at the first failed sink status.
    // bytesRead is bumped before the sink sees a slice, so a refused slice is still counted.
    sb::Status read(const std::string& t, const Sink& sink) override {
        if (t != type) return sb::makeError("not offered");
        const std::string chunk = pattern(1 << 20, 5);
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
            bytesRead += n;
            done += n;
            if (sb::Status st = sink(chunk.data(), n); !st) return st;
        }
        return {};
    }
    sb::Status clearContents() override { return {}; }
    // Only item 0 of the offered type reports a size, and only when sizeKnown. Everything else
    // returns empty facts, so the paste side has to learn the size by reading.
    ItemFacts describeItem(const std::string& t, std::size_t index, std::size_t) override {
        if (!sizeKnown || t != type || index != 0) return {};
        return {size, {}};
    }

protected:
    // A foreign owner can't be written to, so any attempt to offer fails.
    sb::Status offer(const Offer&) override { return sb::makeError("read only"); }
};

std::string wavBytes(const fs::path& scratch) {
    sbtest::writeWav(scratch, sbtest::sine(441));
    return readBytes(scratch);
}

class AudioPasteTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir.path() / "library";
        temp = dir.path() / "tmp";
        fs::create_directories(folder);
        fs::create_directories(temp);
    }
    sb::Result<std::string> paste(const std::string& name = AudioPasteboard::kDefaultName) {
        return AudioPasteboard::paste(clipboard, folder.string(), name, temp.string());
    }
    void offerAudioItems(const std::vector<std::string>& chunks) {
        std::vector<InProcessClipboard::Item> items;
        for (const auto& c : chunks) items.push_back({{SystemClipboard::kAudioItemType, c}});
        clipboard.offerItemList(std::move(items));
    }

    PendingNewFile pending;
    sbtest::TempDir dir;
    fs::path folder, temp;
    InProcessClipboard clipboard;
};

TEST_F(AudioPasteTest, ChunkedItemsJoinIntoOneFileInOrder) {
    // Two 5 MiB chunks and a 10-byte tail: 5242880 + 5242880 + 10 = 10485770 bytes expected in the
    // result.
    const std::string a = pattern(5242880, 1), b = pattern(5242880, 2), c = pattern(10, 3);
    // An item of another type between the chunks is not part of the audio.
    clipboard.offerItemList({{{SystemClipboard::kAudioItemType, a}},
                             {{"public.png", "picture"}},
                             {{SystemClipboard::kAudioItemType, b}},
                             {{SystemClipboard::kAudioItemType, c}}});
    auto pasted = paste();
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(fs::file_size(*pasted), 10485770u);
    EXPECT_TRUE(readBytes(*pasted) == a + b + c);
    EXPECT_EQ(Utils::lastNewFile(), *pasted);
    // An empty temp folder after success shows the temporary file was moved into place rather than
    // copied.
    EXPECT_TRUE(fs::is_empty(temp)) << "the temporary file became the new file";
}

TEST_F(AudioPasteTest, MidiPastesUnderTheDefaultNameThenWithTheCounter) {
    offerAudioItems({kMidi});
    auto first = paste();
    auto second = paste();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(fs::path(*first).filename(), "Pasted audio.mid");
    EXPECT_EQ(fs::path(*second).filename(), "Pasted audio(1).mid");
    EXPECT_EQ(readBytes(*second), kMidi);
    // A link to nothing holds its name against a move that never replaces.
    fs::create_symlink(folder / "nowhere", folder / "Pasted audio(2).mid");
    // The dangling link takes the "(2)" entry even though it resolves nowhere, so the counter must
    // skip it to "(3)" and leave the link untouched.
    auto third = paste();
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(fs::path(*third).filename(), "Pasted audio(3).mid");
    EXPECT_TRUE(fs::is_symlink(folder / "Pasted audio(2).mid"));
}

TEST_F(AudioPasteTest, TheExtensionFollowsWhatTheBytesAre) {
    const std::string wav = wavBytes(dir.path() / "scratch.wav");
    const struct {
        std::string name, bytes, expected;
    } cases[] = {
        {"x.aif", wav, "x.wav"},
        // Formats outside the file-type table take their own usual extension, never ".raw".
        {"f", readBytes(sbtest::fixturesDir() / "tone.flac"), "f.flac"},
        {"v", readBytes(sbtest::fixturesDir() / "tone.ogg"), "v.ogg"},
        {"o.wav", readBytes(sbtest::fixturesDir() / "tone.opus"), "o.opus"},
        {"y.aif", "not audio at all", "y.aif"},
        {"plain", "not audio at all", "plain"},
    };
    // All cases paste into the same folder, and each asserts only the filename it gets.
    for (const auto& c : cases) {
        offerAudioItems({c.bytes});
        auto pasted = paste(c.name);
        ASSERT_TRUE(pasted) << c.name;
        EXPECT_EQ(fs::path(*pasted).filename(), c.expected) << c.name;
    }
}

TEST_F(AudioPasteTest, AFileCopiedElsewhereIsReadWhereItLies) {
    const fs::path source = dir.path() / "elsewhere" / "Loop.wav";
    fs::create_directories(source.parent_path());
    const std::string wav = wavBytes(source);
    // A file manager's copy: a text file first, then the audio file.
    std::ofstream(dir.path() / "elsewhere" / "notes.txt") << "words";
    // The list names the text file before the audio file, so the paste has to skip entries that
    // aren't audio rather than take the first.
    clipboard.offerItems({{SystemClipboard::kUriListType,
                           SystemClipboard::uriList({(dir.path() / "elsewhere" / "notes.txt").string(), source.string()})}});
    auto pasted = paste();
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(fs::path(*pasted).filename(), "Pasted audio.wav");
    EXPECT_EQ(readBytes(*pasted), wav);
    EXPECT_EQ(readBytes(source), wav) << "the source stays where it was";
}

TEST_F(AudioPasteTest, TheNameIsChosenOnceTheBytesAreWritten) {
    // A clipboard whose transfer takes long enough for another file to arrive under the name.
    class SlowClipboard : public InProcessClipboard {
    public:
        fs::path arriving;
        // Drops a foreign file under the default name in the middle of the transfer. The paste
        // therefore has to pick its name only after writing, and must not overwrite the newcomer.
        sb::Status readItem(const std::string& type, std::size_t index, const Sink& sink) override {
            std::ofstream(arriving) << "someone else";
            return InProcessClipboard::readItem(type, index, sink);
        }
    } slow;
    slow.arriving = folder / "Pasted audio.mid";
    slow.offerItemList({{{SystemClipboard::kAudioItemType, kMidi}}});
    auto pasted = AudioPasteboard::paste(slow, folder.string(), AudioPasteboard::kDefaultName, temp.string());
    ASSERT_TRUE(pasted);
    EXPECT_EQ(fs::path(*pasted).filename(), "Pasted audio(1).mid");
    EXPECT_EQ(readBytes(slow.arriving), "someone else");
}

TEST_F(AudioPasteTest, FailuresSayWhyLeaveNothingAndClearThePendingFile) {
    // An empty clipboard and one holding only text both fail with the same message.
    EXPECT_EQ(paste().error().message, "Nothing to paste");
    clipboard.offerItems({{"text/plain", "words"}});
    EXPECT_EQ(paste().error().message, "Nothing to paste");

    offerAudioItems({kMidi});
    // Set before the failures so that the check further down shows a failed paste clears any
    // remembered new file.
    Utils::rememberNewFile("/somewhere/else.wav");
    // The temp folder doesn't exist, so the temporary file can't even be created.
    auto noTemp = AudioPasteboard::paste(clipboard, folder.string(), "x", (dir.path() / "missing").string());
    EXPECT_EQ(noTemp.error().message, "Can't create file");

    // The target folder doesn't exist, so the transfer succeeds but the final move fails. The
    // temporary file must then be removed, hence the empty temp check.
    auto noTarget = AudioPasteboard::paste(clipboard, (folder / "gone").string(), "x", temp.string());
    EXPECT_EQ(noTarget.error().message, "Could not move file");
    EXPECT_EQ(Utils::lastNewFile(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(AudioPasteTest, AForeignItemPastesWholeAndOneOverTheLimitIsRefused) {
    ForeignClipboard foreign;
    // Limit of 8 MiB. The 3 MiB item below is well under it and should arrive as three full 1 MiB
    // slices.
    foreign.setMaxPasteBytes(std::uint64_t{8} << 20);
    foreign.size = 3 << 20;
    auto pasted = AudioPasteboard::paste(foreign, folder.string(), "take", temp.string());
    ASSERT_TRUE(pasted) << pasted.error().message;
    EXPECT_EQ(readBytes(*pasted), pattern(1 << 20, 5) + pattern(1 << 20, 5) + pattern(1 << 20, 5));
    fs::remove(*pasted);

    const struct {
        const char* what;
        bool sizeKnown;
        std::uint64_t maxRead;
    } cases[] = {
        {"a size known from the owner refuses before the transfer", true, 0},
        {"an unknown size refuses once the transfer passes the limit", false, std::uint64_t{9} << 20},
    };
    for (const auto& c : cases) {
        foreign.size = std::uint64_t{400} << 20;
        foreign.sizeKnown = c.sizeKnown;
        // Reset per case so each case's bound applies only to its own attempt.
        foreign.bytesRead = 0;
        auto refused = AudioPasteboard::paste(foreign, folder.string(), "take", temp.string());
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().message, "The audio in the pasteboard is too large") << c.what;
        EXPECT_LE(foreign.bytesRead, c.maxRead) << c.what;
        EXPECT_TRUE(fs::is_empty(temp)) << c.what;
        EXPECT_TRUE(fs::is_empty(folder)) << c.what;
    }
}

// Each case builds a fresh foreign owner of 400 MiB. A zero bytesRead afterwards proves record()
// looked only at the type and the owner's facts.
TEST(PasteListRecord, AForeignItemIsDescribedByItsTypeWithoutATransfer) {
    const struct {
        const char* type;
        bool sizeKnown;
        const char* subtitle;
    } cases[] = {
        {"audio/x-wav", false, "Audio"},
        {"audio/midi", false, "MIDI"},
        {"audio/x-midi", false, "MIDI"},
        {SystemClipboard::kAudioItemType, false, "Audio"},
        {"audio/x-wav", true, "Audio \u2022 400 MiB"},
        {"audio/midi", true, "MIDI \u2022 400 MiB"},
        {"text/plain", false, "No Audio or MIDI in pasteboard"},
    };
    for (const auto& c : cases) {
        ForeignClipboard foreign;
        foreign.type = c.type;
        foreign.size = std::uint64_t{400} << 20;
        foreign.sizeKnown = c.sizeKnown;
        EXPECT_EQ(AudioPasteboard::subtitle(AudioPasteboard::record(foreign)), c.subtitle) << c.type;
        EXPECT_EQ(foreign.bytesRead, 0u) << c.type;
    }
}

TEST(PasteListRecord, AListedFileIsDescribedByItsSizeAndName) {
    sbtest::TempDir dir;
    const fs::path wav = dir.path() / "Loop.wav", mid = dir.path() / "Song.mid";
    // Sparse: its size is there to stat, not to read.
    std::ofstream(wav).close();
    fs::resize_file(wav, std::uint64_t{3} << 30);
    std::ofstream(mid, std::ios::binary) << kMidi;
    InProcessClipboard clipboard;
    const struct {
        fs::path file;
        const char* subtitle;
    } cases[] = {{wav, "Audio \u2022 3 GiB"}, {mid, "MIDI \u2022 26 Bytes"}};
    for (const auto& c : cases) {
        clipboard.offerItems({{SystemClipboard::kUriListType, SystemClipboard::uriList({c.file.string()})}});
        EXPECT_EQ(AudioPasteboard::subtitle(AudioPasteboard::record(clipboard)), c.subtitle) << c.file;
    }
}

// copyname is the same for every case. The MIDI flag comes from the first item alone, while size
// is the sum of all items.
TEST(PasteListRecord, SizeAndKindOfWhatThePasteboardHolds) {
    InProcessClipboard clipboard;
    auto items = [&](std::vector<std::string> chunks) {
        std::vector<InProcessClipboard::Item> list;
        for (auto& c : chunks) list.push_back({{SystemClipboard::kAudioItemType, std::move(c)}});
        clipboard.offerItemList(std::move(list));
        return AudioPasteboard::record(clipboard);
    };
    const struct {
        const char* what;
        std::vector<std::string> chunks;
        bool midi;
        std::uint64_t size;
    } cases[] = {
        {"audio", {std::string(3670016, 'a')}, false, 3670016},
        {"midi in the first item", {kMidi, "tail"}, true, kMidi.size() + 4},
        {"an empty first item", {"", kMidi}, false, kMidi.size()},
        {"a first item shorter than the mark", {"MTh", "d"}, false, 4},
        {"nothing", {}, false, 0},
    };
    for (const auto& c : cases) {
        const PasteListRecord r = items(c.chunks);
        EXPECT_EQ(r.copyname, "General Pasteboard") << c.what;
        EXPECT_EQ(r.midi, c.midi) << c.what;
        EXPECT_EQ(r.size, c.size) << c.what;
    }
}

// Sizes are truncated, and the unit only rises once the value exceeds 1024 of the current one.
// 1024 stays "1024 Bytes", 1048576 stays "1024 KiB", and 3670016 (3.5 MiB) shows as "3 MiB". A
// zero size means nothing pasteable, while no size at all shows just the kind.
TEST(PasteListRecord, SubtitleInWholeTruncatedSteps) {
    const struct {
        bool midi;
        std::optional<std::uint64_t> size;
        const char* text;
    } cases[] = {
        {false, 3670016, "Audio \u2022 3 MiB"},   {true, 812, "MIDI \u2022 812 Bytes"},
        {false, 0, "No Audio or MIDI in pasteboard"}, {false, 1024, "Audio \u2022 1024 Bytes"},
        {false, 1048576, "Audio \u2022 1024 KiB"}, {false, 1572864, "Audio \u2022 1 MiB"},
        {false, std::uint64_t(5) << 30, "Audio \u2022 5 GiB"}, {false, std::nullopt, "Audio"},
        {true, std::nullopt, "MIDI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioPasteboard::subtitle({"General Pasteboard", c.midi, c.size}), c.text) << c.text;
}

}  // namespace
