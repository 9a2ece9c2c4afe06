#include "transfer/FilePlayerPreview.h"

#include <cmath>
#include <limits>

#include "audio/FilePlayer.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"

FilePlayerPreview::FilePlayerPreview(std::shared_ptr<FilePlayer> player, std::string url)
    : player_(std::move(player)), url_(std::move(url)) {}

FilePlayerPreview::~FilePlayerPreview() {
    sb::NotificationCenter::defaultCenter().removeObserver(this);
    if (task_) task_->cancel();
    if (playsOurFile()) {
        player_->pause();
        player_->setUrl(std::nullopt);
    }
    if (!file_.empty()) (void)sb::files::removeItem(file_);  // a preview's copy is never kept
}

bool FilePlayerPreview::playsOurFile() const { return player_ && !file_.empty() && player_->url() == file_; }

void FilePlayerPreview::setStatus(Status s) {
    status_ = s;
    if (onStatusChange) onStatusChange(s);
}

void FilePlayerPreview::start() {
    // The extension of the link's file name helps the decoder find the format.
    std::string path = url_.substr(0, url_.find_first_of("?#"));
    const std::string ext = sb::pathExtension(sb::lastPathComponent(path));
    auto temp = sb::files::makeTempFile(sb::sandbox::tmpDir(), "cloud-preview-", ext.empty() ? "" : "." + ext);
    if (!temp || !player_) {
        sb::RunLoop::main().post([weak = weak_from_this()] {
            if (auto s = weak.lock()) s->setStatus(Status::Failed);
        });
        return;
    }
    file_ = *temp;
    std::weak_ptr<FilePlayerPreview> weak = weak_from_this();
    task_ = sb::HttpClient::download(url_, file_, nullptr, [weak](sb::Result<sb::HttpResponse> r) {
        if (auto s = weak.lock()) s->fetched(r);
    });
}

void FilePlayerPreview::fetched(const sb::Result<sb::HttpResponse>& result) {
    task_.reset();
    if (!result || !result->isSuccess() || !player_->loadAudioURL(file_)) {
        setStatus(Status::Failed);
        return;
    }
    sb::NotificationCenter::defaultCenter().addObserver(this, FilePlayerDidFinishNotification, player_.get(),
                                                        [this](const sb::Notification&) {
                                                            if (playsOurFile() && onDidFinish) onDidFinish();
                                                        });
    setStatus(Status::ReadyToPlay);
}

void FilePlayerPreview::preroll(std::function<void(bool finished)> done) {
    const unsigned generation = ++prerollGeneration_;
    sb::RunLoop::main().post([weak = weak_from_this(), generation, done = std::move(done)] {
        auto s = weak.lock();
        if (s && s->prerollGeneration_ == generation && done) done(s->status_ == Status::ReadyToPlay);
    });
}

void FilePlayerPreview::play() {
    if (!playsOurFile()) return;
    player_->setRegionStart(0);
    player_->setRegionEnd(0);
    player_->setStartTime(0);
    player_->setFadeIn(0);
    player_->setFadeOut(0);
    player_->play();
}

void FilePlayerPreview::pause() {
    if (playsOurFile()) player_->pause();
}

double FilePlayerPreview::currentTime() const {
    return playsOurFile() ? player_->currentTime() : std::numeric_limits<double>::quiet_NaN();
}

double FilePlayerPreview::duration() const {
    return playsOurFile() ? player_->length() : std::numeric_limits<double>::quiet_NaN();
}
