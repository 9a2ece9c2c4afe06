#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/HttpClient.h"
#include "transfer/CloudPreviewPlayer.h"

class FilePlayer;

// A cloud preview through the file player: the link is fetched into a temporary file
// (streamed to disk, never held in memory) and played from there once complete.
class FilePlayerPreview : public CloudPreviewPlayer, public std::enable_shared_from_this<FilePlayerPreview> {
public:
    FilePlayerPreview(std::shared_ptr<FilePlayer> player, std::string url);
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
    void fetched(const sb::Result<sb::HttpResponse>& result);
    void setStatus(Status s);
    bool playsOurFile() const;

    std::shared_ptr<FilePlayer> player_;
    std::string url_;
    std::filesystem::path file_;
    std::shared_ptr<sb::HttpTask> task_;
    Status status_ = Status::Unknown;
    unsigned prerollGeneration_ = 0;
};
