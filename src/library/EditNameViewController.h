#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace sb {
class Button;
class Notification;
}  // namespace sb
class ToggleButton;

// The small dialog in which the user types a name: one field with the proposed
// name, a confirm button ("OK") and Cancel, and for renames a "Keep extension"
// checkbox that hides the file's extension while typing and puts it back on
// confirmation. The caller checks the name and dismisses the dialog after "OK";
// after Cancel the dialog dismisses itself and then reports nil.
//
//   auto dialog = std::make_shared<EditNameViewController>();
//   dialog->setName("Kick.wav");
//   dialog->setTitle("Rename");
//   dialog->setCompletionBlock([](std::optional<std::string> name) { ... });
//   dialog->showKeepExtension();  // renames only
class EditNameViewController : public sb::ViewController, public sb::TextFieldDelegate {
public:
    using Completion = std::function<void(std::optional<std::string>)>;

    EditNameViewController();
    ~EditNameViewController() override;
    std::string className() const override { return "EditNameViewController"; }

    // Before presentation: the proposed name; after confirmation: the resulting name.
    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const std::string& buttonTitle() const { return buttonTitle_; }
    void setButtonTitle(const std::string& title) { buttonTitle_ = title; }
    void setCompletionBlock(Completion completion) { completionBlock_ = std::move(completion); }

    // Presents the dialog as every caller does: wrapped by Utils::makeNavCtrl2WithRoot, as a
    // card at vertical position 0.2, animated. The card holds the navigation bar above the
    // dialog's own 300 x 160.
    static void presentFrom(sb::ViewController& presenter, const std::shared_ptr<EditNameViewController>& dialog);
    // The "Create Folder" dialog: makes the named folder inside the folder that `parent`
    // answers (none when its owner is gone), an existing one counting as made, then calls
    // `made` with its path. The name is cleaned first; "." and ".." (and names that clean
    // to them) are refused. Refusals leave the dialog open.
    static std::shared_ptr<EditNameViewController> newFolderDialog(
        std::function<std::optional<std::string>()> parent, std::function<void(const std::string&)> made);

    // Adds the ticked checkbox and hides the proposed name's extension (loads the view).
    void showKeepExtension();
    void renameTapped();
    void cancelPress();
    void extTapped();
    void textChanged();
    // Shows or hides the proposed name's extension in the field to match the checkbox.
    void updateExtension();
    bool keepExtension() const { return keepExtension_; }

    sb::TextField* txtField() const { return txtField_; }
    ToggleButton* renameButton() const { return renameButton_; }
    // The checkbox, after showKeepExtension.
    sb::Button* keepExtensionButton() const { return extButton_.get(); }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    bool textFieldShouldReturn(sb::TextField& field) override;

    static constexpr const char* kUnticked = "\u2610 Keep extension";
    static constexpr const char* kTicked = "\u2612 Keep extension";

private:
    // The field's text with the extension put back when it is hidden, "/" made "_".
    std::string confirmedName() const;

    sb::TextField* txtField_ = nullptr;      // kept alive by the view
    ToggleButton* renameButton_ = nullptr;   // kept alive by the view
    std::shared_ptr<sb::Button> extButton_;
    bool keepExtension_ = false;
    bool cancelled_ = false;
    std::string name_;
    std::string buttonTitle_ = "OK";
    Completion completionBlock_;
};
