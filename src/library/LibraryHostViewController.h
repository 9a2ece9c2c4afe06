#pragma once
#include <memory>
#include <string>

#include "library/FileListModel.h"
#include "platform/ui/ViewController.h"

namespace sb {
class TableView;
}

// The library screen until the full one exists: one folder's list (name, date and
// size per row) kept by a FileListModel, built when the screen appears and followed
// while it is on screen.
class LibraryHostViewController : public sb::ViewController {
public:
    explicit LibraryHostViewController(std::string folder);
    ~LibraryHostViewController() override;
    std::string className() const override { return "LibraryHostViewController"; }

    FileListModel& model() const { return *model_; }
    const std::string& folder() const { return model_->folder(); }

    // Selects the row of the entry that holds the path (the entry itself or the
    // folder of this list that it lies in); false when none does.
    bool showFileOrFolder(const std::string& path);
    // The row's file is the selected one (no document view yet).
    bool showFile(const std::string& path);
    // The selected row; -1 when none.
    int selectedRow() const;
    // The texts of a row: name and "date • size" (a folder: its date).
    std::pair<std::string, std::string> rowTexts(int row) const;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    sb::TableView* tableView() const;

private:
    class Screen;
    std::shared_ptr<FileListModel> model_;
    std::shared_ptr<Screen> screen_;
};
