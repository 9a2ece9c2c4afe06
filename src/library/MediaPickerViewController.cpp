/*
 * Lists the audio files found under one folder and reports the row the user taps. Each reload
 * scans the folder on a background queue and posts the result back to the main run loop. A
 * generation counter discards scans that a newer reload has overtaken, and a weak pointer lets a
 * closed picker ignore late results. The footer label shows the scan state: searching, nothing
 * found, or blank once songs are listed. Selecting a row passes that one song to the pick block,
 * and Cancel calls the cancel block.
 */
#include "library/MediaPickerViewController.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "platform/audio/AudioTags.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"
#include "shared/FileKinds.h"

namespace fs = std::filesystem;

std::vector<MusicImport::Song> scanMusicFolder(const fs::path& folder) {
    std::vector<MusicImport::Song> songs;
    std::error_code ec;
    // If the folder cannot be opened, ec is set here, the loop never runs and the result is empty.
    // An error later in the walk ends the loop and keeps what was found so far.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // Any name that starts with "." is skipped. For a directory, disabling pending recursion
        // also keeps the walk out of its contents.
        if (p.filename().string().starts_with(".")) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // A separate error code means a failed type check only skips this entry instead of ending
        // the whole scan.
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || !Utils::fileIsAudio(p.string())) continue;
        auto tags = sb::readAudioTags(p);
        // Files whose tags cannot be read are left out, not listed with blank fields.
        if (!tags) continue;
        // An empty title falls back to the stem, so "/Music/a/Intro.mp3" is titled "Intro".
        songs.push_back({p, tags->artist, tags->title.empty() ? p.stem().string() : tags->title});
    }
    // The comparison is byte by byte, so case matters: "Zed" sorts before "abba". The path breaks
    // ties between songs with the same artist and title.
    std::sort(songs.begin(), songs.end(), [](const auto& a, const auto& b) {
        return std::tie(a.artist, a.title, a.path) < std::tie(b.artist, b.title, b.path);
    });
    return songs;
}

MediaPickerViewController::MediaPickerViewController(fs::path folder) : folder_(std::move(folder)) {
    setTitle("Music Library");
}

void MediaPickerViewController::viewDidLoad() {
    sb::TableViewController::viewDidLoad();
    auto cancel = std::make_shared<sb::BarButtonItem>(sb::BarButtonItem::SystemItem::Cancel);
    cancel->setAction([this](sb::BarButtonItem&) {
        if (cancelBlock_) cancelBlock_();
    });
    navigationItem().setLeftBarButtonItem(cancel);
    auto& table = tableView();
    table.setBackgroundColor(sb::Color::whiteLevel(0.25));
    table.setRowHeight(50);
    footer_ = std::make_shared<sb::Label>(sb::Rect(0, 0, table.bounds().width(), 60));
    footer_->setTextColor(sb::Color::whiteLevel(0.8));
    footer_->setFont(sb::Font::named("Play", 14));
    footer_->setTextAlignment(sb::TextAlignment::Center);
    footer_->setNumberOfLines(0);
    footer_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    table.setTableFooterView(footer_);
}

void MediaPickerViewController::viewWillAppear(bool animated) {
    sb::TableViewController::viewWillAppear(animated);
    reload();
}

void MediaPickerViewController::reload() {
    loaded_ = false;
    // Two quick reloads take generations 1 and 2. If scan 1 finishes after scan 2 has started,
    // showSongs drops it.
    const unsigned generation = ++generation_;
    // The message appears only while nothing is listed, so a rescan keeps the old rows on screen.
    if (footer_ && songs_.empty()) footer_->setText("Looking for songs...");
    // shared_from_this requires this controller to be owned by a shared_ptr; otherwise it throws
    // std::bad_weak_ptr.
    std::weak_ptr<MediaPickerViewController> weak =
        std::static_pointer_cast<MediaPickerViewController>(shared_from_this());
    // The background work captures a copy of the folder path and never touches the controller
    // directly.
    sb::DispatchQueue::global(sb::DispatchQueue::Priority::Background).async([weak, folder = folder_, generation] {
        auto songs = scanMusicFolder(folder);
        sb::RunLoop::main().post([weak, songs = std::move(songs), generation]() mutable {
            if (auto self = weak.lock()) self->showSongs(std::move(songs), generation);
        });
    });
}

void MediaPickerViewController::showSongs(std::vector<MusicImport::Song> songs, unsigned generation) {
    if (generation != generation_) return;  // a newer reading is under way
    songs_ = std::move(songs);
    loaded_ = true;
    // The footer is blank once songs are found, and names the folder when none are.
    if (footer_) footer_->setText(songs_.empty() ? "No songs in " + folder_.string() : "");
    tableView().reloadData();
}

int MediaPickerViewController::numberOfRowsInSection(sb::TableView&, int) { return int(songs_.size()); }

std::shared_ptr<sb::TableViewCell> MediaPickerViewController::cellForRow(sb::TableView& table, sb::IndexPath ip) {
    auto cell = table.dequeueReusableCell("song");
    if (!cell) {
        cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Subtitle, "song");
        cell->setBackgroundColor(sb::Color::whiteLevel(0.25));
        cell->textLabel().setTextColor(sb::Color::white());
        cell->textLabel().setFont(sb::Font::named("Play", 16));
        if (auto* detail = cell->detailTextLabel()) {
            detail->setTextColor(sb::Color::whiteLevel(0.6));
            detail->setFont(sb::Font::named("Play", 12));
        }
    }
    // at() throws if the table asks for a row past the current list.
    const auto& song = songs_.at(std::size_t(ip.row));
    cell->textLabel().setText(song.title);
    if (auto* detail = cell->detailTextLabel()) detail->setText(song.artist);
    return cell;
}

void MediaPickerViewController::didSelectRow(sb::TableView& table, sb::IndexPath ip) {
    table.deselectRow(ip, true);
    // Rows outside the list are ignored after deselecting, so a stale tap picks nothing.
    if (ip.row < 0 || std::size_t(ip.row) >= songs_.size()) return;
    // The pick block always gets a vector holding exactly one song.
    if (pickBlock_) pickBlock_({songs_[std::size_t(ip.row)]});
}
