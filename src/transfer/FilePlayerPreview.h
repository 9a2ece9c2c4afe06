#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/HttpClient.h"
#include "transfer/CloudPreviewPlayer.h"

class FilePlayer;

namespace sb {
class GrowingFile;
}

// A cloud preview through the file player: the link is fetched into a temporary file
// in the sandbox's tmp folder, and the player plays that file while it still grows,
// as soon as the first second of sound has arrived. A format that needs the end of
// the file to tell its length plays once the file is complete.
class FilePlayerPreview : public CloudPreviewPlayer, public std::enable_shared_from_this<FilePlayerPreview> {
public:
    // Names of the temporaries previews grow in, in the sandbox's tmp folder.
    static constexpr const char* kTempPrefix = "cloud-preview-";
    FilePlayerPreview(std::shared_ptr<FilePlayer> player, std::string url);
    // Stops the transfer and removes the file.
    ~FilePlayerPreview() override;
    // Starts fetching; the status follows.
    void start();

    Status status() const override { return status_; }
    void preroll(std::function<void(bool finished)> done) override;
    void cancelPendingPrerolls() override { ++prerollGeneration_; }
    void play() override;
    void pause() override;
    double currentTime() const override;
    double duration() const override;

private:
    enum class Transfer { Running, Complete, Failed };
    void probed(bool playable);
    void transferEnded(bool complete);
    void load();
    void setStatus(Status s);
    bool playsOurFile() const;

    std::shared_ptr<FilePlayer> player_;
    std::string url_;
    std::filesystem::path file_;
    std::shared_ptr<sb::GrowingFile> growing_;
    std::shared_ptr<sb::HttpTask> task_;
    Transfer transfer_ = Transfer::Running;
    bool probeFailed_ = false;
    Status status_ = Status::Unknown;
    unsigned prerollGeneration_ = 0;
};
