/*
 * Checks the platform-neutral clipboard rules through InProcessClipboard. It covers mapping
 * between file extensions and MIME types, what copyFiles offers, and how paste turns each kind of
 * offer into files. Copying one file offers its URI, its path as text and its audio type, whose
 * bytes are read when asked for. Several paths offer only the list and the text. Paste uses a URI
 * list to name files where they are and otherwise writes audio bytes into a new temporary file in
 * the paste folder. Anything else fails with a message and leaves the folder empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/clipboard/InProcessClipboard.h"
#include "platform/foundation/Strings.h"
#include "support/TempSandbox.h"

namespace {

namespace fs = std::filesystem;
using sb::InProcessClipboard;
using sb::SystemClipboard;
using sbtest::readBytes;
using sbtest::TempDir;

// Binary so the bytes land exactly as given.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that vary with position, so a chunk written at the wrong offset, or twice, changes the
// result.
std::string patterned(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
    return s;
}

class InProcessClipboardTest : public ::testing::Test {
protected:
    // Names of the files in the paste folder: a failed paste leaves none.
    std::vector<std::string> pasteFolderContents() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(pasteDir)) names.push_back(e.path().filename().string());
        return names;
    }
    TempDir dir;
    // Members initialise in declaration order, so dir already exists and the paste folder is
    // created inside it before any test body runs.
    fs::path pasteDir = [this] {
        fs::create_directories(dir.path() / "paste");
        return dir.path() / "paste";
    }();
    // Each test constructs its own instance rather than using SystemClipboard::shared().
    InProcessClipboard clipboard;
};

TEST(ClipboardTypes, MimeTypesFromFileNamesAndBack) {
    const struct {
        const char* path;
        const char* mime;
        const char* pastedExtension;
    } cases[] = {
        {"/a/b.wav", "audio/x-wav", "wav"},  {"/a/B.WAV", "audio/x-wav", "wav"},
        {"/a/song.mid", "audio/midi", "mid"}, {"/a/x.aiff", "audio/x-aiff", "aif"},
        {"/a/x.m4a", "audio/mp4", "m4a"},     {"/a/x.caf", "audio/x-caf", "caf"},
        {"/a/pack.zip", "application/zip", ""}, {"/a/noext", "application/octet-stream", ""},
    };
    // Each case checks both directions. The extension, in any letter case, gives the MIME type,
    // and the MIME type gives the extension a pasted file gets. aiff maps back to aif, and
    // non-audio types give no extension.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SystemClipboard::mimeTypeForPath(c.path), c.mime);
        EXPECT_EQ(SystemClipboard::extensionForMimeType(c.mime), c.pastedExtension);
    }
    EXPECT_EQ(SystemClipboard::extensionForMimeType("audio/wav"), "wav") << "other names of WAV paste too";
    EXPECT_EQ(SystemClipboard::extensionForMimeType("text/plain"), "");
}

TEST_F(InProcessClipboardTest, CopyingAFileOffersItsUriItsPathAndItsBytesReadFromTheFile) {
    const fs::path wav = dir.path() / "My Loops" / "beat #1.wav";
    fs::create_directories(wav.parent_path());
    writeFile(wav, "RIFF-first");
    ASSERT_TRUE(clipboard.copyFiles({wav.string()}));

    // The URI percent-escapes the space and the # and ends in CRLF, the uri-list line ending.
    const std::string uri = "file://" + dir.path().string() + "/My%20Loops/beat%20%231.wav\r\n";
    EXPECT_EQ(clipboard.readAll(SystemClipboard::kUriListType).valueOr("<none>"), uri);
    EXPECT_EQ(clipboard.readAll(SystemClipboard::kTextType).valueOr("<none>"), wav.string());
    // The bytes are read when asked for, not held from the copy.
    writeFile(wav, "RIFF-second");
    EXPECT_EQ(clipboard.readAll("audio/x-wav").valueOr("<none>"), "RIFF-second");
    // Reading four bytes from offset 0 reports the whole rewritten file, 11 bytes for
    // "RIFF-second", along with its first four bytes.
    const auto facts = clipboard.describeItem("audio/x-wav", 0, 4);
    EXPECT_EQ(facts.size, 11u);
    EXPECT_EQ(facts.head, "RIFF");
    EXPECT_TRUE(fs::exists(wav)) << "copied files stay where they are";

    // Several files, or a folder, are offered as a list only.
    const fs::path mid = dir.path() / "a.mid";
    writeFile(mid, "MThd");
    // Three entries, one of them the paste folder, so no audio type is offered.
    ASSERT_TRUE(clipboard.copyFiles({wav.string(), mid.string(), pasteDir.string()}));
    auto types = clipboard.types();
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{SystemClipboard::kTextType, SystemClipboard::kUriListType}));
    // The text joins paths with single newlines and no trailing one, while the URI list above ends
    // each line with CRLF.
    EXPECT_EQ(clipboard.readAll(SystemClipboard::kTextType).valueOr("<none>"),
              wav.string() + "\n" + mid.string() + "\n" + pasteDir.string());
}

TEST_F(InProcessClipboardTest, CopyingWhatCannotBeReadChangesNothing) {
    const fs::path wav = dir.path() / "a.wav";
    writeFile(wav, "RIFF");
    ASSERT_TRUE(clipboard.copyFiles({wav.string()}));
    // Each failing call below must leave this count and the current offer unchanged.
    const int before = clipboard.changeCount();
    // The cases are no paths, a missing file, a good file followed by a missing one, and a
    // relative path; the mixed case shows the whole copy is refused, not partly applied.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {(dir.path() / "missing.wav").string()},
        {wav.string(), (dir.path() / "missing.wav").string()},
        {"relative.wav"},
    };
    for (const auto& paths : cases) {
        SCOPED_TRACE(paths.empty() ? "nothing" : paths.back());
        EXPECT_FALSE(clipboard.copyFiles(paths));
    }
    EXPECT_EQ(clipboard.changeCount(), before);
    EXPECT_EQ(clipboard.readAll("audio/x-wav").valueOr("<none>"), "RIFF");
}

TEST_F(InProcessClipboardTest, PastingAUriListNamesTheFilesWhereTheyAre) {
    const fs::path a = dir.path() / "a b.wav", m = dir.path() / "c%d.mid";
    writeFile(a, "RIFF");
    writeFile(m, "MThd");
    // The list opens with a comment line, mixes CRLF and LF endings, and names the second file
    // with a localhost host and an escaped %. The WAV bytes offered beside it must be ignored.
    clipboard.offerItems({{SystemClipboard::kUriListType,
                           "# from a file manager\r\n" + SystemClipboard::uriList({a.string()}) + "file://localhost" +
                               sb::percentEscapePath(m.string()) + "\n"},
                          {"audio/x-wav", "ignored when files are named"}});
    auto pasted = clipboard.paste(pasteDir.string());
    ASSERT_TRUE(pasted) << pasted.error().message;
    ASSERT_EQ(pasted->size(), 2u);
    EXPECT_EQ((*pasted)[0].path, a.string());
    // A named file's MIME type comes from its extension.
    EXPECT_EQ((*pasted)[0].mimeType, "audio/x-wav");
    EXPECT_FALSE((*pasted)[0].temporary);
    EXPECT_EQ((*pasted)[1].path, m.string());
    EXPECT_EQ(readBytes(a), "RIFF");
    // Files named in place are not copied, so the paste folder stays empty.
    EXPECT_TRUE(pasteFolderContents().empty());
}

TEST_F(InProcessClipboardTest, PastingAudioBytesReceivesThemIntoANewFile) {
    const std::string bytes = patterned(3 * 1024 * 1024 + 17);  // several chunks and a remainder
    for (const char* type : {"audio/x-wav", "audio/midi"}) {
        SCOPED_TRACE(type);
        // Text is offered alongside, yet the audio item is the one pasted.
        clipboard.offerItems({{"text/plain", "words"}, {type, bytes}});
        auto pasted = clipboard.paste(pasteDir.string());
        ASSERT_TRUE(pasted) << pasted.error().message;
        ASSERT_EQ(pasted->size(), 1u);
        const auto& f = pasted->front();
        EXPECT_TRUE(f.temporary);
        EXPECT_EQ(f.mimeType, type);
        EXPECT_EQ(fs::path(f.path).parent_path(), pasteDir);
        // The new file's extension is the one extensionForMimeType gives for the offered type.
        EXPECT_EQ(fs::path(f.path).extension(), "." + SystemClipboard::extensionForMimeType(type));
        EXPECT_TRUE(readBytes(f.path) == bytes);
        // Removed before the next type is pasted into the same folder.
        fs::remove(f.path);
    }
}

TEST_F(InProcessClipboardTest, NothingUsableGivesAnErrorAndLeavesNothingBehind) {
    const fs::path folder = dir.path() / "folder";
    fs::create_directories(folder);
    const fs::path wav = dir.path() / "a.wav";
    writeFile(wav, "RIFF");
    // A 1000-byte cap: the huge item below is 1001 bytes, one over, so only its size can make it
    // fail.
    clipboard.setMaxPasteBytes(1000);
    const struct {
        const char* name;
        std::map<std::string, std::string> items;
        std::string message;
    } cases[] = {
        {"empty", {}, "The clipboard holds nothing that can be pasted."},
        {"text only", {{"text/plain", "hello"}}, "The clipboard holds nothing that can be pasted."},
        {"a zip's bytes", {{"application/zip", "PK"}}, "The clipboard holds nothing that can be pasted."},
        {"empty list", {{"text/uri-list", "# nothing\r\n"}}, "The clipboard holds nothing that can be pasted."},
        {"missing file",
         {{"text/uri-list", SystemClipboard::uriList({wav.string(), (dir.path() / "gone.wav").string()})}},
         "The file " + (dir.path() / "gone.wav").string() + " does not exist."},
        {"folder", {{"text/uri-list", SystemClipboard::uriList({folder.string()})}},
         folder.string() + " is a folder, not a file."},
        {"web address", {{"text/uri-list", "https://example.com/a.wav\r\n"}},
         "The clipboard names something that is not a local file: https://example.com/a.wav"},
        {"other host", {{"text/uri-list", "file://server/a.wav\r\n"}},
         "The clipboard names something that is not a local file: file://server/a.wav"},
        {"huge item", {{"audio/x-wav", std::string(1001, 'x')}}, "The clipboard item is too large to paste."},
    };
    // Every case must fail with its exact message and leave the paste folder empty. The
    // missing-file case lists a good file first, so a partly valid list still fails as a whole.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.offerItems(c.items);
        auto pasted = clipboard.paste(pasteDir.string());
        ASSERT_FALSE(pasted);
        EXPECT_EQ(pasted.error().message, c.message);
        EXPECT_TRUE(pasteFolderContents().empty());
    }
    // Failed pastes leave the named sources untouched.
    EXPECT_EQ(readBytes(wav), "RIFF");
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(InProcessClipboardTest, OurOwnCopyPastesAsTheOriginalFile) {
    const fs::path wav = dir.path() / "a.wav";
    writeFile(wav, "RIFF");
    // A copy made here offers a URI list, so pasting it yields the original path rather than a
    // temporary file.
    ASSERT_TRUE(clipboard.copyFiles({wav.string()}));
    auto pasted = clipboard.paste(pasteDir.string());
    ASSERT_TRUE(pasted);
    ASSERT_EQ(pasted->size(), 1u);
    EXPECT_EQ(pasted->front().path, wav.string());
    EXPECT_FALSE(pasted->front().temporary);
}

TEST(SharedClipboard, InProcessUntilAnotherIsInstalled) {
    // Before anything is installed, the shared clipboard is an InProcessClipboard.
    auto* first = dynamic_cast<InProcessClipboard*>(&SystemClipboard::shared());
    ASSERT_NE(first, nullptr);
    auto mine = std::make_unique<InProcessClipboard>();
    auto* installed = mine.get();
    // setShared hands back the clipboard it replaces, so the caller takes ownership of the old
    // one.
    auto previous = SystemClipboard::setShared(std::move(mine));
    EXPECT_EQ(previous.get(), first);
    EXPECT_EQ(&SystemClipboard::shared(), installed);
    (void)SystemClipboard::setShared(nullptr);  // back to a fresh in-process one
    EXPECT_NE(dynamic_cast<InProcessClipboard*>(&SystemClipboard::shared()), nullptr);
}

}  // namespace
