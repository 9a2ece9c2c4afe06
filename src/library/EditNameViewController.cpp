/*
 * A small name-entry dialog with a text field, a confirm button and an optional toggle for keeping
 * the starting name's extension. confirmedName turns the typed text into a name, re-adding that
 * extension when ticked and replacing slashes. renameTapped and Return pass the name to the
 * completion block, while Cancel dismisses first and then passes nothing. newFolderDialog wires
 * the completion to create a folder under a parent supplied at confirm time.
 */
#include "library/EditNameViewController.h"

#include "controls/Dialogs.h"
#include "controls/MyAnimator.h"
#include "controls/MyNavigationController.h"
#include "controls/ToggleButton.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/View.h"

namespace {

// Every "/" becomes "_": a name never makes a path.
std::string withoutSlashes(std::string s) {
    // Example: "a/b" becomes "a_b".
    for (char& c : s)
        if (c == '/') c = '_';
    return s;
}

}  // namespace

EditNameViewController::EditNameViewController() {
    setPreferredContentSize({300, 160});
    navigationItem().setLeftBarButtonItem(std::make_shared<sb::BarButtonItem>(
        sb::BarButtonItem::SystemItem::Cancel, [this](sb::BarButtonItem&) { cancelPress(); }));
    // The back button is hidden so the left slot shows Cancel.
    navigationItem().hidesBackButton = true;
}

void EditNameViewController::presentFrom(sb::ViewController& presenter,
                                         const std::shared_ptr<EditNameViewController>& dialog) {
    auto nav = Utils::makeNavCtrl2WithRoot(dialog);
    MyAnimator::animatorForViewController(nav)->setVerticalPosition(0.2);
    presenter.present(nav, true);
}

std::shared_ptr<EditNameViewController> EditNameViewController::newFolderDialog(
    std::function<std::optional<std::string>()> parent, std::function<void(const std::string&)> made) {
    auto dialog = std::make_shared<EditNameViewController>();
    dialog->setName("New Folder");
    dialog->setTitle("Create Folder");
    dialog->setCompletionBlock([parent = std::move(parent), made = std::move(made)](std::optional<std::string> name) {
        // parent is asked only after a confirmed name; a cancel (no name) or no parent folder does
        // nothing.
        auto folder = name ? parent() : std::nullopt;
        if (!folder) return;
        // "." and ".." name this folder and the one above, never a new one.
        auto clean = sb::files::cleanName(*name);
        if (!clean) {
            Utils::showAlert("Create Folder", "This name can't be used for a folder, please choose another one.");
            return;
        }
        const std::string path = sb::appendingPathComponent(*folder, *clean);
        // A false answer from checkNotInbox stops here without creating anything.
        if (!Utils::checkNotInbox(path)) return;
        if (auto result = sb::files::createDirectory(path, true); !result) {
            Utils::showAlert("Create Folder", result.error().message);
            return;
        }
        // made is called only once the directory exists.
        made(path);
    });
    return dialog;
}

EditNameViewController::~EditNameViewController() {
    sb::logLine("deallocating EditNameViewController");
    // Removes the text-change observer registered in viewDidLoad.
    sb::NotificationCenter::defaultCenter().removeObserver(this);
}

void EditNameViewController::viewDidLoad() {
    sb::View& v = *view();
    v.setBackgroundColor(sb::Color::whiteLevel(0.25));
    const double w = v.bounds().width();

    auto backing = std::make_shared<sb::View>(sb::Rect(10, 35, w - 20, 40));
    backing->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    backing->setBackgroundColor(sb::Color::whiteLevel(0.2));
    backing->setCornerRadius(3);
    v.addSubview(backing);

    auto field = std::make_shared<sb::TextField>(sb::Rect(15, 35, w - 30, 40));
    field->setAutoresizingMask(sb::AutoresizingFlexibleWidth);
    field->setText(name_);
    field->setFont(sb::Font::named("Play", 18));
    field->setBorderStyle(sb::TextBorderStyle::None);
    field->setBackgroundColor(sb::Color::clear());
    field->setContentVerticalAlignment(sb::ContentVerticalAlignment::Center);
    field->setTextColor(sb::Color::white());
    field->setClearButtonMode(sb::TextFieldViewMode::WhileEditing);
    field->setReturnKeyType(sb::ReturnKeyType::Done);
    field->setKeyboardAppearance(sb::KeyboardAppearance::Dark);
    // Aliasing pointer: it points at this controller's TextFieldDelegate part while sharing
    // ownership with the controller itself.
    field->setDelegate(std::shared_ptr<sb::TextFieldDelegate>(shared_from_this(), this));
    v.addSubview(field);
    txtField_ = field.get();

    auto button = std::make_shared<ToggleButton>(sb::Rect(w - 110, 90, 100, 40));
    button->setAutoresizingMask(sb::AutoresizingFlexibleLeftMargin);
    button->setTitle(buttonTitle_);
    button->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { renameTapped(); });
    v.addSubview(button);
    renameButton_ = button.get();

    // Each text change enables the confirm button only while the field is non-empty.
    sb::NotificationCenter::defaultCenter().addObserver(this, sb::TextField::TextDidChangeNotification, txtField_,
                                                        [this](const sb::Notification&) { textChanged(); });
}

void EditNameViewController::viewDidAppear(bool) {
    // Focus waits for the next pass of the loop, after the presentation has settled.
    std::weak_ptr<sb::ViewController> weak = weak_from_this();
    // The task holds only a weak pointer, so a dialog closed before the loop runs is skipped.
    sb::RunLoop::main().post([weak] {
        auto self = std::static_pointer_cast<EditNameViewController>(weak.lock());
        if (!self || !self->txtField_) return;
        self->txtField_->becomeFirstResponder();
        self->txtField_->selectAll();
    });
}

void EditNameViewController::showKeepExtension() {
    // view() is called to load the view, so txtField_ exists before updateExtension trims the
    // text.
    view();
    extButton_ = std::make_shared<sb::Button>(sb::Rect(10, 90, 190, 40));
    extButton_->setContentHorizontalAlignment(sb::ContentHorizontalAlignment::Left);
    extButton_->setTitle(kUnticked);
    extButton_->setTitle(kTicked, sb::ControlStateSelected);
    extButton_->setBackgroundColor(sb::Color::clear());
    extButton_->setTitleColor(sb::Color::whiteLevel(0.7));
    extButton_->setTitleColor(sb::Color::whiteLevel(1.0), sb::ControlStateHighlighted);
    extButton_->setFont(sb::Font::named("Play-Bold", 17));
    extButton_->setSelected(true);
    extButton_->addAction(sb::ControlEventTouchUpInside, [this](sb::Control&) { extTapped(); });
    view()->addSubview(extButton_);
    // The toggle starts ticked, so the field shows the name without its extension, which
    // confirmedName adds back.
    keepExtension_ = true;
    updateExtension();
}

void EditNameViewController::extTapped() {
    if (!extButton_) return;
    extButton_->setSelected(!extButton_->isSelected());
    keepExtension_ = extButton_->isSelected();
    updateExtension();
}

void EditNameViewController::updateExtension() {
    // Example with name_ "Take.wav": ticking turns field text "Take.wav" into "Take", and
    // unticking appends ".wav" to whatever is there. A starting name without an extension leaves
    // the field alone.
    const std::string ext = sb::pathExtension(name_);
    if (ext.empty() || !txtField_) return;
    const std::string text = txtField_->text();
    if (keepExtension_) {
        if (sb::pathExtension(text) == ext) txtField_->setText(sb::deletingPathExtension(text));
    } else {
        txtField_->setText(text + "." + ext);
    }
}

void EditNameViewController::textChanged() {
    if (renameButton_ && txtField_) renameButton_->setEnabled(!txtField_->text().empty());
}

std::string EditNameViewController::confirmedName() const {
    // Before the view loads, the starting name is used as the text.
    std::string text = txtField_ ? txtField_->text() : name_;
    const std::string ext = sb::pathExtension(name_);
    // Example: field "Drums" with name_ "Take.wav" gives "Drums.wav" when ticked, and the field
    // text as typed when unticked.
    if (keepExtension_ && !ext.empty()) text += "." + ext;
    return withoutSlashes(std::move(text));
}

void EditNameViewController::renameTapped() {
    // The confirmed name replaces name_, so later updateExtension and confirmedName calls use its
    // extension.
    name_ = confirmedName();
    // A copy: the caller may dismiss (and so release) the dialog from the completion.
    auto completion = completionBlock_;
    // keepAlive holds this dialog until the completion returns.
    auto keepAlive = shared_from_this();
    if (completion) completion(name_);
}

bool EditNameViewController::textFieldShouldReturn(sb::TextField& field) {
    // Return with an empty field does nothing; false is returned either way.
    if (!field.text().empty()) renameTapped();
    return false;
}

void EditNameViewController::cancelPress() {
    // A second press while the dialog fades out reports nothing more.
    if (cancelled_) return;
    cancelled_ = true;
    auto completion = completionBlock_;
    auto self = shared_from_this();
    // The closure holds self and its own copy of the completion, so it can run after the fade even
    // if no other reference to the dialog remains.
    auto after = [self, completion] {
        if (completion) completion(std::nullopt);
    };
    // Dismissed through the presenter when there is one, else by the dialog itself; in either case
    // the completion runs when the dismissal finishes.
    if (auto* presenter = presentingViewController())
        presenter->dismiss(true, after);
    else
        dismiss(true, after);
}
