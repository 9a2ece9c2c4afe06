#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertController.h"

namespace sb {

// The desktop stand-in for the activity sheet: shown with a list of file URLs, it
// offers what a desktop user expects from sharing files: open each with its default
// application, show the folders that hold them, or copy them, then "Cancel". Present
// it like any controller; it is an action sheet, so tests and the automation socket
// see and answer it like the others. Opening goes through Application::openURL (no
// shell ever); copying puts the files on the desktop's clipboard (SystemClipboard).
class ActivityViewController : public AlertController {
public:
    static constexpr const char* kActivityOpen = "Open";
    static constexpr const char* kActivityShowInFolder = "Show in Folder";
    static constexpr const char* kActivityCopy = "Copy";

    // activityType is the chosen activity's title, empty for "Cancel".
    using CompletionHandler = std::function<void(const std::string& activityType, bool completed)>;

    explicit ActivityViewController(std::vector<std::string> activityItems);
    static std::shared_ptr<ActivityViewController> create(std::vector<std::string> activityItems) {
        return std::make_shared<ActivityViewController>(std::move(activityItems));
    }
    std::string className() const override { return "ActivityViewController"; }

    const std::vector<std::string>& activityItems() const { return items_; }
    // Called once, after the sheet has closed and the activity has run.
    void setCompletionWithItemsHandler(CompletionHandler handler) { completion_ = std::move(handler); }

    // The paths of the items that are file URLs, in order.
    std::vector<std::string> filePaths() const;
    // Runs an activity at once; false for an unknown one or when nothing could be done.
    bool performActivity(const std::string& activityType);

    static std::string fileURL(const std::string& absolutePath);
    // The path of a "file://" URL; none for other URLs or broken escapes.
    static std::optional<std::string> pathFromFileURL(const std::string& url);

private:
    void finish(const std::string& activityType, bool completed);

    std::vector<std::string> items_;
    CompletionHandler completion_;
};

}  // namespace sb
