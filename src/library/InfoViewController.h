#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Result.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

class AudioEngine;
class ToggleButton;
namespace sb {
class MailComposer;
class WebPageOpener;
}  // namespace sb

// The About screen: name and version, the manual and the maker's other applications
// (both open in the web browser), the "do you like it" exchange that leads to the
// review page or to telling friends, a problem report by mail, the library's disk
// usage and the way to Settings.
class InfoViewController : public sb::ViewController {
public:
    // Sums the bytes below a folder, looking at the flag as it goes; none when stopped.
    using UsageCounter = std::function<std::optional<std::uint64_t>(const std::string& root,
                                                                    const std::atomic<bool>& cancel)>;
    // The size and free space of the file system the library is on.
    using SpaceReader = std::function<sb::Result<sb::files::Space>()>;

    static constexpr double kGigabyte = 1073741824.0;

    // Title "About", preferred size 420 x 500.
    InfoViewController();
    ~InfoViewController() override;
    std::string className() const override { return "InfoViewController"; }

    // Given by the opener before the view loads; defaults are the desktop's own.
    void setAudioEngine(AudioEngine* engine) { engine_ = engine; }
    void setMailComposer(std::shared_ptr<sb::MailComposer> mail) { mail_ = std::move(mail); }
    void setWebPageOpener(std::shared_ptr<sb::WebPageOpener> opener) { opener_ = std::move(opener); }
    void setUsageCounter(UsageCounter counter) { usageCounter_ = std::move(counter); }
    void setSpaceReader(SpaceReader reader) { spaceReader_ = std::move(reader); }

    void viewDidLoad() override;
    // Sums the usage when no result shows yet and no sum runs.
    void viewWillAppear(bool animated) override;
    // Stops a running sum; its result is dropped.
    void viewWillDisappear(bool animated) override;

    void helpPress();
    void morePress();
    void likePress();
    void ratePress();
    void reportPress();
    void sharePress();
    void showSettings();
    // The sharing sheet's other buttons, counted from 1: mail, Twitter, Facebook.
    void actionSheetDidDismissWithButtonIndex(int buttonIndex);
    void shareMail(const std::optional<std::string>& body, const std::optional<std::string>& to);
    void shareTweet();
    void shareFacebook();

    static std::string shareAppMsg();
    static std::string shareAppURL();
    // "0.1.0", or "0.1.0 (42)" when the build number differs from the version.
    static std::string versionText(const std::string& shortVersion, const std::string& buildNumber);
    // "Used: %.2f GB" and "Free: %.2f of %.2f GB".
    static std::string usedText(std::uint64_t used);
    static std::string freeText(std::uint64_t free, std::uint64_t total);
    // A bar's width on the track for a part of the total; 0 when the total is 0.
    static double barWidth(double trackWidth, std::uint64_t part, std::uint64_t total);
    // The whole library's bytes: files and links as themselves, never followed.
    static std::optional<std::uint64_t> libraryUsage(const std::string& root, const std::atomic<bool>& cancel);

    std::shared_ptr<sb::Label> titleLabel, didYouLikeLabel, usageLabel, freeLabel;
    std::shared_ptr<ToggleButton> likeButton, otherButton;
    std::shared_ptr<sb::View> usageTrack, usedBar, freeBar;
    // Whether the exchange has moved on to the review and sharing buttons.
    bool liked() const { return liked_; }
    // Whether a usage sum is under way.
    bool isSummingUsage() const { return cancelSize_ && !cancelSize_->load(); }

private:
    void startUsage();
    void showUsage(std::uint64_t used, std::uint64_t free, std::uint64_t total);
    std::shared_ptr<ToggleButton> makeButton(const std::string& title, const sb::Rect& frame);
    std::shared_ptr<ToggleButton> makeAnswerButton(const std::string& title, const sb::Rect& frame,
                                                   const sb::Color& offColor);
    // Opens the page in the browser; a page that cannot open says why.
    void openPage(const std::string& url, const std::vector<std::string>& extraSchemes = {});
    sb::MailComposer& mailComposer();
    sb::WebPageOpener& webPageOpener();

    AudioEngine* engine_ = nullptr;
    std::shared_ptr<sb::MailComposer> mail_;
    std::shared_ptr<sb::WebPageOpener> opener_;
    UsageCounter usageCounter_;
    SpaceReader spaceReader_;
    // Shared with the running sum, which stops once it is set.
    std::shared_ptr<std::atomic<bool>> cancelSize_;
    bool usageShown_ = false;
    bool liked_ = false;
};
