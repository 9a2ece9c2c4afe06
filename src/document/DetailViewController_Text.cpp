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
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Label.h"
#include "shared/LibraryPaths.h"

namespace fs = std::filesystem;

std::optional<DetailViewController::NoteBytes> DetailViewController::readNote(const std::string& path) {
    // A note may arrive from anywhere: a FIFO under its name is refused, never waited on.
    auto fd = sb::files::openRegularFile(path, std::numeric_limits<std::uint64_t>::max());
    if (!fd) return std::nullopt;
    NoteBytes note;
    // One byte more than shown tells whether there is more.
    note.bytes.resize(kNoteLimit + 1);
    std::size_t n = 0;
    while (n < note.bytes.size()) {
        const ssize_t got = ::read(*fd, note.bytes.data() + n, note.bytes.size() - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(*fd);
            return std::nullopt;
        }
        if (got == 0) break;
        n += std::size_t(got);
    }
    ::close(*fd);
    if (n > kNoteLimit) {
        note.cut = true;
        n = kNoteLimit;
        while (n > 0 && (static_cast<unsigned char>(note.bytes[n]) & 0xC0) == 0x80) --n;
    }
    note.bytes.resize(n);
    return note;
}

namespace {

// Where an item in the trash is, as the library shows it: "Trash/<date>/<name>".
std::string inLibrary(const fs::path& path) {
    const fs::path shown = path.lexically_relative(Utils::documentsURL());
    return "'" + (shown.empty() ? path : shown).string() + "'";
}

}  // namespace

sb::Result<fs::path> DetailViewController::keepTextInTrash(const std::string& name, const std::string& text) {
    auto temp = sb::files::HeldTempFile::create(sb::sandbox::tmpDir(), "note-");
    if (!temp) return temp.error();
    if (const int err = sb::files::writeAll(temp->fd(), text.data(), text.size()))
        return sb::makeError(std::string("Could not write the note: ") + std::strerror(err), err);
    (void)sb::files::giveNewFileMode(temp->fd());  // a failure only leaves it private
    if (::fsync(temp->fd()) != 0)
        return sb::makeError(std::string("Could not write the note: ") + std::strerror(errno), errno);
    auto kept = Utils::setAsideInTrash(temp->path(), Utils::datedTrashFolder(), name);
    if (kept) temp->release();
    return kept;
}

sb::Result<std::optional<fs::path>> DetailViewController::writeFileAtomically(
    const fs::path& path, const std::string& bytes, const std::optional<sb::files::FileStamp>& loaded) {
    // A link keeps being a link: its target gets the new contents.
    fs::path target = path;
    if (auto attrs = sb::files::itemAttributes(path, sb::files::Links::noFollow); attrs && attrs->isSymlink) {
        auto resolved = sb::files::canonicalPath(path);
        if (!resolved) return resolved.error();
        target = *resolved;
    }
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0;

    // Named after the note, within one name's bytes however long the note's name is.
    constexpr const char* kSuffix = ".saving";
    auto temp = sb::files::makeTempFile(target.parent_path(), sb::files::tempPrefixFor(target.filename().string(), kSuffix),
                                        kSuffix);
    if (!temp) return temp.error();
    auto fail = [&](const char* what) {
        const int err = errno;
        ::unlink(temp->c_str());
        return sb::makeError(std::string(what) + ": " + std::strerror(err), err);
    };
    int fd = ::open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail("Could not open the temporary file");
    if (const int err = sb::files::writeAll(fd, bytes.data(), bytes.size())) {
        ::close(fd);
        errno = err;
        return fail("Could not write the note");
    }
    // The temporary file is private (0600); the note keeps the permissions it had, a new
    // one gets those of any new file.
    const bool moded = existed ? ::fchmod(fd, st.st_mode & 07777) == 0 : sb::files::giveNewFileMode(fd).ok();
    if (!moded || ::fsync(fd) != 0) {
        ::close(fd);
        return fail("Could not write the note");
    }
    if (::close(fd) != 0) return fail("Could not write the note");

    // Another version than the one loaded stands there now: it is kept, and the text
    // takes its place without replacing whatever may arrive meanwhile.
    const auto now = sb::files::fileStamp(target);
    if (loaded && now && *now != *loaded) {
        auto aside = Utils::setAsideInTrash(target, Utils::datedTrashFolder(), target.filename());
        if (!aside) {
            ::unlink(temp->c_str());
            return sb::makeError("Could not move the changed note to the Trash: " + aside.error().message,
                                 aside.error().code);
        }
        sb::logf("Changed on disk, kept in the Trash: %s", aside->c_str());
        if (auto placed = sb::files::moveItemNoReplace(*temp, target); !placed) {
            ::unlink(temp->c_str());
            return placed.error();
        }
        return std::optional(*aside);
    }
    if (::rename(temp->c_str(), target.c_str()) != 0) return fail("Could not replace the note");
    return std::optional<fs::path>();
}

void DetailViewController::showText() {
    constexpr double kNoticeHeight = 30;
    const auto note = readNote(*detailItem_);
    const std::string* bytes = note ? &note->bytes : nullptr;
    // The editor writes UTF-8 only: a note in any other encoding, one that cannot be
    // read, or one too long to show whole is shown for reading (bad bytes as U+FFFD)
    // and never written back.
    const bool wasReadOnly =
        std::exchange(noteReadOnly_, !bytes || note->cut || !sb::isValidUtf8(*bytes));
    if (wasReadOnly != noteReadOnly_) {
        // The text starts below the notice.
        sb::EdgeInsets inset = textEditor_->textContainerInset();
        inset.top += noteReadOnly_ ? kNoticeHeight : -kNoticeHeight;
        textEditor_->setTextContainerInset(inset);
    }
    textEditor_->setText(!bytes ? std::string() : sb::isValidUtf8(*bytes) ? *bytes : sb::repairUtf8(*bytes));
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
        readOnlyNotice_->setText(!bytes ? kUnreadableNoteText : note->cut ? kCutNoteText : kNotUtf8NoteText);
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
    const std::string name = sb::lastPathComponent(path);
    // A note that was trashed or deleted meanwhile is not brought back into the library
    // by its editor, but what was typed is kept in the Trash.
    if (!sb::files::fileExists(path)) {
        auto kept = keepTextInTrash(name, textEditor_->text());
        if (!kept) {
            sb::logf("Could not keep the text of %s: %s", path.c_str(), kept.error().message.c_str());
            Utils::showAlert("Save text", "Sorry\nThe note '" + name +
                                              "' is gone and its text could not be kept in the Trash: " +
                                              kept.error().message);
            return;
        }
        sb::logf("Note gone, text kept in the Trash: %s", kept->c_str());
        Utils::showAlert("Save text", "The note '" + name +
                                          "' is gone from the library. What you typed is in the Trash as " +
                                          inLibrary(*kept) + ".");
        return;
    }
    // What another program wrote since the note was loaded or last saved is not lost.
    const auto loaded = shownStamp_ ? std::optional(shownStamp_->stamp) : std::nullopt;
    auto saved = writeFileAtomically(path, textEditor_->text(), loaded);
    if (!saved) {
        sb::logf("Could not save text to %s: %s", path.c_str(), saved.error().message.c_str());
        Utils::showAlert("Save text", "Sorry\nThe note '" + name + "' could not be saved: " + saved.error().message);
        return;
    }
    // The pane's own write is not a new file at the path: no rebuild for it.
    if (shownStamp_ && shownStamp_->path == path) shownStamp_ = stampOf(path);
    sb::logLine("Saved text");
    if (*saved)
        Utils::showAlert("Save text", "The note '" + name +
                                          "' was changed elsewhere. What you typed is saved in it; the other version "
                                          "is in the Trash as " +
                                          inLibrary(**saved) + ".");
}

void DetailViewController::textViewDidChange(sb::TextView&) { textEditorShouldSave_ = true; }

void DetailViewController::textViewDidBeginEditing(sb::TextView&) {
    if (toolsItem_) toolsItem_->setEnabled(true);
}

void DetailViewController::textViewDidEndEditing(sb::TextView&) {
    if (toolsItem_) toolsItem_->setEnabled(false);
}
