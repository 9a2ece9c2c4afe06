/*
 * Builds and drives the About screen. viewDidLoad lays out the labels, the buttons and an empty
 * usage track. Each viewWillAppear calls startUsage, which reads the file system's space, sums the
 * library's bytes on a background queue and posts the result to the main run loop, where showUsage
 * draws the bars and labels once. A shared atomic flag in cancelSize_ ties each sum to the
 * controller: the destructor and viewWillDisappear set it, and a result whose flag was set or
 * replaced is dropped. The answer buttons switch behaviour on liked_, and the mail and browser
 * helpers are made on first use unless set beforehand.
 */
#include "library/InfoViewController.h"

#include <algorithm>
#include <cstdio>

#include "controls/Dialogs.h"
#include "controls/ToggleButton.h"
#include "library/LibraryFileOps.h"
#include "library/SettingsViewController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Strings.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Resources.h"
#include "platform/services/AppRegistry.h"
#include "platform/services/MailComposer.h"
#include "platform/services/WebPageOpener.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "shared/Categories.h"
#include "shared/LibraryPaths.h"
#include "sonabinder/BuildConfig.h"

using namespace sb;

namespace {

// Seconds that each flip transition in likePress lasts.
constexpr double kFlipDuration = 0.4;
// The used colour is shared by the used bar and usageLabel, and the free colour below by freeBar
// and freeLabel, so each text matches its bar.
const Color kUsedColor = Color::rgba(0.3, 0.3, 0.7);
const Color kFreeColor = Color::rgba(0.3, 0.7, 0.3);

// The format must take doubles only. b defaults to 0 so a format with one placeholder can pass a
// alone; snprintf cuts anything past 95 characters.
std::string format2(const char* fmt, double a, double b = 0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

InfoViewController::InfoViewController() {
    setTitle("About");
    setPreferredContentSize({420, 500});
    navigationItem().setRightBarButtonItem(std::make_shared<BarButtonItem>(
        "Settings", BarButtonItem::Style::Plain, [this](BarButtonItem&) { showSettings(); }));
}

// The background sum holds the flag rather than the controller, so setting it here is what stops
// the walk and drops a result already posted.
InfoViewController::~InfoViewController() {
    if (cancelSize_) cancelSize_->store(true);
}

// ("1.2", "1.2") gives "1.2"; ("1.2", "57") gives "1.2 (57)".
std::string InfoViewController::versionText(const std::string& shortVersion, const std::string& buildNumber) {
    if (buildNumber == shortVersion) return shortVersion;
    return shortVersion + " (" + buildNumber + ")";
}

std::string InfoViewController::usedText(std::uint64_t used) {
    return format2("Used: %.2f GB", static_cast<double>(used) / kGigabyte);
}

std::string InfoViewController::freeText(std::uint64_t free, std::uint64_t total) {
    return format2("Free: %.2f of %.2f GB", static_cast<double>(free) / kGigabyte,
                   static_cast<double>(total) / kGigabyte);
}

// The width is proportional and clamped to the track. On a 380-wide track, 50 of 100 gives 190,
// and a part larger than the total gives 380. A zero total returns 0 before any division.
double InfoViewController::barWidth(double trackWidth, std::uint64_t part, std::uint64_t total) {
    if (total == 0) return 0;
    double w = trackWidth * static_cast<double>(part) / static_cast<double>(total);
    return w < trackWidth ? w : trackWidth;
}

// Adapts LibraryFileOps::folderSize to UsageCounter. A stopped walk gives none; otherwise only the
// byte count is kept and the file count is dropped.
std::optional<std::uint64_t> InfoViewController::libraryUsage(const std::string& root,
                                                              const std::atomic<bool>& cancel) {
    auto size = LibraryFileOps::folderSize(root, cancel);
    if (!size) return std::nullopt;
    return size->bytes;
}

// Shared style for the manual and more-apps buttons. The title dims when highlighted, and flexible
// side margins keep the button centred as the view widens.
std::shared_ptr<ToggleButton> InfoViewController::makeButton(const std::string& title, const Rect& frame) {
    auto b = std::make_shared<ToggleButton>(frame);
    b->setOffColor(Color::whiteLevel(0.35));
    b->setFont(Font::named("Play-Bold", 16));
    b->setTitle(title);
    b->setTitleColor(Color::whiteLevel(0.8));
    b->setTitleColor(Color::whiteLevel(0.6), ControlStateHighlighted);
    b->titleLabel().setShadow(Color::rgba(0, 0, 0, 0.2), {0, 1});
    b->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);
    return b;
}

// Like makeButton, but the caller chooses the off colour. The title is black and may take two
// lines.
std::shared_ptr<ToggleButton> InfoViewController::makeAnswerButton(const std::string& title, const Rect& frame,
                                                                   const Color& offColor) {
    auto b = std::make_shared<ToggleButton>(frame);
    b->setOffColor(offColor);
    b->setFont(Font::named("Play-Bold", 16));
    b->setTitle(title);
    b->setTitleColor(Color::black());
    b->setTitleColor(Color::whiteLevel(0.6), ControlStateHighlighted);
    b->titleLabel().setNumberOfLines(2);
    b->titleLabel().setShadow(Color::whiteLevel(1, 0.1), {0, 1});
    b->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);
    return b;
}

// Frames are computed once from the view's width at load time; later, flexible widths and margins
// stretch or centre them. usageTrack is only the grey background, and showUsage adds the coloured
// bars over it.
void InfoViewController::viewDidLoad() {
    View& v = *view();
    v.setOpaque(false);
    v.setBackgroundColor(Color::whiteLevel(0.1));
    const double w = v.bounds().size.width;
    // Each 280-wide button sits at x = mid - 140, which centres it.
    const double mid = w / 2;

    titleLabel = std::make_shared<Label>(Rect{10, 10, w - 20, 30});
    titleLabel->setText("Sonabinder " + versionText(config::kVersion, config::kBuildNumber));
    titleLabel->setFont(Font::named("Play-Bold", 20));
    titleLabel->setTextColor(Color::white());
    titleLabel->setTextAlignment(TextAlignment::Center);
    titleLabel->setBackgroundColor(Color::clear());
    titleLabel->setAutoresizingMask(AutoresizingFlexibleWidth);
    v.addSubview(titleLabel);

    auto subtitle = std::make_shared<Label>(Rect{10, 40, w - 20, 30});
    subtitle->setNumberOfLines(2);
    subtitle->setText(std::string("Audio Document Manager\n") + config::kAboutSubtitle);
    subtitle->setFont(Font::named("Play", 12));
    subtitle->setTextColor(Color::whiteLevel(0.5));
    subtitle->setTextAlignment(TextAlignment::Center);
    subtitle->setBackgroundColor(Color::clear());
    subtitle->setAutoresizingMask(AutoresizingFlexibleWidth);
    v.addSubview(subtitle);

    auto help = makeButton("Users Manual >", {mid - 140, 160, 280, 45});
    help->addAction(ControlEventTouchUpInside, [this](Control&) { helpPress(); });
    v.addSubview(help);
    auto more = makeButton("More apps >", {mid - 140, 215, 280, 45});
    more->addAction(ControlEventTouchUpInside, [this](Control&) { morePress(); });
    v.addSubview(more);

    auto disk = std::make_shared<Label>(Rect{20, 85, 140, 20});
    disk->setText("DISK USAGE");
    disk->setFont(Font::named("Play", 14));
    disk->setTextColor(Color::gray());
    disk->setBackgroundColor(Color::clear());
    v.addSubview(disk);

    // showUsage reads this frame back to place and size both bars.
    usageTrack = std::make_shared<View>(Rect{20, 107, w - 40, 5});
    usageTrack->setBackgroundColor(Color::whiteLevel(0.3));
    usageTrack->setAutoresizingMask(AutoresizingFlexibleWidth);
    v.addSubview(usageTrack);

    usageLabel = std::make_shared<Label>(Rect{20, 115, 140, 20});
    // Stays until showUsage replaces it with usedText.
    usageLabel->setText("Calculating usage...");
    usageLabel->setFont(Font::named("Play", 14));
    usageLabel->setTextColor(kUsedColor);
    usageLabel->setBackgroundColor(Color::clear());
    v.addSubview(usageLabel);

    didYouLikeLabel = std::make_shared<Label>(Rect{10, 275, w - 20, 20});
    didYouLikeLabel->setText("Did you like this app?");
    didYouLikeLabel->setFont(Font::named("Play-Bold", 14));
    didYouLikeLabel->setTextColor(Color::white());
    didYouLikeLabel->setTextAlignment(TextAlignment::Center);
    didYouLikeLabel->setBackgroundColor(Color::clear());
    didYouLikeLabel->setAutoresizingMask(AutoresizingFlexibleWidth);
    v.addSubview(didYouLikeLabel);

    // The two answer buttons change their meaning once the user says yes.
    likeButton = makeAnswerButton("Yes, I like it!", {mid - 140, 300, 280, 45}, Color::rgba(0.35, 0.45, 0.35));
    // liked_ is read at tap time, so the same button runs likePress first and ratePress after
    // likePress has flipped the titles.
    likeButton->addAction(ControlEventTouchUpInside, [this](Control&) { liked_ ? ratePress() : likePress(); });
    v.addSubview(likeButton);
    otherButton = makeAnswerButton("Report a problem", {mid - 140, 355, 280, 45}, Color::rgba(0.45, 0.35, 0.35));
    otherButton->addAction(ControlEventTouchUpInside, [this](Control&) { liked_ ? sharePress() : reportPress(); });
    v.addSubview(otherButton);
}

// Runs on every appearance. startUsage returns early when usage already shows or a sum is running,
// so a sum cancelled by disappearing is started afresh.
void InfoViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    startUsage();
}

void InfoViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // cancelSize_ keeps the stopped flag, so isSummingUsage turns false and the next appearance
    // may start again.
    if (cancelSize_) cancelSize_->store(true);
}

void InfoViewController::startUsage() {
    if (usageShown_ || isSummingUsage()) return;
    std::uint64_t total = 0, free = 0;
    // An injected spaceReader_ replaces reading the documents folder's file system. If reading
    // fails, total and free stay 0, and barWidth then gives zero-width bars.
    auto space = spaceReader_ ? spaceReader_() : files::fileSystemSpace(Utils::documentsURL());
    if (space) {
        total = space->size;
        free = space->free;
    }
    // A new flag is made for each sum, and storing it in cancelSize_ marks it as the current one
    // for the main-thread check below.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    cancelSize_ = cancel;
    // Falls back to libraryUsage when no counter was set.
    UsageCounter counter = usageCounter_ ? usageCounter_ : UsageCounter(&InfoViewController::libraryUsage);
    // The closures capture a weak pointer and copies of the counter, root and space figures, so
    // the background work touches no controller state and does not keep the controller alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    DispatchQueue::global(DispatchQueue::Priority::Background)
        .async([cancel, counter, weak, free, total, root = Utils::documentsURL().string()] {
            auto used = counter(root, *cancel);
            // A stopped or failed sum posts nothing.
            if (!used || cancel->load()) return;
            RunLoop::main().post([cancel, weak, used = *used, free, total] {
                // The screen may have gone, or stopped the sum, while this waited.
                if (cancel->load()) return;
                auto self = std::static_pointer_cast<InfoViewController>(weak.lock());
                // Besides being alive, the controller must still hold this very flag; a result
                // from an older sum whose flag was replaced is ignored.
                if (!self || self->cancelSize_ != cancel) return;
                self->showUsage(used, free, total);
            });
        });
}

// Runs at most once per controller: usageShown_ prevents a second set of bars, and resetting
// cancelSize_ ends the sum state. Without a loaded view there is no track to measure, so nothing
// is drawn.
void InfoViewController::showUsage(std::uint64_t used, std::uint64_t free, std::uint64_t total) {
    if (!isViewLoaded() || usageShown_) return;
    usageShown_ = true;
    cancelSize_.reset();
    View& v = *view();
    const Rect track = usageTrack->frame();
    const double usedWidth = barWidth(track.size.width, used, total);
    // The free bar is capped to the width the used bar leaves. On a 380-wide track with a total of
    // 400, 300 used gives 285 and 150 free gives 142.5, which is capped to 95.
    const double freeWidth = std::min(barWidth(track.size.width, free, total), track.size.width - usedWidth);
    usedBar = std::make_shared<View>(Rect{track.minX(), track.minY(), usedWidth, track.size.height});
    usedBar->setBackgroundColor(kUsedColor);
    v.addSubview(usedBar);
    // Starts where the used bar ends, so the two bars read as one line.
    freeBar = std::make_shared<View>(Rect{track.minX() + usedWidth, track.minY(), freeWidth, track.size.height});
    freeBar->setBackgroundColor(kFreeColor);
    v.addSubview(freeBar);
    usageLabel->setText(usedText(used));

    // Sits 20 points from the right edge; the flexible left margin keeps it there when the view
    // resizes.
    freeLabel = std::make_shared<Label>(Rect{v.bounds().size.width - 200, 115, 180, 20});
    freeLabel->setTextAlignment(TextAlignment::Right);
    freeLabel->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
    freeLabel->setBackgroundColor(Color::clear());
    freeLabel->setTextColor(kFreeColor);
    freeLabel->setFont(Font::named("Play", 14));
    freeLabel->setText(freeText(free, total));
    v.addSubview(freeLabel);
}

// Made with the default composer on first use, unless setMailComposer supplied one earlier.
MailComposer& InfoViewController::mailComposer() {
    if (!mail_) mail_ = std::make_shared<XdgMailComposer>();
    return *mail_;
}

// Made with the default opener on first use, unless setWebPageOpener supplied one earlier.
WebPageOpener& InfoViewController::webPageOpener() {
    if (!opener_) opener_ = std::make_shared<RegistryWebPageOpener>();
    return *opener_;
}

void InfoViewController::openPage(const std::string& url, const std::vector<std::string>& extraSchemes) {
    // A failure is logged and shown in an alert with the opener's message. extraSchemes lets a
    // caller allow schemes beyond the opener's usual ones.
    if (auto st = webPageOpener().openPage(url, extraSchemes); !st) {
        logf("Could not open %s: %s", url.c_str(), st.error().message.c_str());
        Utils::showAlert("Sorry", st.error().message);
    }
}

void InfoViewController::helpPress() {
    // Our own page; the one local page ever handed to the browser.
    const std::filesystem::path page = resourcesDir() / "help" / "help.html";
    // A missing manual is only logged; the user sees no alert.
    if (auto st = checkRegularFile(page); !st) {
        logf("Could not find the manual %s", page.c_str());
        return;
    }
    // The path is percent-escaped so that spaces and similar characters survive in the URL, and
    // "file" is allowed only for this call.
    openPage("file://" + percentEscapePath(page.string()), {"file"});
}

void InfoViewController::morePress() {
    // The product name is URL-encoded as the query.
    openPage(std::string(config::kMakerHost) + "/apps_www/tobrenix_apps.html?" +
             urlEncodeUsingEncoding(config::kProductName));
}

void InfoViewController::likePress() {
    // The guard makes repeated calls harmless; once liked_ is set, the button actions route to
    // ratePress and sharePress instead.
    if (liked_ || !isViewLoaded()) return;
    liked_ = true;
    const unsigned flip = AnimationOptionTransitionFlipFromBottom;
    // Each of the three views flips, and its text or colour changes inside the transition block.
    View::transition(didYouLikeLabel, kFlipDuration, flip, [this] { didYouLikeLabel->setText("Thanks! :-)"); });
    View::transition(likeButton, kFlipDuration, flip, [this] {
        likeButton->setTitle("Rate/review on the AppStore");
        likeButton->setOffColor(Color::rgba(0.45, 0.45, 0.35));
    });
    View::transition(otherButton, kFlipDuration, flip, [this] {
        otherButton->setTitle("Tell your friends");
        otherButton->setOffColor(Color::rgba(0.35, 0.35, 0.45));
    });
}

void InfoViewController::ratePress() { openPage(config::kReviewUrl); }

// The body is left empty and the support address is the recipient.
void InfoViewController::reportPress() { shareMail(std::nullopt, std::string(config::kSupportMail)); }

void InfoViewController::sharePress() {
    auto sheet = ActionSheet::create("Tell your friends about this app", nullptr, "Cancel", "",
                                     {"By E-mail", "On Twitter", "On Facebook"});
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Told apart by their place after the first other button, whatever the cancel index.
    sheet->onDidDismiss = [weak, sheet = std::weak_ptr<ActionSheet>(sheet)](int index) {
        auto self = std::static_pointer_cast<InfoViewController>(weak.lock());
        auto s = sheet.lock();
        if (!self || !s || index == s->cancelButtonIndex()) return;
        // Maps the tapped index to 1..3. With firstOtherButtonIndex 1, index 2 becomes 2, which is
        // Twitter.
        self->actionSheetDidDismissWithButtonIndex(index - s->firstOtherButtonIndex() + 1);
    };
    sheet->showInView(view());
}

void InfoViewController::actionSheetDidDismissWithButtonIndex(int buttonIndex) {
    switch (buttonIndex) {
        case 1: shareMail(shareAppMsg() + "\n\n" + shareAppURL(), std::nullopt); break;
        case 2: shareTweet(); break;
        case 3: shareFacebook(); break;
        // Numbers outside 1..3 do nothing.
        default: break;
    }
}

std::string InfoViewController::shareAppMsg() {
    return "Check out this app: Sonabinder - audio document manager, for iPhone, iPad and iPod touch.";
}

std::string InfoViewController::shareAppURL() { return config::kStoreUrl; }

// The mail account is checked first, and a missing one gets an alert. Absent body or recipient
// become empty strings.
void InfoViewController::shareMail(const std::optional<std::string>& body, const std::optional<std::string>& to) {
    MailComposer& mail = mailComposer();
    if (!mail.canSendMail()) {
        Utils::showAlert("Not supported", "You need to activate an email account in the Mail app");
        return;
    }
    MailDraft draft;
    draft.subject = "Sonabinder";
    draft.body = body.value_or("");
    draft.recipient = to.value_or("");
    auto finished = [](Status outcome) {
        if (!outcome) Utils::showAlert("Could not send email", outcome.error().message);
    };
    // Errors can surface twice: here, when composing cannot start, and later through finished,
    // when sending fails.
    if (auto st = mail.compose(draft, finished); !st) Utils::showAlert("Could not send email", st.error().message);
}

void InfoViewController::shareTweet() {
    // The web's tweet composer, with the text and the link on two lines.
    openPage("https://twitter.com/intent/tweet?text=" + urlEncodeUsingEncoding(shareAppMsg() + "\n" + shareAppURL()));
}

void InfoViewController::shareFacebook() {
    // The link and the message are encoded separately, as the u and quote parameters.
    openPage("https://www.facebook.com/sharer/sharer.php?u=" + urlEncodeUsingEncoding(shareAppURL()) +
             "&quote=" + urlEncodeUsingEncoding(shareAppMsg()));
}

void InfoViewController::showSettings() {
    // The new screen gets this screen's audio engine and preferred size. Without a navigation
    // controller nothing is shown.
    auto settings = std::make_shared<SettingsViewController>();
    settings->setAudioEngine(engine_);
    settings->setPreferredContentSize(preferredContentSize());
    if (auto* nav = navigationController()) nav->pushViewController(settings, true);
}
