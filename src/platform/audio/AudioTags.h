#pragma once
#include <filesystem>
#include <string>

#include "platform/foundation/Result.h"

namespace sb {

// A song's artist and title as its file's tags give them ("" when a tag is missing).
struct AudioTags {
    std::string artist;
    std::string title;
};

// Reads the tags of a local audio file through FFmpeg (the same audio demuxers the
// reader uses) without decoding it; an error when it is no audio file FFmpeg opens.
Result<AudioTags> readAudioTags(const std::filesystem::path& path);

}  // namespace sb
