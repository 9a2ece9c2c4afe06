#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Date.h"
#include "platform/foundation/Result.h"

namespace sb {

// The audio format a clip is recorded with.
struct ClipFormat {
    double sampleRate = 0;
    unsigned bits = 0;
    unsigned channels = 0;
};

// One clip: its audio file and what its record says about it.
struct Clip {
    std::string id;
    std::string name;
    ClipFormat format;
    Date date;
    // The clip's audio file: always a regular file directly inside the store's folder.
    std::string path;
    nlohmann::json metadata = nlohmann::json::object();
};

// A clipboard for audio shared by applications and kept across launches: every clip is
// one audio file and one small JSON record beside it.
class ClipStore {
public:
    virtual ~ClipStore() = default;

    // The store in use: the one in the user's data folder unless another is set.
    static ClipStore& shared();
    // Answers the one it replaces; null puts the user's store back.
    static std::unique_ptr<ClipStore> setShared(std::unique_ptr<ClipStore> store);

    // Copies the file in as a new clip; the source stays as it is.
    virtual Result<Clip> addClip(const std::string& file, const std::string& name, const ClipFormat& format,
                                 const nlohmann::json& metadata) = 0;
    // Every clip whose record and file are sound, newest first.
    virtual Result<std::vector<Clip>> clips() = 0;
};

// The store on disk. Records name their audio file; a name that leaves the folder, a
// link or anything but a regular file is not a clip.
class DiskClipStore : public ClipStore {
public:
    static constexpr const char* kFolderName = "audio-clips";

    explicit DiskClipStore(std::filesystem::path folder);
    // $XDG_DATA_HOME/audio-clips, else ~/.local/share/audio-clips.
    static std::filesystem::path defaultFolder();
    const std::filesystem::path& folder() const { return folder_; }

    Result<Clip> addClip(const std::string& file, const std::string& name, const ClipFormat& format,
                         const nlohmann::json& metadata) override;
    Result<std::vector<Clip>> clips() override;

    // The path of a file a record names, when it is a regular file directly inside the folder.
    Result<std::string> checkedClipFile(const std::string& fileName) const;

private:
    std::filesystem::path folder_;
};

}  // namespace sb
