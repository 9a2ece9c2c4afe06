// Text notes: the editor over the waveform's place, saved back into the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "controls/Dialogs.h"
#include "document/DetailViewController.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Label.h"

namespace fs = std::filesystem;

std::optional<std::string> DetailViewController::readWholeFile(const std::string& path) {
    // A note may arrive from anywhere: a FIFO under its name is refused, never waited on.
    auto text = sb::files::readRegularFile(path, std::numeric_limits<std::uint64_t>::max());
    if (!text) return std::nullopt;
    return std::move(*text);
}

sb::Status DetailViewController::writeFileAtomically(const fs::path& path, const std::string& bytes) {
    // A link keeps being a link: its target gets the new contents.
    fs::path target = path;
    if (auto attrs = sb::files::itemAttributes(path, sb::files::Links::noFollow); attrs && attrs->isSymlink) {
        auto resolved = sb::files::canonicalPath(path);
        if (!resolved) return resolved.error();
        target = *resolved;
    }
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;

    auto temp = sb::files::makeTempFile(target.parent_path(), "." + target.filename().string() + ".", ".saving");
    if (!temp) return temp.error();
    auto fail = [&](const char* what) {
        const int err = errno;
        ::unlink(temp->c_str());
        return sb::makeError(std::string(what) + ": " + std::strerror(err), err);
    };
    int fd = ::open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail("Could not open the temporary file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return fail("Could not write the note");
        }
        done += static_cast<std::size_t>(n);
    }
    // The temporary file is private (0600); the note keeps the permissions it had.
    if (::fchmod(fd, existed ? (st.st_mode & 07777) : 0644) != 0 || ::fsync(fd) != 0) {
        ::close(fd);
        return fail("Could not write the note");
    }
    if (::close(fd) != 0) return fail("Could not write the note");
    if (::rename(temp->c_str(), target.c_str()) != 0) return fail("Could not replace the note");
    return {};
}

void DetailViewController::showText() {
    constexpr double kNoticeHeight = 30;
    auto bytes = readWholeFile(*detailItem_);
    // The editor writes UTF-8 only: a note in any other encoding, or one that cannot be
    // read, is shown for reading (bad bytes as U+FFFD) and never written back.
    const bool wasReadOnly = std::exchange(noteReadOnly_, !bytes || !sb::isValidUtf8(*bytes));
    if (wasReadOnly != noteReadOnly_) {
        // The text starts below the notice.
        sb::EdgeInsets inset = textEditor_->textContainerInset();
        inset.top += noteReadOnly_ ? kNoticeHeight : -kNoticeHeight;
        textEditor_->setTextContainerInset(inset);
    }
    textEditor_->setText(!bytes ? std::string() : noteReadOnly_ ? sb::repairUtf8(*bytes) : *bytes);
    textEditor_->setEditable(!noteReadOnly_);
    textEditorShouldSave_ = false;
    textEditor_->setHidden(false);
    if (noteReadOnly_) {
        if (!readOnlyNotice_) {
            readOnlyNotice_ = std::make_shared<sb::Label>(sb::Rect(0, 0, textEditor_->bounds().width(), kNoticeHeight));
            readOnlyNotice_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
            readOnlyNotice_->setBackgroundColor(sb::Color::rgba(0.5, 0.25, 0, 0.9));
            readOnlyNotice_->setTextColor(sb::Color::white());
            readOnlyNotice_->setFont(sb::Font::named("Play", 15));
            readOnlyNotice_->setTextAlignment(sb::TextAlignment::Center);
            textEditor_->addSubview(readOnlyNotice_);
        }
        readOnlyNotice_->setText(bytes ? kNotUtf8NoteText : kUnreadableNoteText);
        readOnlyNotice_->setHidden(false);
        return;
    }
    if (readOnlyNotice_) readOnlyNotice_->setHidden(true);
    if (!textEditor_->isFirstResponder()) {
        tapTextToEditLabel_->setAlpha(1);
        tapTextToEditLabel_->removeAllAnimations();
        sb::View::animate(0.25, 1.0, sb::AnimationOptionCurveEaseOut, [l = tapTextToEditLabel_] { l->setAlpha(0); });
    }
}

void DetailViewController::maybeSaveText() {
    const bool changed = std::exchange(textEditorShouldSave_, false);
    if (!changed || !textEditorVisible() || !detailItem_ || noteReadOnly_) return;
    const std::string& path = *detailItem_;
    // A note that was trashed or deleted meanwhile is not brought back by its editor.
    if (!sb::files::fileExists(path)) {
        sb::logf("Not saving text: %s is gone", path.c_str());
        return;
    }
    if (auto saved = writeFileAtomically(path, textEditor_->text()); !saved) {
        sb::logf("Could not save text to %s: %s", path.c_str(), saved.error().message.c_str());
        Utils::showAlert("Save text", "Sorry\nThe note '" + sb::lastPathComponent(path) +
                                          "' could not be saved: " + saved.error().message);
        return;
    }
    // The pane's own write is not a new file at the path: no rebuild for it.
    if (shownStamp_ && shownStamp_->path == path) shownStamp_ = stampOf(path);
    sb::logLine("Saved text");
}

void DetailViewController::textViewDidChange(sb::TextView&) { textEditorShouldSave_ = true; }

void DetailViewController::textViewDidBeginEditing(sb::TextView&) {
    if (toolsItem_) toolsItem_->setEnabled(true);
}

void DetailViewController::textViewDidEndEditing(sb::TextView&) {
    if (toolsItem_) toolsItem_->setEnabled(false);
}
