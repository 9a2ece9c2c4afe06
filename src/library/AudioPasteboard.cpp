/*
 * Finds audio on the system clipboard and copies it into a library folder. PasteboardAudio::find
 * picks one source in a fixed order: chunked audio items, else the first readable audio file a URI
 * list names, else the first type with a known extension. read streams that source to a sink, and
 * summary gives size and MIDI without a transfer. The paste list's row and text come from the
 * summary, and paste writes the bytes to a temporary file, holds them to the clipboard's limit,
 * names them by the detected type and moves them under a free name.
 */
#include "library/AudioPasteboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/audio/AudioFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/TypeIdentifiers.h"
#include "shared/FileKinds.h"
#include "shared/FreeName.h"
#include "shared/PendingNewFile.h"

namespace {

namespace fs = std::filesystem;
using sb::SystemClipboard;

// Upper bound, one MiB, on the URI list text read while looking for a file.
constexpr std::uint64_t kMaxUriListBytes = 1 << 20;

bool offers(const std::vector<std::string>& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// An audio or MIDI file the user can read, by its type.
bool isReadableAudioFile(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes; access tests readability with the
    // real user's permissions.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) return false;
    return sb::uti::conformsTo(sb::uti::typeForExtension(sb::pathExtension(path)), sb::uti::kAudio);
}

sb::Status streamFile(const std::string& path, const SystemClipboard::Sink& sink) {
    // Checked when offered, but the item may have become a FIFO since.
    auto opened = sb::files::openRegularFile(path, std::numeric_limits<std::uint64_t>::max());
    if (!opened) return opened.error();
    const int fd = *opened;
    std::vector<char> buffer(1 << 20);
    sb::Status st;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) st = sb::makeError("Could not read " + path, errno);
        // A read of zero is end of file and leaves st successful. A failed read or a sink error
        // ends the loop with that status, and the descriptor is closed either way.
        if (n <= 0 || !(st = sink(buffer.data(), std::size_t(n)))) break;
    }
    ::close(fd);
    return st;
}

}  // namespace

PasteboardAudio PasteboardAudio::find(SystemClipboard& clipboard) {
    PasteboardAudio audio;
    audio.clipboard_ = &clipboard;
    const auto types = clipboard.types();
    // Chunked audio items take precedence over everything else, and every item of that type is
    // counted for read and summary.
    if (offers(types, SystemClipboard::kAudioItemType)) {
        audio.type_ = SystemClipboard::kAudioItemType;
        audio.count_ = clipboard.itemCount(audio.type_);
        return audio;
    }
    if (offers(types, SystemClipboard::kUriListType)) {
        if (auto list = clipboard.readAll(SystemClipboard::kUriListType, kMaxUriListBytes)) {
            for (const auto& path : SystemClipboard::pathsInUriList(*list)) {
                // Paths that are not regular, readable audio files are passed over; the first that
                // qualifies becomes the single item.
                if (!isReadableAudioFile(path)) continue;
                audio.file_ = path;
                audio.count_ = 1;
                return audio;
            }
        }
    }
    // Fallback: the first offered type whose MIME type maps to an extension. If none does, count_
    // stays 0 and empty() is true.
    for (const auto& type : types) {
        if (SystemClipboard::extensionForMimeType(type).empty()) continue;
        audio.type_ = type;
        audio.count_ = 1;
        break;
    }
    return audio;
}

sb::Status PasteboardAudio::read(const SystemClipboard::Sink& sink) const {
    // A listed file is read from disk; otherwise each clipboard item is read in order, stopping at
    // the first failure.
    if (!file_.empty()) return streamFile(file_, sink);
    for (std::size_t i = 0; i < count_; ++i)
        if (sb::Status st = clipboard_->readItem(type_, i, sink); !st) return st;
    return {};
}

PasteboardAudio::Summary PasteboardAudio::summary() const {
    Summary s;
    SystemClipboard::ItemFacts first;
    std::string type = type_;
    if (!file_.empty()) {
        // The 4 requests the first four bytes as head, compared with "MThd" below. The type comes
        // from the path because type_ is empty for a listed file.
        first = SystemClipboard::describeFile(file_, 4);
        type = SystemClipboard::mimeTypeForPath(file_);
        s.size = first.size;
    } else {
        s.size = 0;
        for (std::size_t i = 0; i < count_; ++i) {
            // Only the first item is asked for its head. One item of unknown size makes the whole
            // total unknown, even when later items are known.
            auto facts = clipboard_->describeItem(type_, i, i == 0 ? 4 : 0);
            if (i == 0) first = facts;
            if (!facts.size) {
                s.size.reset();
                break;
            }
            *s.size += *facts.size;
        }
    }
    // Only the first item's own bytes: an item shorter than four bytes is no MIDI file.
    s.midi = SystemClipboard::extensionForMimeType(type) == "mid" || first.head == "MThd";
    return s;
}

namespace AudioPasteboard {

PasteListRecord record(SystemClipboard& clipboard) {
    PasteListRecord r;
    auto audio = PasteboardAudio::find(clipboard);
    if (audio.empty()) return r;
    const auto s = audio.summary();
    r.size = s.size;
    r.midi = s.midi;
    return r;
}

std::string sizeText(std::uint64_t size) {
    // Each step truncates, and a value up to 1024 stays in the smaller unit: 1024 gives "1024
    // Bytes", 1025 gives "1 KiB", and 3,500,000 gives 3417 KiB and then "3 MiB".
    if (size <= 1024) return std::to_string(size) + " Bytes";
    const std::uint64_t k = size >> 10;
    if (k <= 1024) return std::to_string(k) + " KiB";
    const std::uint64_t m = k >> 10;
    if (m <= 1024) return std::to_string(m) + " MiB";
    return std::to_string(m >> 10) + " GiB";
}

std::string subtitle(const PasteListRecord& record) {
    // A size of exactly zero, as in a default record, means nothing to paste. An empty optional is
    // not equal to 0, so it falls through to the kind alone.
    if (record.size == 0) return "No Audio or MIDI in pasteboard";
    const std::string kind = record.midi ? "MIDI" : "Audio";
    if (!record.size) return kind;
    return kind + " \u2022 " + sizeText(*record.size);
}

std::string extensionForFileType(sb::FourCC fileType) {
    using sb::fourCC;
    static const std::pair<sb::FourCC, const char*> table[] = {
        {fourCC("3gp2"), "3gp2"}, {fourCC("3gpp"), "3gp"}, {fourCC("AIFC"), "aifc"}, {fourCC("AIFF"), "aif"},
        {fourCC("MPG1"), "mp1"},  {fourCC("MPG2"), "mp2"}, {fourCC("MPG3"), "mp3"},  {fourCC("NeXT"), "nxt"},
        {fourCC("Sd2f"), "sd2"},  {fourCC("WAVE"), "wav"}, {fourCC("ac-3"), "ac3"},  {fourCC("adts"), "aac"},
        {fourCC("amrf"), "amr"},  {fourCC("caff"), "caf"}, {fourCC("m4af"), "m4a"},  {fourCC("mp4f"), "mp4"},
    };
    for (const auto& [type, ext] : table)
        if (type == fileType) return ext;
    return "raw";
}

namespace {

std::string detectedExtension(const std::string& file, const std::string& name) {
    // MIDI is recognised before any audio parsing. A file the audio reader can't open keeps the
    // extension of the requested name, which may be empty.
    if (Utils::fileIsMIDI(file)) return "mid";
    auto parsed = sb::AudioFile::openForReading(file);
    if (!parsed) {
        sb::logLine("AudioPaste: Could not open audio file.");
        return sb::pathExtension(name);
    }
    const sb::FourCC type = (*parsed)->fileType();
    sb::logLine("file type: " + sb::fourCCToString(type));
    std::string ext = extensionForFileType(type);
    // Formats the table does not know (FLAC, Ogg, Opus) take their own usual extension.
    if (ext == "raw" && !(*parsed)->usualExtension().empty()) ext = (*parsed)->usualExtension();
    return ext;
}

}  // namespace

sb::Result<std::string> paste(SystemClipboard& clipboard, const std::string& folder, const std::string& name,
                              const std::string& tempFolder) {
    const auto audio = PasteboardAudio::find(clipboard);
    if (audio.empty()) return sb::makeError("Nothing to paste");
    sb::logf("Pasting data with %lu chunks, prefix '%s'", static_cast<unsigned long>(audio.itemCount()), name.c_str());
    const std::uint64_t limit = clipboard.maxPasteBytes();
    // A known total over the limit is refused before any temporary file exists. An unknown size is
    // checked chunk by chunk in the sink below.
    if (const auto known = audio.summary().size; known && *known > limit)
        return sb::makeError("The audio in the pasteboard is too large");

    auto made = sb::files::makeTempFile(tempFolder, "pasteboard-");
    if (!made) return sb::makeError("Can't create file", made.error().code);
    const std::string temp = made->string();
    int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        (void)sb::files::removeItem(temp);  // our own empty file; nothing else to undo
        return sb::makeError("Can't open file for writing", e);
    }
    // The temporary file is private; the library file it becomes is an ordinary one.
    if (!sb::files::giveNewFileMode(fd)) sb::logLine("Could not set the pasted file's permissions");
    // Every error after this point goes through fail, so the temporary file is removed.
    auto fail = [&](const std::string& message, int code = 0) -> sb::Result<std::string> {
        (void)sb::files::removeItem(temp);  // a failed paste leaves nothing behind
        return sb::makeError(message, code);
    };

    std::uint64_t written = 0;
    int writeError = 0;
    bool tooLarge = false;
    sb::Status read = audio.read([&](const char* data, std::size_t size) -> sb::Status {
        // The limit is tested before writing, so the file never holds more than the limit. With a
        // limit of 100 and 90 bytes written, a 20-byte chunk is refused whole.
        if (written + size > limit) {
            tooLarge = true;
            return sb::makeError("too large");
        }
        // Partial writes are continued and EINTR is retried until the whole chunk is on disk.
        while (size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                writeError = errno;
                return sb::makeError("write failed", writeError);
            }
            data += n;
            size -= std::size_t(n);
            written += std::uint64_t(n);
        }
        return {};
    });
    // A close failure counts only when the read succeeded, with EIO used if errno is zero.
    if (::close(fd) != 0 && read) writeError = errno ? errno : EIO;
    // This order matters because a limit or write failure also makes the read fail, and the
    // specific message should win over the generic one.
    if (writeError) return fail("Can't write file", writeError);
    if (tooLarge) return fail("The audio in the pasteboard is too large");
    if (!read) return fail("Can't get item set", read.error().code);

    // The extension comes from the written bytes. Example: name "Take.aif" with WAVE data gives
    // base "Take" and ".wav".
    std::string ext = detectedExtension(temp, name);
    if (!ext.empty()) ext = "." + ext;
    const std::string base = sb::appendingPathComponent(folder, sb::deletingPathExtension(name));
    // Chosen only now: while the bytes arrived another file may have taken the name.
    auto placed = placeUnderFreeName(temp, base + ext, FreeNameForm::JoinedExtension, [&](const fs::path& target) {
        sb::logf("Moving %s to %s", temp.c_str(), target.c_str());
        Utils::rememberNewFile(target.string());
    });
    if (placed) return placed->string();
    // Clears any pending new-file mark the callback may have set, then the temporary file is
    // removed.
    Utils::rememberNewFile(std::nullopt);
    sb::logLine("Could not move file");
    return fail("Could not move file", placed.error().code);
}

}  // namespace AudioPasteboard
