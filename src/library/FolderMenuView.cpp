/*
 * Drops a menu down from the navigation bar listing the title of every screen in the navigation
 * stack, one indented row per level, and pops back to the chosen one. showForNavigationController
 * copies the stack, puts a dimming view, the menu and a black button over the bar's area into the
 * navigation view, then slides the menu down while the bar takes no touches. A tap on the dim view
 * or the button, or a row choice, runs dismissMenu, which animates the menu away; close then
 * removes the views, gives the bar its touches back and runs the chosen row's pop. Rows feeds the
 * table from the copied stack.
 */
#include "library/FolderMenuView.h"

#include <algorithm>

#include "platform/graphics/Context.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TapGestureRecognizer.h"

namespace {

constexpr const char* kCellIdentifier = "MyCell";
// Each level indents the elbow drawing by this many points.
constexpr double kElbowStep = 8;

// A shadow centred on the view, with no offset.
void setShadow(sb::View& v, double opacity, double radius) {
    v.layer().shadowColor = sb::Color::black();
    v.layer().shadowOffset = {0, 0};
    v.layer().shadowOpacity = opacity;
    v.layer().shadowRadius = radius;
}

}  // namespace

// The table's data source and delegate (the table holds it weakly, the menu owns it).
class FolderMenuView::Rows : public sb::TableViewDataSource, public sb::TableViewDelegate {
public:
    explicit Rows(FolderMenuView& owner) : owner_(owner) {}

    int numberOfRowsInSection(sb::TableView&, int) override { return static_cast<int>(owner_.folders_.size()); }

    std::shared_ptr<sb::TableViewCell> cellForRow(sb::TableView& table, sb::IndexPath ip) override {
        auto cell = table.dequeueReusableCell(kCellIdentifier);
        if (!cell) {
            cell = std::make_shared<sb::TableViewCell>(sb::TableViewCellStyle::Default, kCellIdentifier);
            cell->textLabel().setFont(sb::Font::named("Play", 16));
            cell->textLabel().setAdjustsFontSizeToFitWidth(true);
            cell->textLabel().setHighlightedTextColor(sb::Color::white());
            cell->setBackgroundColor(sb::Color::clear());
            auto selected = std::make_shared<sb::View>();
            selected->setBackgroundColor(sb::Color::whiteLevel(1, 0.1));
            cell->setSelectedBackgroundView(selected);
            cell->setTintColor(sb::Color::lightGray());
            cell->setIndentationWidth(5);
        }
        const int row = ip.row;
        // A row outside the copied stack gets its cell back unfilled.
        if (row < 0 || row >= static_cast<int>(owner_.folders_.size())) return cell;
        const bool current = isCurrent(row);
        cell->textLabel().setText(owner_.folders_[row]);
        // The current row is dimmer and carries a checkmark.
        cell->textLabel().setTextColor(sb::Color::whiteLevel(current ? 0.6 : 0.8));
        cell->setAccessoryType(current ? sb::TableViewCellAccessoryType::Checkmark
                                       : sb::TableViewCellAccessoryType::None);
        cell->imageView().setImage(indentationImage(row));
        return cell;
    }

    void didSelectRow(sb::TableView&, sb::IndexPath ip) override { owner_.rowChosen(ip.row); }

private:
    // The row of the screen on top of the stack.
    bool isCurrent(int row) const {
        // The navigation controller is held weakly; once it is gone no row counts as current.
        auto nav = owner_.nav_.lock();
        const auto& vcs = owner_.viewControllers_;
        return nav && row < static_cast<int>(vcs.size()) && vcs[row].get() == nav->topViewController();
    }

    FolderMenuView& owner_;
};

// Starts with an empty frame; layoutSubviews sizes it from the bar once a controller is known.
FolderMenuView::FolderMenuView() : sb::View(sb::Rect()) {
    setBackgroundColor(sb::Color::whiteLevel(0.25));
    setShadow(*this, 0.5, 10);
    // A window that changes its width while the menu is open takes the menu along.
    setAutoresizingMask(sb::AutoresizingFlexibleWidth);

    rows_ = std::make_shared<Rows>(*this);
    table_ = std::make_shared<sb::TableView>(bounds(), sb::TableViewStyle::Plain);
    table_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    table_->setBackgroundColor(sb::Color::clear());
    table_->setIndicatorStyle(sb::ScrollView::IndicatorStyle::White);
    table_->setSeparatorStyle(sb::TableViewCellSeparatorStyle::None);
    table_->setRowHeight(kRowHeight);
    table_->setDataSource(rows_);
    table_->setDelegate(rows_);
    addSubview(table_);
}

FolderMenuView::~FolderMenuView() {
    folders_.clear();
    viewControllers_.clear();
}

std::shared_ptr<FolderMenuView> FolderMenuView::showMenuForNavigationController(sb::NavigationController& nav) {
    // A stack of one screen has nowhere to go back to, so no menu is made.
    if (nav.viewControllers().size() < 2) return nullptr;
    auto menu = std::make_shared<FolderMenuView>();
    menu->showForNavigationController(nav);
    return menu;
}

sb::Image FolderMenuView::indentationImage(int row) {
    // Row 2 draws an image 24 points wide: a line at x 16.5 from y 3.5 down to mid-height, then
    // across to the right edge, so deeper rows' elbows sit further right; the half points centre
    // the one-point line on pixels.
    const double w = (row + 1) * kElbowStep, h = kRowHeight;
    return sb::Image::draw({w, h}, 0, [w, h](sb::Context& ctx) {
        ctx.setStrokeColor(sb::Color::whiteLevel(0.4));
        ctx.setLineWidth(1);
        ctx.beginPath();
        ctx.moveTo(w - kElbowStep + 0.5, 3.5);
        ctx.lineTo(w - kElbowStep + 0.5, h * 0.5 + 0.5);
        ctx.lineTo(w, h * 0.5 + 0.5);
        ctx.strokePath();
    });
}

void FolderMenuView::update() { table_->reloadData(); }

void FolderMenuView::showForNavigationController(sb::NavigationController& nav) {
    // Does nothing for a single screen or while the menu is already open.
    if (nav.viewControllers().size() < 2 || open_) return;
    auto navView = nav.view();
    // The stack and its titles are copied now; pushes or pops while the menu is open do not change
    // its rows.
    viewControllers_ = nav.viewControllers();
    folders_.clear();
    for (const auto& vc : viewControllers_) folders_.push_back(vc->title());
    nav_ = std::static_pointer_cast<sb::NavigationController>(nav.shared_from_this());
    open_ = true;
    update();

    button_ = std::make_shared<sb::Button>(sb::Rect());
    button_->setBackgroundColor(sb::Color::black());
    button_->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    setShadow(*button_, 0.3, 8);
    // The button starts invisible and fades in with the dim view.
    button_->setAlpha(0);
    button_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { buttonTap(); });
    // Laid out now so the menu's height is known before the slide starts.
    layoutSubviews();

    dimView_ = std::make_shared<sb::View>(navView->bounds());
    dimView_->setAutoresizingMask(sb::AutoresizingFlexibleWidth | sb::AutoresizingFlexibleHeight);
    dimView_->setBackgroundColor(sb::Color::rgba(0.04, 0.04, 0.06, 0.5));
    dimView_->setAlpha(0);
    dimView_->addGestureRecognizer(
        std::make_shared<sb::TapGestureRecognizer>([this](sb::GestureRecognizer& g) { dismissTap(g); }));

    sb::NavigationBar& bar = nav.navigationBar();
    // The stacking ends dim view, menu, button, bar; with the bar's touches disabled, taps on the
    // bar reach the button beneath it.
    navView->insertSubviewBelow(dimView_, &bar);
    navView->insertSubviewAbove(sharedFromThisView(), dimView_.get());
    navView->insertSubviewAbove(button_, this);
    bar.setUserInteractionEnabled(false);

    const double height = bounds().height();
    // Starts one full height above its place, so the spring brings it down.
    setTransform(sb::AffineTransform::makeTranslation(0, -height));
    sb::View::animate(0.2, [this] {
        dimView_->setAlpha(1);
        button_->setAlpha(1);
    });
    std::weak_ptr<sb::View> weak = weak_from_this();
    sb::View::animateWithSpring(
        0.4, 0, 0.55, 0, 0, [this] { setTransform(sb::AffineTransform::identity()); },
        [weak](bool) {
            // Once the spring ends, the last row, the top screen's, is scrolled into view, if the
            // menu still exists.
            auto self = std::static_pointer_cast<FolderMenuView>(weak.lock());
            if (!self || self->folders_.empty()) return;
            const int last = static_cast<int>(self->folders_.size()) - 1;
            self->table_->scrollToRow(sb::IndexPath::forRow(last, 0), sb::TableViewScrollPosition::Bottom, true);
        });
}

void FolderMenuView::layoutSubviews() {
    auto nav = nav_.lock();
    if (!nav) return;
    const sb::Rect bar = nav->navigationBar().frame();
    const double bottom = bar.maxY(), width = bar.width();
    // At most kMaxVisibleRows rows show; with 3 folders and a bar ending at 64 the menu is 64 + 3
    // × kRowHeight tall, its top part behind the bar.
    const int rows = std::min(static_cast<int>(folders_.size()), kMaxVisibleRows);
    const double height = bottom + rows * kRowHeight;
    // Bounds and centre rather than the frame, so the sliding transform stays.
    if (bounds().size != sb::Size{width, height}) setBounds({0, 0, width, height});
    setCenter({width / 2, height / 2});
    table_->setFrame({0, bottom, width, rows * kRowHeight});
    // The button covers just the bar's area, over the top of the menu.
    if (button_) button_->setFrame({0, 0, width, bottom});
}

void FolderMenuView::dismissTap(sb::GestureRecognizer& gesture) {
    // Only a finished tap dismisses.
    if (gesture.state() == sb::GestureRecognizer::State::Ended) dismissMenu({});
}

void FolderMenuView::buttonTap() { dismissMenu({}); }

void FolderMenuView::rowChosen(int row) {
    // A row outside the copied stack is ignored.
    if (row < 0 || row >= static_cast<int>(viewControllers_.size())) return;
    std::weak_ptr<sb::NavigationController> weakNav = nav_;
    // Weak captures: the pop happens after the animation, and only if both controllers still
    // exist.
    std::weak_ptr<sb::ViewController> target = viewControllers_[row];
    dismissMenu([weakNav, target] {
        auto nav = weakNav.lock();
        auto vc = target.lock();
        if (nav && vc) nav->popToViewController(vc.get(), true);
    });
}

void FolderMenuView::dismissMenu(std::function<void()> callback) {
    // A second tap while the menu slides away changes nothing.
    if (!open_ || closing_) return;
    closing_ = true;
    // A strong reference keeps the menu alive through both animation legs, even after it has left
    // its superview.
    auto keep = std::static_pointer_cast<FolderMenuView>(sharedFromThisView());
    const double height = bounds().height();
    // Two legs of one 0.4 s movement: a 15-point dip in the first fifth, then up and away.
    sb::View::animate(0.4 * 0.2, [this] { setTransform(sb::AffineTransform::makeTranslation(0, 15)); },
                      [keep, height, callback = std::move(callback)](bool) mutable {
                          sb::View::animate(
                              0.4 * 0.8,
                              [&keep, height] {
                                  keep->setTransform(sb::AffineTransform::makeTranslation(0, -height));
                                  if (keep->dimView_) keep->dimView_->setAlpha(0);
                                  if (keep->button_) keep->button_->setAlpha(0);
                              },
                              [keep, callback = std::move(callback)](bool) { keep->close(callback); });
                      });
}

// Clearing both flags lets the menu open again; the callback runs last, after the bar takes
// touches again.
void FolderMenuView::close(std::function<void()> callback) {
    if (dimView_) dimView_->removeFromSuperview();
    if (button_) button_->removeFromSuperview();
    dimView_.reset();
    button_.reset();
    removeFromSuperview();
    if (auto nav = nav_.lock()) nav->navigationBar().setUserInteractionEnabled(true);
    open_ = false;
    closing_ = false;
    if (callback) callback();
}
