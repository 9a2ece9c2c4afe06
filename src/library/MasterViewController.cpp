/*
 * Runs one library folder screen: it builds the table, footer, search bar and toolbar, and reacts
 * to notifications, the keyboard and the appearance cycle. setFolder must come before viewDidLoad,
 * because it makes the model and the Screen object that viewDidLoad wires in as the table's data
 * source and delegate. The list preview and FileOperations are made in the constructor. The
 * preview reaches the table through a lambda, since the table only exists after loading. A model
 * update and folder watching run only between viewDidAppear and viewWillDisappear. enterFolder
 * pushes a child screen that takes this screen's engine, set player and callbacks.
 */
#include "library/MasterViewController.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "audio/AudioEngine.h"
#include "audio/FilePlayer.h"
#include "controls/CycleIndicatorView.h"
#include "controls/ToggleButton.h"
#include "library/FolderMenuView.h"
#include "library/MasterViewControllerScreen.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"
#include "shared/LibraryPaths.h"
#include "shared/Notifications.h"

// The lambda calls tableView() on each use, so the preview finds the table made later in
// viewDidLoad, or null before that.
MasterViewController::MasterViewController()
    : preview_(std::make_unique<ListPreview>([this] { return tableView(); })),
      fileOps_(std::make_unique<FileOperations>(*this)) {
    // The handlers capture this raw pointer. They are registered under this screen as observer,
    // which is what the destructor removes by.
    auto& center = sb::NotificationCenter::defaultCenter();
    center.addObserver(this, kStopPreviewNotification, nullptr, [this](const sb::Notification&) { stopPreview(); });
    center.addObserver(this, FilePlayerDidFinishNotification, nullptr,
                       [this](const sb::Notification&) { preview_->playerDidFinish(); });
    center.addObserver(this, AudioEngine::UpdatedIAAGraphNotification, nullptr,
                       [this](const sb::Notification&) { updateIaaState(); });
    center.addObserver(this, WifiChangedNotification, nullptr,
                       [this](const sb::Notification&) { updateWiFiDriveState(); });
}

// The timer is stopped and watching ends before the members go, so neither goes on calling into a
// destroyed screen.
MasterViewController::~MasterViewController() {
    sb::NotificationCenter::defaultCenter().removeObserver(this);
    preview_->stopTimer();
    if (model_) model_->stopWatching();
}

// Watching stops on the old model first. Then a new model and a new Screen are made, and the
// preview is pointed at the same model. Until this runs, folder(), model() and viewDidAppear
// dereference a null model.
void MasterViewController::setFolder(const std::string& folder) {
    if (model_) model_->stopWatching();
    model_ = FileListModel::create(folder);
    screen_ = std::make_shared<Screen>(*this);
    model_->setDelegate(screen_);
    preview_->setModel(model_);
}

void MasterViewController::viewDidLoad() {
    view()->setBackgroundColor(sb::Color::black());
    std::printf("### MasterViewController viewDidLoad\n");
    updateTitleView();

    const sb::Rect b = view()->bounds();
    // The 60 points left at the bottom are the toolbar's height, which viewDidLayoutSubviews keeps
    // in step.
    auto table = std::make_shared<sb::TableView>(sb::Rect(0, 0, b.width(), b.height() - 60), sb::TableViewStyle::Plain);
    table->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    table->setBackgroundColor(sb::Color::whiteLevel(0.25));
    table->setSeparatorColor(sb::Color::whiteLevel(0.225));
    table->setAllowsSelectionDuringEditing(true);
    table->setRowHeight(44);
    table->setDataSource(screen_);
    table->setDelegate(screen_);
    screen_->table = table;

    // The footer holds the folder info label and a 1-point line across its top edge.
    auto footer = std::make_shared<sb::View>(sb::Rect(0, 0, b.width(), 44));
    dirInfoLabel_ = std::make_shared<sb::Label>(footer->bounds());
    dirInfoLabel_->setTextColor(sb::Color::whiteLevel(0.8));
    dirInfoLabel_->setFont(sb::Font::named("Play", 13));
    dirInfoLabel_->setTextAlignment(sb::TextAlignment::Center);
    dirInfoLabel_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    footer->addSubview(dirInfoLabel_);
    auto line = std::make_shared<sb::View>(sb::Rect(0, 0, b.width(), 1));
    line->setBackgroundColor(sb::Color::whiteLevel(0.4));
    line->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    footer->addSubview(line);
    table->setTableFooterView(footer);

    searchBar_ = std::make_shared<sb::SearchBar>(sb::Rect(0, 32, 320, 60));
    searchBar_->setDelegate(screen_);
    searchBar_->setBarStyle(sb::SearchBar::Style::Black);
    searchBar_->setTranslucent(false);
    searchBar_->setBarTintColor(sb::Color::whiteLevel(0.25));
    searchBar_->setAutocapitalizationType(sb::AutocapitalizationType::None);
    searchBar_->setAutocorrectionType(sb::AutocorrectionType::No);
    searchBar_->setSpellCheckingType(sb::SpellCheckingType::No);
    searchBar_->setKeyboardAppearance(sb::KeyboardAppearance::Dark);
    searchBar_->searchTextField().setAccessibilityLabel("Search");
    table->setTableHeaderView(searchBar_);
    view()->addSubview(table);
    // The bar shows only when the list is pulled down.
    table->setContentOffset({0, searchBar_->frame().height()});

    // The toolbar must exist before the toolbar, edit-button and dot updates, which do nothing
    // while it is missing.
    makeToolbar();
    updateToolbarAnimated(false);
    updateEditButton();

    // The preview ring waits hidden until a preview moves it onto its row's button.
    preview_->makeRing();
}

// A row left selected by the last visit is deselected. The current path is selected again only
// when the split view shows both panes, that is, when it is not compact. The trigger and both dots
// are refreshed because they may have changed while the screen was away.
void MasterViewController::viewWillAppear(bool) {
    updateSortButton();
    if (auto* t = tableView())
        if (auto sel = t->indexPathForSelectedRow()) t->deselectRow(*sel, true);
    if (auto* split = splitViewController();
        split && split->traitCollection().horizontalSizeClass != sb::UserInterfaceSizeClass::Compact)
        selectCurrentPath();
    setupRecTrigger();
    updateIaaState();
    updateWiFiDriveState();
    observeKeyboard(true);
}

// Dereferences model_ unconditionally, so setFolder must already have run.
void MasterViewController::viewDidAppear(bool) {
    model_->update();
    model_->startWatching();
}

void MasterViewController::viewWillDisappear(bool) {
    std::printf("MasterVC viewWillDisappear %p\n", static_cast<const void*>(view()->window()));
    // A list update still running is told to stop, since the screen is leaving.
    model_->setCancelFilelistUpdate(true);
    // In the background a preview goes on playing.
    if (sb::Application::shared().state() != sb::Application::State::Background) {
        stopPreview();
    }
    observeKeyboard(false);
    // Pairs with startWatching in viewDidAppear.
    model_->stopWatching();
}

void MasterViewController::viewDidLayoutSubviews() {
    updateToolbarAnimated(false);
    if (auto* split = splitViewController())
        split->setMaximumPrimaryColumnWidth(split->view()->bounds().width() > 800 ? 400 : 350);
    const sb::Rect b = view()->bounds();
    if (auto* bar = toolbar_ ? toolbar_->bar() : nullptr) {
        // The bar is pinned to the bottom 60 points and the table ends at its top. With bounds
        // 375×700, the bar sits at y 640 and the table is 640 high.
        bar->setFrame(sb::Rect(0, b.height() - 60, b.width(), 60));
        if (auto* t = tableView()) t->setFrame(sb::Rect(0, 0, b.width(), bar->frame().minY()));
    }
}

void MasterViewController::observeKeyboard(bool observe) {
    auto& center = sb::NotificationCenter::defaultCenter();
    // Both observers are removed first, so repeated calls with true never register twice; false
    // stops after this.
    center.removeObserver(this, sb::Application::KeyboardWillShowNotification);
    center.removeObserver(this, sb::Application::KeyboardWillHideNotification);
    if (!observe) return;
    center.addObserver(this, sb::Application::KeyboardWillShowNotification, nullptr,
                       [this](const sb::Notification& n) { keyboardWillShow(n); });
    center.addObserver(this, sb::Application::KeyboardWillHideNotification, nullptr,
                       [this](const sb::Notification& n) { keyboardWillHide(n); });
}

namespace {

// Yields the value only when the key is present and holds exactly a T. Under any_cast, a duration
// stored as float would not match double and gives nullopt.
template <typename T>
std::optional<T> infoValue(const sb::Notification& note, const char* key) {
    auto it = note.userInfo.find(key);
    if (it == note.userInfo.end()) return std::nullopt;
    if (auto* v = std::any_cast<T>(&it->second)) return *v;
    return std::nullopt;
}

void setBottomInset(sb::TableView& table, double bottom, double duration) {
    // Only the bottom edges change, for both the content and the scroll indicators; the other
    // edges stay as they were.
    sb::View::animate(duration, [&] {
        sb::EdgeInsets content = table.contentInset(), indicator = table.scrollIndicatorInsets();
        content.bottom = indicator.bottom = bottom;
        table.setContentInset(content);
        table.setScrollIndicatorInsets(indicator);
    });
}

}  // namespace

void MasterViewController::keyboardWillShow(const sb::Notification& note) {
    auto* t = tableView();
    auto frame = infoValue<sb::Rect>(note, "frame");
    if (!t || !frame) return;
    // The keyboard's frame is in screen points; the window stands at the screen's origin.
    const sb::Rect covered = t->convertRectFrom(*frame, nullptr).intersection(t->bounds());
    if (covered.isEmpty()) return;
    // Without a duration, the inset changes at once.
    setBottomInset(*t, covered.height(), infoValue<double>(note, "duration").value_or(0));
}

void MasterViewController::keyboardWillHide(const sb::Notification& note) {
    // The inset goes back to 0 whatever it was set to.
    if (auto* t = tableView()) setBottomInset(*t, 0, infoValue<double>(note, "duration").value_or(0));
}

void MasterViewController::setAudioEngine(AudioEngine* engine) {
    preview_->setEngine(engine);
    updateIaaState();
}

void MasterViewController::updateIaaState() {
    // The dot shows only with an engine whose inter-app graph runs. Before the toolbar exists
    // nothing happens, and viewWillAppear calls this again.
    if (auto* rec = toolbar_ ? toolbar_->recButton() : nullptr) rec->setIndicatorDot(preview_->engine() && preview_->engine()->iaaRunning());
}

void MasterViewController::updateWiFiDriveState() {
    // Unset callbacks leave the dot off.
    if (auto* world = toolbar_ ? toolbar_->wifiDriveButton() : nullptr)
        world->setIndicatorDot(callbacks.wifiDriveRunning && callbacks.wifiDriveRunning());
}

void MasterViewController::worldPress() {
    if (callbacks.onOpenWiFiDrive) callbacks.onOpenWiFiDrive(*this);
}

void MasterViewController::updateTitleView() {
    // The title button is rebuilt on each call and replaces the navigation item's title view.
    auto button = std::make_shared<sb::Button>(sb::Rect(0, 0, 200, 44));
    button->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    button->setTitle(title());
    button->setFont(sb::Font::named("Play", 18));
    button->setTitleColor(sb::Color::white());
    button->setTitleColor(sb::Color::lightGray(), sb::ControlStateHighlighted);
    button->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { showFolderMenu(); });
    auto press = std::make_shared<sb::LongPressGestureRecognizer>([this](sb::GestureRecognizer& g) {
        // Acting only in the began state runs the long press once per hold, not on each state
        // change.
        if (g.state() == sb::GestureRecognizer::State::Began) titleLongPressBegan();
    });
    press->setMinimumPressDuration(5.0);
    button->addGestureRecognizer(press);
    navigationItem().titleView = button;
}

void MasterViewController::showFolderMenu() {
    if (auto* nav = navigationController()) FolderMenuView::showMenuForNavigationController(*nav);
}

void MasterViewController::titleLongPressBegan() {
    // Up one level, titled "..", while that stays inside the library: never from the root.
    const std::string here = sb::standardizingPath(folder());
    // enterFolder checks the parent again under its own rule.
    if (!Utils::pathIsInLibrary(here)) return;
    enterFolder(sb::deletingLastPathComponent(here), true, "..");
}

std::shared_ptr<MasterViewController> MasterViewController::enterFolder(const std::string& path, bool animated,
                                                                      const std::string& title) {
    // No screen lists anything above the library root.
    const std::string target = sb::standardizingPath(path);
    // Nothing is pushed for a path outside the library, and the caller gets null.
    if (!Utils::pathIsInLibrary(target, true)) return nullptr;
    // This screen's preview ends before the child takes over, and the child uses the same engine.
    stopPreview();
    auto next = std::make_shared<MasterViewController>();
    next->setFolder(target);
    next->setTitle(title.empty() ? sb::lastPathComponent(target) : title);
    next->setFolderLevel(folderLevel_ + 1);
    next->setAudioEngine(preview_->engine());
    // A null set player leaves the child on the engine's player, as this screen is.
    next->preview().setPlayer(preview_->playerSet());
    next->callbacks = callbacks;
    // Without a navigation controller the screen is still made and returned, only not shown.
    if (auto* nav = navigationController()) nav->pushViewController(next, animated);
    return next;
}

void MasterViewController::leaveVanishedFolder() {
    std::weak_ptr<MasterViewController> weak = self();
    // The weak pointer lets a screen released before the post runs do nothing. The folder is
    // checked again when the post runs, so a folder that came back keeps its screen.
    sb::RunLoop::main().post([weak] {
        auto s = weak.lock();
        auto* nav = s ? s->navigationController() : nullptr;
        if (!nav || sb::files::isDirectory(s->folder())) return;
        const auto& stack = nav->viewControllers();
        const sb::ViewController* here = s.get();
        const auto at = std::ranges::find(stack, here, [](const auto& vc) { return vc.get(); });
        if (at == stack.end()) return;
        // Walks from the screen just below this one down to the root. With a stack of root /lib, A
        // /lib/x and B /lib/x/y, and x gone, B skips A and pops to root. If no folder below
        // exists, nothing is popped.
        for (auto it = std::make_reverse_iterator(at); it != stack.rend(); ++it) {
            auto* below = dynamic_cast<MasterViewController*>(it->get());
            if (below && sb::files::isDirectory(below->folder())) {
                nav->popToViewController(below, true);
                return;
            }
        }
    });
}

void MasterViewController::stopPreview() { preview_->stop(); }

std::shared_ptr<MasterViewController> MasterViewController::self() {
    // shared_from_this requires the controller to be owned by a shared_ptr, as enterFolder's
    // make_shared gives.
    return std::static_pointer_cast<MasterViewController>(shared_from_this());
}

bool MasterViewController::isTablet() const { return traitCollection().idiom == sb::UserInterfaceIdiom::Pad; }

// Null before setFolder or before viewDidLoad has given the Screen its table.
sb::TableView* MasterViewController::tableView() const { return screen_ ? screen_->table.get() : nullptr; }
