#include "transfer/FilePlayerPreview.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/FilePlayer.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/GrowingFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"

namespace {

// Opens the file and decodes its first second, waiting for the bytes on this thread:
// once that succeeded, the player's own open and first reads on the main thread find
// everything they need already there.
bool decodesItsStart(const std::filesystem::path& path) {
    auto file = sb::AudioFile::openForReading(path);
    if (!file) return false;
    const double rate = (*file)->fileDataFormat().sampleRate;
    if (rate <= 0 || !(*file)->setClientFormat(sb::AudioStreamDescription::float32(rate, 2, false))) return false;
    constexpr std::uint32_t kChunk = 4096;
    std::vector<float> left(kChunk), right(kChunk);
    float* buffers[2] = {left.data(), right.data()};
    for (double remaining = rate; remaining > 0;) {
        auto got = (*file)->read(kChunk, buffers);
        if (!got) return false;
        if (*got < kChunk) break;  // the whole file is shorter
        remaining -= *got;
    }
    return true;
}

}  // namespace

FilePlayerPreview::FilePlayerPreview(std::shared_ptr<FilePlayer> player, std::string url)
    : player_(std::move(player)), url_(std::move(url)) {}

FilePlayerPreview::~FilePlayerPreview() {
    sb::NotificationCenter::defaultCenter().removeObserver(this);
    // Readers waiting for bytes stop first, so nothing waits on the transfer's end.
    if (growing_) growing_->close();
    if (task_) task_->cancel();
    if (playsOurFile()) {
        player_->pause();
        player_->setUrl(std::nullopt);
    }
    if (!file_.empty()) (void)sb::files::removeItem(file_);  // a preview's copy is never kept
}

bool FilePlayerPreview::playsOurFile() const { return player_ && !file_.empty() && player_->url() == file_; }

// The handlers are called through copies: the owner may drop them from inside.
void FilePlayerPreview::setStatus(Status s) {
    status_ = s;
    if (auto changed = onStatusChange) changed(s);
}

void FilePlayerPreview::start() {
    // The extension of the link's file name helps the decoder find the format.
    std::string path = url_.substr(0, url_.find_first_of("?#"));
    const std::string ext = sb::pathExtension(sb::lastPathComponent(path));
    auto temp = sb::files::makeTempFile(sb::sandbox::tmpDir(), kTempPrefix, ext.empty() ? "" : "." + ext);
    const int fd = temp ? ::open(temp->c_str(), O_WRONLY | O_CLOEXEC) : -1;
    // Held while it is written, so the launch's sweep of a killed run's leftovers passes it by.
    if (fd >= 0) (void)::flock(fd, LOCK_EX);
    if (temp) file_ = *temp;
    if (fd < 0 || !player_) {
        if (fd >= 0) ::close(fd);
        sb::RunLoop::main().post([weak = weak_from_this()] {
            if (auto s = weak.lock()) s->setStatus(Status::Failed);
        });
        return;
    }
    growing_ = sb::GrowingFile::create(file_);
    task_ = std::make_shared<sb::HttpTask>();
    std::weak_ptr<FilePlayerPreview> weak = weak_from_this();
    sb::RunLoop* loop = &sb::RunLoop::main();
    sb::DispatchQueue::network().async([url = url_, file = file_, fd, growing = growing_, task = task_, weak, loop] {
        sb::HttpRequest request;
        request.url = url;
        request.timeoutSeconds = 0;
        request.idleTimeoutSeconds = 60;
        request.maxBytes = 0;
        std::uint64_t written = 0;
        sb::HttpStreamHandlers handlers;
        handlers.response = [&](const sb::HttpResponse& response) {
            if (!response.isSuccess()) return false;
            growing->setExpectedSize(response.contentLength());
            sb::DispatchQueue::network().async([file, weak, loop] {
                const bool playable = decodesItsStart(file);
                loop->post([weak, playable] {
                    if (auto s = weak.lock()) s->probed(playable);
                });
            });
            return true;
        };
        handlers.data = [&](const char* data, std::size_t size) {
            if (sb::files::writeAll(fd, data, size) != 0) return false;
            written += size;
            growing->grew(written);
            return true;
        };
        auto result = sb::HttpClient::stream(request, handlers, task.get());
        ::close(fd);
        const bool complete = result && result->isSuccess();
        growing->finish(complete);
        loop->post([weak, complete] {
            if (auto s = weak.lock()) s->transferEnded(complete);
        });
    });
}

void FilePlayerPreview::probed(bool playable) {
    if (status_ != Status::Unknown) return;
    if (playable) {
        load();
        return;
    }
    // Not playable from its start: tried again once the whole file is there.
    probeFailed_ = true;
    if (transfer_ == Transfer::Complete) load();
}

void FilePlayerPreview::transferEnded(bool complete) {
    task_.reset();
    transfer_ = complete ? Transfer::Complete : Transfer::Failed;
    if (complete) {
        if (status_ == Status::Unknown && probeFailed_) load();
        return;
    }
    if (status_ == Status::Unknown) {
        setStatus(Status::Failed);
    } else if (status_ == Status::ReadyToPlay) {
        // Cut off while it plays: the rest never comes, so the play fails rather than ends.
        sb::NotificationCenter::defaultCenter().removeObserver(this);
        if (playsOurFile()) player_->pause();
        status_ = Status::Failed;
        if (auto failed = onDidFail) failed();
    }
}

void FilePlayerPreview::load() {
    if (!player_->loadAudioURL(file_)) {
        setStatus(Status::Failed);
        return;
    }
    sb::NotificationCenter::defaultCenter().addObserver(this, FilePlayerDidFinishNotification, player_.get(),
                                                        [this](const sb::Notification&) {
                                                            if (!playsOurFile()) return;
                                                            if (auto finished = onDidFinish) finished();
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
