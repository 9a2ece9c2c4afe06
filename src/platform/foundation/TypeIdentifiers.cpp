/*
 * Gives file-name extensions and filesystem items a uniform type identifier from one fixed table,
 * and answers conformance, direct parents, descriptions and preferred extensions for those
 * identifiers. The table is built on first use, and a second lazily built index maps identifiers
 * and extensions to pointers into its rows. Every query by identifier goes through find(), so a
 * type absent from the table has no parents, no description and no extension, and conforms only to
 * itself. typeForPath stats the item, following links, and for regular files hands the name's
 * extension to typeForExtension.
 */
#include "platform/foundation/TypeIdentifiers.h"

#include <sys/stat.h>

#include <unordered_map>

namespace sb::uti {

namespace {

// One table row. A type may list several direct parents, and its extensions are in order of
// preference, so the first is what preferredExtension returns. Extensions must be written in
// lowercase, because lookups lower only the query.
struct TypeInfo {
    std::string_view id;
    std::string_view description;
    std::vector<std::string_view> parents;
    std::vector<std::string_view> extensions;
};

// A function-local static is built once, even when first called from several threads at once. Its
// string_views point at string literals, so they stay valid for the life of the program.
const std::vector<TypeInfo>& table() {
    static const std::vector<TypeInfo> types = {
        {"public.item", "Item", {}, {}},
        {"public.content", "Content", {"public.item"}, {}},
        {"public.composite-content", "Composite content", {"public.content"}, {}},
        {"public.data", "Document", {"public.item"}, {}},
        {"public.directory", "Folder", {"public.item"}, {}},
        {"public.folder", "Folder", {"public.directory"}, {}},
        {"public.symlink", "Symbolic link", {"public.item"}, {}},

        {"public.audiovisual-content", "Audiovisual content", {"public.data", "public.content"}, {}},
        {"public.audio", "Audio", {"public.audiovisual-content"}, {}},
        {"com.microsoft.waveform-audio", "Waveform audio", {"public.audio"}, {"wav", "wave"}},
        {"public.aiff-audio", "AIFF audio", {"public.audio"}, {"aiff", "aif"}},
        {"public.aifc-audio", "AIFF-C audio", {"public.audio"}, {"aifc"}},
        {"com.apple.coreaudio-format", "Core Audio audio", {"public.audio"}, {"caf"}},
        {"public.mp3", "MP3 audio", {"public.audio"}, {"mp3"}},
        {"public.mpeg-4-audio", "MPEG-4 audio", {"public.audio"}, {}},
        {"com.apple.m4a-audio", "Apple MPEG-4 audio", {"public.mpeg-4-audio"}, {"m4a"}},
        {"public.aac-audio", "AAC audio", {"public.audio"}, {"aac", "adts"}},
        {"org.xiph.flac", "FLAC audio", {"public.audio"}, {"flac"}},
        {"org.xiph.ogg-audio", "Ogg audio", {"public.audio"}, {"ogg", "oga"}},
        {"org.xiph.opus", "Opus audio", {"public.audio"}, {"opus"}},
        {"public.midi-audio", "MIDI audio", {"public.audio"}, {"mid", "midi", "smf", "kar"}},
        {"public.ulaw-audio", "μ-law audio", {"public.audio"}, {"au", "snd", "ulw"}},
        {"public.ac3-audio", "AC-3 audio", {"public.audio"}, {"ac3"}},
        {"com.microsoft.windows-media-wma", "Windows Media audio", {"public.audio"}, {"wma"}},

        {"public.movie", "Movie", {"public.audiovisual-content"}, {}},
        {"public.mpeg-4", "MPEG-4 movie", {"public.movie"}, {"mp4"}},
        {"com.apple.quicktime-movie", "QuickTime movie", {"public.movie"}, {"mov", "qt"}},
        {"public.avi", "AVI movie", {"public.movie"}, {"avi"}},

        {"public.text", "Text", {"public.data", "public.content"}, {}},
        {"public.plain-text", "Plain text document", {"public.text"}, {"txt", "text"}},
        {"public.utf8-plain-text", "Plain text document", {"public.plain-text"}, {}},
        {"public.utf16-plain-text", "Plain text document", {"public.plain-text"}, {}},
        {"net.daringfireball.markdown", "Markdown document", {"public.plain-text"}, {"md", "markdown"}},
        {"com.apple.log", "Log file", {"public.plain-text"}, {"log"}},
        {"public.delimited-values-text", "Delimited text", {"public.text"}, {}},
        {"public.comma-separated-values-text", "Comma-separated values", {"public.delimited-values-text"}, {"csv"}},
        {"public.tab-separated-values-text", "Tab-separated values", {"public.delimited-values-text"}, {"tsv"}},
        {"public.json", "JSON document", {"public.text"}, {"json"}},
        {"public.xml", "XML document", {"public.text"}, {"xml"}},
        {"public.html", "HTML document", {"public.text"}, {"html", "htm"}},
        {"public.rtf", "Rich text document", {"public.text"}, {"rtf"}},
        {"public.m3u-playlist", "M3U playlist", {"public.text"}, {"m3u", "m3u8"}},

        {"public.image", "Image", {"public.data", "public.content"}, {}},
        {"public.png", "PNG image", {"public.image"}, {"png"}},
        {"public.jpeg", "JPEG image", {"public.image"}, {"jpg", "jpeg"}},
        {"com.compuserve.gif", "GIF image", {"public.image"}, {"gif"}},
        {"public.tiff", "TIFF image", {"public.image"}, {"tiff", "tif"}},
        {"public.svg-image", "SVG image", {"public.image"}, {"svg"}},
        {"com.adobe.pdf", "PDF document", {"public.data", "public.composite-content"}, {"pdf"}},

        {"public.archive", "Archive", {"public.data"}, {}},
        {"com.pkware.zip-archive", "ZIP archive", {"public.data", "public.archive"}, {"zip"}},
        {"org.gnu.gnu-zip-archive", "gzip archive", {"public.data", "public.archive"}, {"gz", "gzip"}},
        {"public.tar-archive", "tar archive", {"public.data", "public.archive"}, {"tar"}},
        {"org.7-zip.7-zip-archive", "7-Zip archive", {"public.data", "public.archive"}, {"7z"}},

        {"com.soundblaster.soundfont", "SoundFont", {"public.data"}, {"sf2"}},
    };
    // The vector is const and never changes after construction, which keeps the row pointers
    // stored by index() valid.
    return types;
}

struct Index {
    std::unordered_map<std::string_view, const TypeInfo*> byId;
    std::unordered_map<std::string_view, const TypeInfo*> byExtension;
};

const Index& index() {
    // emplace keeps an existing key, so if two rows share an identifier or an extension, the
    // earlier row wins.
    static const Index idx = [] {
        Index i;
        for (const auto& t : table()) {
            i.byId.emplace(t.id, &t);
            for (auto e : t.extensions) i.byExtension.emplace(e, &t);
        }
        return i;
    }();
    return idx;
}

// Unknown identifiers, the empty string among them, give nullptr.
const TypeInfo* find(std::string_view id) {
    auto it = index().byId.find(id);
    return it == index().byId.end() ? nullptr : it->second;
}

// Only ASCII A to Z are lowered, so "WAV" becomes "wav" while bytes of non-ASCII UTF-8 stay as
// they are.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Extension after the last dot of a name; a leading dot starts none.
std::string_view extensionOf(std::string_view name) {
    // For example, "song.tar.gz" gives "gz", "README" and ".bashrc" give an empty view, and
    // "name." gives an empty view after its dot.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace

// The lookup lowers the extension first, so "MID" becomes "mid" and finds public.midi-audio. An
// empty or unlisted extension falls back to public.data.
std::string typeForExtension(std::string_view extension) {
    std::string ext = asciiLower(extension);
    auto it = index().byExtension.find(ext);
    return std::string(it == index().byExtension.end() ? kData : it->second->id);
}

std::optional<std::string> typeForPath(const std::filesystem::path& path) {
    struct stat st;
    // stat follows symbolic links, so a link is typed by its target, and a dangling link fails
    // here.
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    // A directory always answers public.folder, never public.directory.
    if (S_ISDIR(st.st_mode)) return std::string(kFolder);
    // Devices, FIFOs and sockets are neither directories nor regular files, and they answer
    // public.item.
    if (!S_ISREG(st.st_mode)) return std::string(kItem);
    std::string name = path.filename().string();
    // A path ending in a separator has an empty filename(), so the last named component is used
    // instead.
    if (name.empty()) name = path.parent_path().filename().string();
    return typeForExtension(extensionOf(name));
}

// Searches depth-first through every listed parent. For example, com.apple.m4a-audio reaches
// public.data through public.mpeg-4-audio, public.audio and public.audiovisual-content. The parent
// links must not form a cycle, or this recursion would not end.
bool conformsTo(std::string_view type, std::string_view parent) {
    if (type == parent) return true;
    const TypeInfo* t = find(type);
    if (!t) return false;
    for (auto p : t->parents) {
        if (conformsTo(p, parent)) return true;
    }
    return false;
}

// Only direct parents are returned, in table order. For public.text these are public.data, then
// public.content.
std::vector<std::string> parentTypes(std::string_view type) {
    std::vector<std::string> out;
    if (const TypeInfo* t = find(type)) {
        for (auto p : t->parents) out.emplace_back(p);
    }
    return out;
}

std::string typeDescription(std::string_view type) {
    const TypeInfo* t = find(type);
    return t ? std::string(t->description) : std::string();
}

std::string preferredExtension(std::string_view type) {
    const TypeInfo* t = find(type);
    return t && !t->extensions.empty() ? std::string(t->extensions.front()) : std::string();
}

}  // namespace sb::uti
