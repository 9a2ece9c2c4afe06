#include <algorithm>
#include <memory>

#include "platform/desktop/DesktopHost.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

// Until the library arrives: the library column, titled "Library", beside an empty
// document pane in regular width; the library column alone in compact width.
class PlaceholderRootController : public sb::ViewController {
public:
    void viewDidLoad() override {
        view()->setBackgroundColor(sb::Color::black());
        library_ = std::make_shared<sb::View>();
        library_->setBackgroundColor(sb::Color::whiteLevel(0.11));
        bar_ = std::make_shared<sb::View>();
        bar_->setBackgroundColor(sb::Color::whiteLevel(0.17));
        title_ = std::make_shared<sb::Label>();
        title_->setText("Library");
        title_->setFont(sb::Font::boldSystem(17));
        title_->setTextColor(sb::Color::white());
        title_->setTextAlignment(sb::TextAlignment::Center);
        document_ = std::make_shared<sb::View>();
        document_->setBackgroundColor(sb::Color::whiteLevel(0.06));
        bar_->addSubview(title_);
        library_->addSubview(bar_);
        view()->addSubview(library_);
        view()->addSubview(document_);
    }

    void viewWillLayoutSubviews() override {
        sb::Rect b = view()->bounds();
        bool regular = traitCollection().horizontalSizeClass == sb::UserInterfaceSizeClass::Regular;
        double column = regular ? kPrimaryWidth : b.width();
        library_->setFrame({0, 0, column, b.height()});
        bar_->setFrame({0, 0, column, kStatusHeight + kBarHeight});
        title_->setFrame({0, kStatusHeight, column, kBarHeight});
        document_->setHidden(!regular);
        // A hairline of the black background parts the two columns.
        document_->setFrame({column + 1, 0, std::max(0.0, b.width() - column - 1), b.height()});
    }

    void traitCollectionDidChange(const sb::TraitCollection&) override {
        if (isViewLoaded()) view()->setNeedsLayout();
    }

private:
    static constexpr double kPrimaryWidth = 320;
    static constexpr double kStatusHeight = 20;
    static constexpr double kBarHeight = 44;
    std::shared_ptr<sb::View> library_, bar_, document_;
    std::shared_ptr<sb::Label> title_;
};

class PlaceholderDelegate : public sb::ApplicationDelegate {
public:
    bool didFinishLaunching(sb::Application&, const sb::LaunchOptions&) override {
        window_ = std::make_shared<sb::Window>(sb::Screen::main().bounds());
        window_->setRootViewController(std::make_shared<PlaceholderRootController>());
        window_->makeKeyAndVisible();
        return true;
    }

private:
    std::shared_ptr<sb::Window> window_;
};

}  // namespace

int main(int argc, char** argv) {
    return sb::desktop::runApplication(argc, argv, std::make_shared<PlaceholderDelegate>());
}
