#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioStreamDescription.h"
#include "platform/clipboard/SystemClipboard.h"
#include "platform/foundation/Result.h"

// The general pasteboard's audio as the library reads it: the run of chunked audio items
// another audio application copied, else the first audio file a URI list names (a file
// copied in a file manager, read where it lies), else the first audio type's bytes.
class PasteboardAudio {
public:
    static PasteboardAudio find(sb::SystemClipboard& clipboard);

    bool empty() const { return count_ == 0; }
    std::size_t itemCount() const { return count_; }
    // The items' bytes in order, chunk by chunk.
    sb::Status read(const sb::SystemClipboard::Sink& sink) const;
    // What the offer tells without a transfer: MIDI by a MIDI type or, where the first
    // item's bytes are at hand, by its "MThd"; the items' total length where every one is
    // known (a listed file's size, an item held in this process or our own offer).
    struct Summary {
        std::optional<std::uint64_t> size;
        bool midi = false;
    };
    Summary summary() const;

private:
    sb::SystemClipboard* clipboard_ = nullptr;
    std::string type_;  // the clipboard type read, or empty for a listed file
    std::string file_;
    std::size_t count_ = 0;
};

// One row of the paste list.
struct PasteListRecord {
    std::string copyname = "General Pasteboard";
    bool midi = false;
    // None when only a transfer would tell.
    std::optional<std::uint64_t> size = 0;
    bool operator==(const PasteListRecord&) const = default;
};

namespace AudioPasteboard {

inline constexpr const char* kDefaultName = "Pasted audio";

// The list's record for what the clipboard holds now.
PasteListRecord record(sb::SystemClipboard& clipboard);
// Row 0's subtitle: "No Audio or MIDI in pasteboard", or "Audio • 3 MiB", "MIDI • 812 Bytes",
// or the kind alone ("Audio") when the size is not known.
std::string subtitle(const PasteListRecord& record);
// Whole-number size steps, truncated: "812 Bytes", "1024 KiB", "3 MiB".
std::string sizeText(std::uint64_t bytes);
// The extension of a pasted file by its detected file type; "raw" for any other.
std::string extensionForFileType(sb::FourCC fileType);

// Writes the clipboard's audio into a new file of the folder named after `name` (its
// extension replaced by the detected one) and answers its path. The bytes go to a
// temporary file of their own first; the free name is chosen when they are all written,
// and the file is marked as the pending new file just before it moves in. An error's
// message is the text to show under "AudioPaste"; nothing stays behind after one, and
// the pending mark is cleared. Audio over the clipboard's paste limit is refused before
// its transfer when its size is known, else as soon as the transfer passes the limit.
sb::Result<std::string> paste(sb::SystemClipboard& clipboard, const std::string& folder, const std::string& name,
                              const std::string& tempFolder);

}  // namespace AudioPasteboard
