/*
 * Runs the transfers between a library screen's folder and the cloud. A download batch keeps a
 * queue of records: next() lists a folder, queueing its contents, or fetches a file into a
 * temporary that place() moves below the screen's folder; each answer ends in checkNext(), which
 * lets next() run again or writes the result into the box. An upload batch sends all files in one
 * request. Each batch lives on through the strong pointers its completion handlers capture, while
 * progress, wait and cancel handlers hold weak ones. The public functions present the browser or
 * picker whose done blocks start the batches.
 */
#include "transfer/DropboxTransfers.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>

#include "controls/Dialogs.h"
#include "controls/MyNavigationController.h"
#include "controls/ProgressHUD.h"
#include "library/MasterViewController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Sandbox.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "shared/FreeName.h"
#include "shared/NameList.h"
#include "shared/PendingNewFile.h"
#include "transfer/CloudAccountHeader.h"
#include "transfer/DBFolderViewController.h"
#include "transfer/DropboxViewController.h"

namespace fs = std::filesystem;
using namespace sb;

namespace DropboxTransfers {

namespace {

// Back to the screen when something was pushed over it meanwhile.
void popBackTo(MasterViewController& screen) {
    // Pops back, animated, to the screen; with no navigation controller around the screen nothing
    // happens.
    if (auto* nav = screen.navigationController()) nav->popToViewController(&screen, true);
}

// Folders deeper than this below the picked item are not followed.
constexpr std::size_t kMaxDepth = 64;

// Counts the slashes, so the picked item itself is depth 0: "Music/Live/a.wav" gives 2, and an
// entry is refused once its path reaches 64.
std::size_t depthOf(const std::string& relative) { return std::count(relative.begin(), relative.end(), '/'); }

// Tells the box's reader that the service asked to wait, and puts the message back after.
class WaitNotice {
public:
    // The first wait saves the label's text, so a second wait replaces the notice instead of
    // stacking it: "Scanning A" with a 5-second wait gets the busy text for 5 below it, and a
    // later 3-second wait shows "Scanning A" with the text for 3. A zero or negative value after a
    // wait puts "Scanning A" back; without a wait before it nothing changes.
    void operator()(ProgressHUD& box, double seconds) {
        if (seconds > 0) {
            if (!waiting_) saved_ = box.label().text();
            waiting_ = true;
            box.label().setText(saved_ + "\n" + cloud::busyText(seconds));
            box.updateBoxFrameAnimated(false);
        } else if (waiting_) {
            waiting_ = false;
            box.label().setText(saved_);
            box.updateBoxFrameAnimated(false);
        }
    }

private:
    bool waiting_ = false;
    std::string saved_;
};

// One download batch. Exactly one request (a listing page or a file) runs at a time;
// each answer takes the next record. After Cancel every answer is dropped.
class DownloadBatch : public std::enable_shared_from_this<DownloadBatch> {
public:
    // The queue entry for one remote item; folders are listed, files fetched.
    struct Record {
        std::string path;      // remote
        bool folder = false;
        std::string relative;  // local, below the screen's folder, as the service displays the names
        std::string key;       // the service's lower-case path, which names a folder once
    };

    // The screen is held weakly, so a running batch does not keep it alive, and its folder is
    // copied now, so later changes on the screen do not move the destination. The screen must be
    // owned by a shared_ptr.
    DownloadBatch(MasterViewController& screen, std::shared_ptr<DropboxClient> client)
        : screen_(std::static_pointer_cast<MasterViewController>(screen.shared_from_this())),
          folder_(screen.folder()),
          client_(std::move(client)) {}

    // Unusable names are refused before any request and show in the final message. The batch must
    // be owned by a shared_ptr, as shared_from_this is used.
    void start(const std::set<CloudItemPtr>& selection) {
        for (const auto& item : selection) {
            if (!item) continue;
            if (!isSafeComponent(item->name)) {
                refuse(item->name);
                continue;
            }
            // A top-level record's relative path is just the item's name, so it lands directly in
            // the screen's folder.
            pending_.push_back({item->path, item->isDirectory(), item->name, item->path});
        }
        box_ = ProgressHUD::instance();
        box_->progressBar().setProgress(0);
        std::weak_ptr<DownloadBatch> weak = weak_from_this();
        // The cancel handler holds a weak pointer, so it does nothing once the batch has ended.
        box_->showWithMessage("Downloading...", shared_from_this(), [weak] {
            if (auto b = weak.lock()) b->cancel();
        });
        // With nothing queued, for an empty selection or one where every name was refused,
        // checkNext() shows the result at once and no request is sent.
        if (checkNext()) next();
    }

private:
    void refuse(const std::string& name) {
        logf("Not downloading '%s': the name can't be used in the library", name.c_str());
        failed_.push_back(name);
    }
    // Its name is fine, so the box says why.
    void refuseNested(const std::string& name) {
        logf("Not downloading '%s': the folder is nested too deeply", name.c_str());
        failed_.push_back(name + " (the folder is nested too deeply)");
    }

    // Called only after checkNext() returned true, so the queue is not empty; the record is copied
    // out before pop_front destroys it.
    void next() {
        Record record = pending_.front();
        pending_.pop_front();
        auto self = shared_from_this();
        if (record.folder) {
            // A folder whose key is already in visited_ is not listed again; the batch moves
            // straight on to the next record.
            if (!visited_.insert(record.key).second) {
                logf("Not listing %s again", record.path.c_str());
                if (checkNext()) next();
                return;
            }
            box_->label().setText("Scanning " + lastPathComponent(record.relative));
            box_->progressBar().setProgress(0);
            // One guard serves every page of this folder's listing; listed() passes it on to
            // listFolderContinue.
            client_->listFolder(
                record.path,
                [self, record, guard = std::make_shared<CloudListingGuard>()](CloudResult<CloudListPage> r) {
                    self->listed(record, guard, std::move(r));
                },
                waiting());
            return;
        }
        box_->label().setText(lastPathComponent(record.relative));
        box_->progressBar().setProgress(0);
        // Outside the listed library, on the same file system, so the last step is a rename.
        const fs::path tmp = sandbox::tmpDir();
        (void)files::createDirectory(tmp, true);  // a failure shows in the next step
        // A temporary that cannot be made fails only this file; the rest of the queue goes on.
        auto temp = files::makeTempFile(tmp, kDownloadTempPrefix);
        if (!temp) {
            logf("%s", temp.error().message.c_str());
            failed_.push_back(record.relative + ": " + temp.error().message);
            if (checkNext()) next();
            return;
        }
        // Progress updates stop once Cancel was pressed; only the completion handler keeps the
        // batch alive.
        std::weak_ptr<DownloadBatch> weak = self;
        // task_ is what cancel() stops; a listing is not stored there, and its answer is dropped
        // by the flag in listed().
        task_ = client_->download(
            record.path, *temp,
            [weak](std::int64_t done, std::int64_t total) {
                auto b = weak.lock();
                if (b && !b->cancelled_ && total > 0) b->box_->progressBar().setProgress(double(done) / double(total));
            },
            [self, record, temp = *temp](CloudResult<std::string> r) { self->downloaded(record, temp, std::move(r)); },
            waiting());
    }

    // Wait notices reach the box only while the batch exists and was not cancelled.
    DropboxClient::Waiting waiting() {
        return [weak = weak_from_this()](double seconds) {
            auto b = weak.lock();
            if (b && !b->cancelled_) b->notice_(*b->box_, seconds);
        };
    }

    // Handles each page of one folder's listing. Entries go to the back of the queue, so the walk
    // is breadth-first: "Music" holding "a.wav" and "Live" queues "Music/a.wav" and "Music/Live",
    // and Live's contents come after anything queued before them.
    void listed(const Record& folder, const std::shared_ptr<CloudListingGuard>& guard, CloudResult<CloudListPage> result) {
        if (cancelled_) return;
        // The guard may turn a good page into the error it returns.
        if (result.ok())
            if (auto refused = guard->accept(result.value())) result = *refused;
        // A failed page records the folder as failed and the batch goes on; entries queued from
        // its earlier pages stay queued.
        if (!result.ok()) {
            logf("Dropbox error: %s", result.error().message.c_str());
            failed_.push_back(folder.relative);
            // In a window of its own: the browser may still be closing over the screen.
            Utils::showAlert("Dropbox error", result.error().message);
            if (checkNext()) next();
            return;
        }
        for (const auto& entry : result.value().entries) {
            if (entry.kind == CloudEntry::Kind::Deleted) continue;
            const std::string relative = folder.relative + "/" + entry.name;
            if (!isSafeComponent(entry.name)) {
                refuse(relative);
                continue;
            }
            if (depthOf(relative) >= kMaxDepth) {
                refuseNested(relative);
                continue;
            }
            pending_.push_back({entry.pathDisplay, entry.kind == CloudEntry::Kind::Folder, relative, entry.pathLower});
        }
        // The next page is asked for without calling checkNext(), so the folder's pages follow one
        // another and still only one request is out at a time.
        if (result.value().hasMore) {
            logLine("*** listFolderContinue...");
            auto self = shared_from_this();
            client_->listFolderContinue(
                result.value().cursor,
                [self, folder, guard](CloudResult<CloudListPage> r) { self->listed(folder, guard, std::move(r)); }, waiting());
            return;
        }
        if (checkNext()) next();
    }

    // After Cancel the temporary is removed and nothing else happens. Otherwise a good answer is
    // placed; a failed answer or placement removes the temporary and records "relative: message".
    void downloaded(const Record& record, const fs::path& temp, CloudResult<std::string> result) {
        task_.reset();
        if (cancelled_) {
            (void)files::removeItem(temp);  // the batch is gone; nothing half-done stays
            return;
        }
        std::string failure;
        if (result.ok()) {
            auto placed = place(temp, record);
            if (!placed) {
                logf("%s", placed.error().message.c_str());
                failure = placed.error().message;
            } else {
                (void)files::giveNewFileMode(*placed);  // a failure only leaves it private
                logf("Downloaded %s", placed->c_str());
            }
        } else {
            logf("%s\n%s", result.error().summary.c_str(), result.error().message.c_str());
            failure = result.error().message;
        }
        if (!failure.empty()) {
            (void)files::removeItem(temp);
            failed_.push_back(record.relative + ": " + failure);
        }
        if (checkNext()) next();
    }

    // Moves a checked download to its place. Its folders are made only now, so a folder
    // of the import appears with its first file; the ones made here go again when the
    // file cannot be placed. Folders that were there before are never touched.
    Result<fs::path> place(const fs::path& temp, const Record& record) {
        std::vector<fs::path> made;
        fs::path dir = folder_;
        // For "Music/Live/a.wav" this checks folder_/Music, then folder_/Music/Live, making each
        // missing one and noting it in made.
        for (const auto& part : fs::path(record.relative).parent_path()) {
            dir /= part;
            if (files::isDirectory(dir)) continue;
            // On a failed mkdir the folders made so far are removed again and the error is
            // returned.
            if (auto s = files::createDirectory(dir, false); !s) {
                removeEmptyFolders(made);
                return s.error();
            }
            made.push_back(dir);
        }
        // The free name is taken now, so a file that arrived meanwhile is never replaced.
        auto placed = placeUnderFreeName(temp, fs::path(folder_) / record.relative, FreeNameForm::SeparateExtension);
        if (!placed) removeEmptyFolders(made);
        return placed;
    }

    // ::rmdir removes only empty folders, so one that has gained a file stays; its result is
    // ignored.
    static void removeEmptyFolders(const std::vector<fs::path>& made) {
        // Deepest first; a folder that holds anything by now stays.
        for (auto it = made.rbegin(); it != made.rend(); ++it) (void)::rmdir(it->c_str());
    }

    // Returns true while records wait. Otherwise it writes the final message: "Done" when nothing
    // failed, the single name when one failed, and for 3 failures the heading "Could not download
    // 3 items:" with the listed names. Every answer handler calls it, so the last one shows the
    // result.
    bool checkNext() {
        if (!pending_.empty()) return true;
        if (failed_.empty())
            box_->makeAutoDismissMessage("Done");
        else if (failed_.size() == 1)
            box_->makeDismissMessage("Sorry\nCould not download:\n" + failed_.front());
        else  // several: how many first
            box_->makeDismissMessage(
                Utils::listedNames("Sorry\nCould not download " + std::to_string(failed_.size()) + " items:\n", failed_));
        return false;
    }

    // The flag comes first so answers already on their way are dropped; clearing the queue stops
    // any further request.
    void cancel() {
        cancelled_ = true;
        if (task_) task_->cancel();
        task_.reset();
        pending_.clear();
        box_->dismissNow();
        if (auto s = screen_.lock()) popBackTo(*s);
    }

    std::weak_ptr<MasterViewController> screen_;
    std::string folder_;
    std::shared_ptr<DropboxClient> client_;
    std::deque<Record> pending_;
    std::vector<std::string> failed_;
    std::shared_ptr<HttpTask> task_;
    std::shared_ptr<ProgressHUD> box_;
    std::set<std::string> visited_;
    WaitNotice notice_;
    bool cancelled_ = false;
};

// One upload batch: every file goes to the client in a single request, and its one answer ends the
// batch.
class UploadBatch : public std::enable_shared_from_this<UploadBatch> {
public:
    UploadBatch(MasterViewController& screen, std::shared_ptr<DropboxClient> client)
        : screen_(std::static_pointer_cast<MasterViewController>(screen.shared_from_this())), client_(std::move(client)) {}

    // folder_ is normalised so finished() can name failures relative to it. Files outside the
    // folder are only logged and left out; the request is sent even when no upload remains.
    void start(const std::vector<std::string>& files, const std::string& folder, const std::string& destination) {
        folder_ = fs::path(folder).lexically_normal();
        std::vector<CloudUpload> uploads;
        for (const auto& f : files) {
            if (auto dest = uploadDestination(f, folder, destination))
                uploads.push_back({f, *dest});
            else
                logf("Not uploading %s: it is not inside %s", f.c_str(), folder.c_str());
        }
        box_ = ProgressHUD::instance();
        box_->progressBar().setProgress(0);
        std::weak_ptr<UploadBatch> weak = weak_from_this();
        box_->showWithMessage("Uploading...", shared_from_this(), [weak] {
            if (auto b = weak.lock()) b->cancel();
        });
        auto self = shared_from_this();
        // task_ is kept so cancel() can stop the request.
        task_ = client_->uploadBatch(
            std::move(uploads),
            [weak](std::int64_t done, std::int64_t total) {
                auto b = weak.lock();
                if (b && !b->cancelled_ && total > 0) b->box_->progressBar().setProgress(double(done) / double(total));
            },
            [self](CloudBatchUploadResult r) { self->finished(std::move(r)); },
            [weak](double seconds) {
                auto b = weak.lock();
                if (b && !b->cancelled_) b->notice_(*b->box_, seconds);
            });
    }

private:
    // Failures are named by their path below the items' folder: "/lib/./Songs/a.wav" with folder
    // "/lib" becomes "Songs/a.wav". The alert also appears when the batch as a whole succeeds, and
    // the box still says "Done"; a batch error instead leaves a message to dismiss.
    void finished(CloudBatchUploadResult result) {
        task_.reset();
        if (cancelled_) return;
        std::vector<std::string> failed;
        for (const auto& f : result.files) {
            if (f.storedPath) {
                logf("File successfully uploaded from %s on local machine to %s in Dropbox.", f.local.c_str(),
                     f.storedPath->c_str());
            } else {
                logf("File failed to upload: %s\n%s\n%s", f.local.c_str(), f.error.message.c_str(), f.error.summary.c_str());
                // Named with its folders: the same name may fail in many of them.
                failed.push_back(fs::path(f.local).lexically_normal().lexically_relative(folder_).string());
            }
        }
        // In a window of its own: the picker may still be closing over the screen.
        if (!failed.empty())
            Utils::showAlert("Dropbox Upload",
                             Utils::listedNames(Utils::countedHeading(failed.size(), "The following files failed to upload:\n\n",
                                                                      "The following ", " files failed to upload:\n\n"),
                                                failed));
        if (result.batchError) {
            logf("Dropbox batch upload failed: %s", result.batchError->message.c_str());
            box_->makeDismissMessage("Sorry\nThe upload failed: " + result.batchError->message);
            return;
        }
        box_->makeAutoDismissMessage("Done");
    }

    void cancel() {
        cancelled_ = true;
        if (task_) task_->cancel();
        task_.reset();
        box_->dismissNow();
        if (auto s = screen_.lock()) popBackTo(*s);
    }

    std::weak_ptr<MasterViewController> screen_;
    std::shared_ptr<DropboxClient> client_;
    fs::path folder_;  // the items' own folder
    std::shared_ptr<HttpTask> task_;
    std::shared_ptr<ProgressHUD> box_;
    WaitNotice notice_;
    bool cancelled_ = false;
};

}  // namespace

// A name is accepted only when cleanName gives a value equal to it; any change cleanName would
// make refuses the name.
bool isSafeComponent(const std::string& name) {
    auto clean = files::cleanName(name);
    return clean && *clean == name;
}

// Works on path text only. With folder "/lib", file "/lib/Songs/a.wav" and destination "" the
// result is "/Songs/a.wav". A file equal to the folder gives "." and none; "/lib/x.wav" under
// folder "/lib/Songs" gives "../x.wav", whose ".." also gives none.
std::optional<std::string> uploadDestination(const std::string& file, const std::string& folder,
                                             const std::string& destination) {
    const fs::path rel = fs::path(file).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
    if (rel.empty() || rel == ".") return std::nullopt;
    std::string out = destination;
    for (const auto& part : rel) {
        const std::string p = part.string();
        if (p == ".." || p == "." || p.empty()) return std::nullopt;
        out += "/" + p;
    }
    return out;
}

// Returns the authorised client when there is one. Otherwise it opens the sign-in page, whose
// result goes to signInFinished, and returns null so the caller stops; a client with no
// application key gets an alert instead.
std::shared_ptr<DropboxClient> linkedDropbox() {
    if (auto client = DropboxClient::authorizedClient()) return client;
    auto client = DropboxClient::shared();
    if (!client || client->config().appKey.empty()) {
        Utils::showAlert("Could not link Dropbox", "This build has no Dropbox application key.");
        return nullptr;
    }
    Application::shared().openURL(client->startAuthorization(signInFinished));
    return nullptr;
}

void signInFinished(std::optional<CloudError> error) {
    if (!error) {
        Utils::showAlert("Dropbox", "You are now linked to dropbox and can go ahead with importing and exporting items!");
    } else if (error->isCancelled()) {
        logLine("Authorization flow was manually canceled by user!");
    } else {
        Utils::showAlert("Could not link Dropbox", error->message);
    }
}

// Without an authorised client nothing starts and nothing is shown.
void startDownload(MasterViewController& screen, const std::set<CloudItemPtr>& selection) {
    auto client = DropboxClient::authorizedClient();
    if (!client) return;
    std::make_shared<DownloadBatch>(screen, client)->start(selection);
}

void startUpload(MasterViewController& screen, const std::vector<std::string>& files, const std::string& destination) {
    auto client = DropboxClient::authorizedClient();
    if (!client) return;
    std::make_shared<UploadBatch>(screen, client)->start(files, screen.folder(), destination);
}

// The browser starts at the root. Its done block does nothing once the screen is gone, starts a
// download only when a selection comes, and closes the browser in every case. The Cancel button
// closes it without the done block. Returns null when no client is linked yet.
std::shared_ptr<DropboxViewController> importDropbox(MasterViewController& screen) {
    if (!linkedDropbox()) return nullptr;
    std::weak_ptr<MasterViewController> weak = std::static_pointer_cast<MasterViewController>(screen.shared_from_this());
    auto browser = std::make_shared<DropboxViewController>();
    browser->setFolder("");
    browser->setTitle("Dropbox");
    browser->setDoneBlock([weak](std::optional<std::set<CloudItemPtr>> selection, std::optional<std::string>) {
        auto s = weak.lock();
        if (!s) return;
        // Nothing the download brings is opened.
        Utils::rememberNewFile(std::nullopt);
        if (selection) startDownload(*s, *selection);
        s->dismiss(true);
    });
    browser->navigationItem().setLeftBarButtonItem(std::make_shared<BarButtonItem>(
        BarButtonItem::SystemItem::Cancel, [weak](BarButtonItem&) {
            if (auto s = weak.lock()) s->dismiss(true);
        }));
    browser->navigationItem().hidesBackButton = true;
    // Asked now; the text is stored and shown once the browser's view loads.
    browser->updateAccountInfo();
    auto nav = Utils::makeNavCtrl2WithRoot(browser);
    nav->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    screen.present(nav, true);
    return browser;
}

// The file list is copied into the done block. A destination starts the upload and ends the
// screen's edit mode; none only closes the picker. Either way the screen's selection is restored
// after the dismissal.
std::shared_ptr<DBFolderViewController> dropboxUpload(MasterViewController& screen, std::vector<std::string> files) {
    if (!linkedDropbox()) return nullptr;
    std::weak_ptr<MasterViewController> weak = std::static_pointer_cast<MasterViewController>(screen.shared_from_this());
    auto picker = std::make_shared<DBFolderViewController>();
    picker->setFolder("");
    picker->setTitle("Dropbox");
    picker->setSources({files.begin(), files.end()});
    picker->updateAccountInfo();
    picker->setDoneBlock([weak, files](std::optional<std::string> destination) {
        auto s = weak.lock();
        if (!s) return;
        if (destination) {
            startUpload(*s, files, *destination);
            if (s->isEditing()) s->setEditing(false, true);
        }
        s->dismiss(true, [weak] {
            if (auto s2 = weak.lock()) s2->restoreSelection();
        });
    });
    auto nav = Utils::makeNavCtrl2WithRoot(picker);
    nav->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    screen.present(nav, true);
    return picker;
}

}  // namespace DropboxTransfers
