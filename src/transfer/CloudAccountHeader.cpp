/*
 * Gives the cloud screens their shared pieces: a Requests registry that cancels a screen's
 * outstanding HTTP tasks, the account header, a spinner, a toolbar, the unlink alert and a paged
 * folder listing. listWholeFolder starts one listFolder call. gatherPages then follows
 * listFolderContinue pages, collecting entries in a shared Gathering until a page has no more, a
 * page fails or the listing is abandoned. The asynchronous callbacks check the Requests object
 * first and drop their answers after cancelAll.
 */
#include "transfer/CloudAccountHeader.h"

#include <cmath>

#include "platform/foundation/Log.h"
#include "platform/graphics/Font.h"
#include "platform/net/DropboxClient.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Toolbar.h"

namespace cloud {

void Requests::add(const std::shared_ptr<sb::HttpTask>& task) {
    if (!task) return;
    // After cancelAll the registry stays cancelled, so a late request is stopped at once and never
    // recorded.
    if (cancelled_) {
        task->cancel();
        return;
    }
    // Pruning expired entries on each add keeps the list from growing with finished tasks on a
    // long-lived screen.
    std::erase_if(tasks_, [](const auto& t) { return t.expired(); });
    tasks_.push_back(task);
}

void Requests::cancelAll() {
    // The flag is set first. Callbacks check cancelled() to drop the answers of these tasks.
    cancelled_ = true;
    for (auto& t : tasks_)
        if (auto task = t.lock()) task->cancel();
    tasks_.clear();
}

std::string busyText(double seconds) {
    // Rounds up before converting: 2.1 seconds shows "waiting 3 s", and 0.0 shows "waiting 0 s".
    return "Dropbox is busy: waiting " + std::to_string(std::lround(std::ceil(seconds))) + " s";
}

void showAccountTitle(sb::Button& header, const std::optional<std::string>& account) {
    header.setColoredTitle({{"ACCOUNT: ", sb::Color::whiteLevel(0.5)},
                            {account.value_or("(connecting...)"), sb::Color::whiteLevel(0.8)}});
}

std::shared_ptr<sb::ActivityIndicatorView> addCentredSpinner(sb::View& view) {
    using namespace sb;
    const Rect b = view.bounds();
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    spinner->setCenter({b.width() / 2, b.height() / 2});
    spinner->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                                 AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin);
    view.addSubview(spinner);
    return spinner;
}

std::shared_ptr<sb::Toolbar> addBottomToolbar(sb::View& view) {
    using namespace sb;
    const Rect b = view.bounds();
    auto toolbar = std::make_shared<Toolbar>(Rect(0, b.height() - 60, b.width(), 60));
    toolbar->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    toolbar->setBarStyle(BarStyle::Black);
    view.addSubview(toolbar);
    return toolbar;
}

std::shared_ptr<sb::Button> makeAccountHeader(double width, std::function<void()> tapped) {
    auto header = std::make_shared<sb::Button>(sb::Rect(0, 0, width, 32));
    header->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    header->setBackgroundColor(sb::Color::whiteLevel(0.13));
    header->setFont(sb::Font::named("Play", 13));
    header->setTitleColor(sb::Color::lightGray());
    header->addAction(sb::ControlEventTouchUpInside, [tapped = std::move(tapped)](sb::Control&) {
        if (tapped) tapped();
    });
    return header;
}

void fetchAccountInfo(std::function<void(std::string)> done, const std::shared_ptr<Requests>& requests) {
    auto client = sb::DropboxClient::authorizedClient();
    // Without an authorised client the answer comes synchronously, before this function returns.
    if (!client) {
        done("(not connected)");
        return;
    }
    // The callback holds a shared_ptr to requests, which keeps the registry alive until the answer
    // arrives. Once it is cancelled, the answer is dropped silently.
    requests->add(client->getCurrentAccount([done, requests](sb::CloudResult<sb::CloudAccount> r) {
        if (requests->cancelled()) return;
        done(r.ok() ? r.value().displayName : std::string("(not connected)"));
    }));
}

void askToUnlink(std::function<void()> unlinked) {
    auto alert = sb::AlertView::create("Dropbox", "Do you want to unlink the current account?");
    alert->setCancelButtonIndex(alert->addButtonWithTitle("No"));
    alert->addButtonWithTitle("Yes", [unlinked] {
        // The unlink happens only when a shared client exists, but unlinked runs in either case.
        if (auto client = sb::DropboxClient::shared()) client->unlink();
        if (unlinked) unlinked();
    });
    alert->show();
}

namespace {

using Entries = std::vector<sb::CloudEntry>;
using EntriesDone = std::function<void(sb::CloudResult<Entries>)>;

sb::CloudError notLinked() { return sb::CloudError{401, 0, "", "The cloud account is not linked."}; }

// The state one listing shares across its page callbacks: the collected entries, the guard that
// can refuse a page, and the conditions for stopping.
struct Gathering {
    Entries entries;
    sb::CloudListingGuard guard;
    std::function<bool()> keepGoing;
    std::shared_ptr<Requests> requests;
    sb::DropboxClient::Waiting waiting;
};

void gatherPages(std::shared_ptr<Gathering> gathered, EntriesDone done, sb::CloudResult<sb::CloudListPage> page) {
    // Nobody waits for the listing any more.
    if (gathered->requests->cancelled() || (gathered->keepGoing && !gathered->keepGoing())) return;
    // The guard can turn a good page into an error, and from then on the page is handled as a
    // failure.
    if (page.ok())
        if (auto refused = gathered->guard.accept(page.value())) page = *refused;
    if (!page.ok()) {
        done(page.error());
        return;
    }
    for (auto& entry : page.value().entries) gathered->entries.push_back(std::move(entry));
    if (!page.value().hasMore) {
        done(std::move(gathered->entries));
        return;
    }
    sb::logLine("*** listFolderContinue...");
    auto client = sb::DropboxClient::authorizedClient();
    if (!client) {
        done(notLinked());
        return;
    }
    // Each continuation re-enters gatherPages with the same Gathering, so the cancellation and
    // keepGoing checks run again before every page.
    gathered->requests->add(client->listFolderContinue(
        page.value().cursor,
        [gathered, done](sb::CloudResult<sb::CloudListPage> next) { gatherPages(gathered, done, std::move(next)); },
        gathered->waiting));
}

}  // namespace

void listWholeFolder(const std::string& folder, EntriesDone done, std::function<bool()> keepGoing,
                     const std::shared_ptr<Requests>& requests, sb::DropboxClient::Waiting waiting) {
    auto client = sb::DropboxClient::authorizedClient();
    if (!client) {
        done(notLinked());
        return;
    }
    // The Gathering is shared by all page callbacks and lives until the last of them finishes.
    auto gathered = std::make_shared<Gathering>();
    gathered->keepGoing = std::move(keepGoing);
    gathered->requests = requests;
    gathered->waiting = std::move(waiting);
    requests->add(client->listFolder(
        folder, [gathered, done](sb::CloudResult<sb::CloudListPage> page) { gatherPages(gathered, done, std::move(page)); },
        gathered->waiting));
}

}  // namespace cloud
