#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace sb {

// The desktop's clipboard, shared with other applications. Copying files offers them
// as a URI list (a file manager pastes them), as their paths in plain text, and, for a
// single file, as its bytes under its MIME type; the bytes are read from the file when
// an application asks, never held. Pasting takes a URI list of readable files (they are
// read where they are, never moved) or an audio type's bytes, received into a new file.
class SystemClipboard {
public:
    static constexpr const char* kUriListType = "text/uri-list";
    static constexpr const char* kTextType = "text/plain;charset=utf-8";
    // Other audio applications copy a file as a run of items of this type, each holding
    // the next part of the file; a reader joins them in order.
    static constexpr const char* kAudioItemType = "public.audio";
    static constexpr std::uint64_t kDefaultMaxPasteBytes = std::uint64_t{2} << 30;
    // Receives an item's bytes chunk by chunk; an error stops the transfer.
    using Sink = std::function<Status(const char* data, std::size_t size)>;

    struct PastedFile {
        std::string path;
        std::string mimeType;
        // A file made for the paste (the caller removes it); otherwise another application's file.
        bool temporary = false;
    };

    virtual ~SystemClipboard() = default;

    // The clipboard in use: the in-process one until the desktop host installs another.
    static SystemClipboard& shared();
    // Answers the one it replaces.
    static std::unique_ptr<SystemClipboard> setShared(std::unique_ptr<SystemClipboard> clipboard);

    // Every path must name a readable file or folder; otherwise nothing changes.
    Status copyFiles(const std::vector<std::string>& paths);
    // Files named by a URI list first, else the first audio item, received into a new
    // file in tempFolder. Nothing usable, a missing or unreadable file, a folder or an
    // item over the size limit give an error and leave nothing behind.
    Result<std::vector<PastedFile>> paste(const std::string& tempFolder);

    // The types on offer now.
    virtual std::vector<std::string> types() = 0;
    // One type's bytes in chunks; an error when it is not on offer or the sink stops.
    virtual Status read(const std::string& type, const Sink& sink) = 0;
    // Leaves nothing on offer, for every application.
    virtual Status clearContents() = 0;
    // Items that carry the type, in order; the desktop's clipboard holds one item.
    virtual std::size_t itemCount(const std::string& type);
    // The bytes of the index-th item that carries the type.
    virtual Status readItem(const std::string& type, std::size_t index, const Sink& sink);
    // What the owner knows of an item without a transfer: an item held in this process or
    // a file of our own offer. Nothing is known of another application's item.
    struct ItemFacts {
        std::optional<std::uint64_t> size;
        std::string head;  // up to the first headBytes bytes; empty when not at hand
    };
    virtual ItemFacts describeItem(const std::string& type, std::size_t index, std::size_t headBytes);
    // A regular file's size and first bytes, read without blocking; nothing for others.
    static ItemFacts describeFile(const std::string& path, std::size_t headBytes);
    // A type's bytes whole (tests and small items); an error past maxBytes.
    Result<std::string> readAll(const std::string& type, std::uint64_t maxBytes = kDefaultMaxPasteBytes);

    void setMaxPasteBytes(std::uint64_t bytes) { maxPasteBytes_ = bytes; }
    std::uint64_t maxPasteBytes() const { return maxPasteBytes_; }

    // "audio/x-wav" for "a.wav"; application/octet-stream for unknown extensions.
    static std::string mimeTypeForPath(const std::string& path);
    // The extension a pasted item of a MIME type gets ("wav"); "" for types not pasted as files.
    static std::string extensionForMimeType(const std::string& mimeType);
    // "file://" URIs, one a line ending in CR LF.
    static std::string uriList(const std::vector<std::string>& paths);
    // The local paths a URI list names, in order; other URIs and comments are left out.
    static std::vector<std::string> pathsInUriList(const std::string& list);

protected:
    // What copyFiles offers; mimeType is empty unless exactly one regular file is copied.
    struct Offer {
        std::vector<std::string> paths;
        std::string mimeType;
        std::string uriList;
        std::string text;
    };
    virtual Status offer(const Offer& offer) = 0;
    // Feeds a file's bytes to a sink in chunks.
    static Status streamFile(const std::string& path, const Sink& sink);

private:
    std::uint64_t maxPasteBytes_ = kDefaultMaxPasteBytes;
};

}  // namespace sb
