#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "library/MusicImport.h"
#include "platform/ui/TableViewController.h"

namespace sb {
class Label;
}

// Every audio file under the folder whose tags FFmpeg reads, hidden entries skipped and
// folder links not followed; sorted by artist, then title, then path. A file without a
// title tag is titled by its name without extension.
std::vector<MusicImport::Song> scanMusicFolder(const std::filesystem::path& folder);

// The music library picker: the songs of the user's music folder, one row each (title,
// artist under it), read again each time it appears. Tapping a row picks that song;
// "Cancel" picks none. The picker never dismisses itself.
class MediaPickerViewController : public sb::TableViewController {
public:
    using PickBlock = std::function<void(const std::vector<MusicImport::Song>&)>;

    explicit MediaPickerViewController(std::filesystem::path folder);
    std::string className() const override { return "MediaPickerViewController"; }

    const std::filesystem::path& folder() const { return folder_; }
    void setPickBlock(PickBlock block) { pickBlock_ = std::move(block); }
    void setCancelBlock(std::function<void()> block) { cancelBlock_ = std::move(block); }

    // The songs listed now; whether the last reading of the folder has ended.
    const std::vector<MusicImport::Song>& songs() const { return songs_; }
    bool isLoaded() const { return loaded_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfRowsInSection(sb::TableView& table, int section) override;
    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& table, sb::IndexPath indexPath) override;
    void didSelectRow(sb::TableView& table, sb::IndexPath indexPath) override;

private:
    void reload();
    void showSongs(std::vector<MusicImport::Song> songs, unsigned generation);

    std::filesystem::path folder_;
    std::vector<MusicImport::Song> songs_;
    bool loaded_ = false;
    unsigned generation_ = 0;
    std::shared_ptr<sb::Label> footer_;
    PickBlock pickBlock_;
    std::function<void()> cancelBlock_;
};
