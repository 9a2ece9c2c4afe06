#pragma once
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace sb {

class TableView;

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class TableViewCellEditingStyle { None, Delete, Insert };

// One row of a table. Its parts: a background view, a selected background view
// shown while the row is selected or highlighted, the content view holding the
// image view, the text label and (except in the default style) the detail text
// label, an accessory (a view, or a drawn disclosure chevron or check mark)
// replaced by the editing accessory in edit mode, a separator line the table
// styles, and while swiped the delete confirmation button. Labels and the image
// view are made on first use. Cells are reused by identifier: prepareForReuse
// runs when a cell is taken from the table's pool.
class TableViewCell : public View {
public:
    explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, std::string reuseIdentifier = "");
    ~TableViewCell() override;
    std::string className() const override { return "TableViewCell"; }

    TableViewCellStyle style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }

    View& contentView() { return *contentView_; }
    const std::shared_ptr<View>& contentViewPtr() const { return contentView_; }
    Label& textLabel();
    // Null in the default style, which has no detail text.
    Label* detailTextLabel();
    ImageView& imageView();

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType t);
    const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<View> v);
    TableViewCellAccessoryType editingAccessoryType() const { return editingAccessoryType_; }
    void setEditingAccessoryType(TableViewCellAccessoryType t);
    const std::shared_ptr<View>& editingAccessoryView() const { return editingAccessoryView_; }
    void setEditingAccessoryView(std::shared_ptr<View> v);

    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> v);
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> v);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle s);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);

    int indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(int l);
    double indentationWidth() const { return indentationWidth_; }
    void setIndentationWidth(double w);
    bool shouldIndentWhileEditing() const { return shouldIndentWhileEditing_; }
    void setShouldIndentWhileEditing(bool s);
    EdgeInsets separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& e);

    // The delete confirmation a swipe (or the edit-mode delete control) shows.
    bool isShowingDeleteConfirmation() const { return deleteButton_ && !deleteButton_->isHidden(); }
    Button* deleteConfirmationButton() const { return isShowingDeleteConfirmation() ? deleteButton_.get() : nullptr; }
    // The control at the row's start in edit mode (delete or insert sign, or the
    // selection circle of multiple selection); null when none shows.
    View* editingControl() const;

    // Resets the state a table sets; subclasses reset their own content here.
    virtual void prepareForReuse();

    void layoutSubviews() override;
    std::string displayText() const override;
    std::string accessibilityLabel() const override;

    static constexpr double kMargin = 15;
    static constexpr double kEditingControlWidth = 38;

protected:
    friend class TableView;
    // Set by the table before it lays the cell out.
    void configureForTable(TableViewCellEditingStyle editingStyle, bool multipleSelection, bool indent);
    void setSeparator(bool shown, const Color& color, const EdgeInsets& inset);
    void showDeleteConfirmation(const std::string& title);
    void hideDeleteConfirmation();

private:
    TableView* table() const;
    void updateSelectionLook();
    Rect accessoryRect(const View* view, TableViewCellAccessoryType type) const;

    TableViewCellStyle style_;
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    TableViewCellAccessoryType editingAccessoryType_ = TableViewCellAccessoryType::None;
    std::shared_ptr<View> accessoryView_;
    std::shared_ptr<View> editingAccessoryView_;
    std::shared_ptr<View> backgroundView_;
    std::shared_ptr<View> selectedBackgroundView_;
    std::shared_ptr<View> separator_;
    std::shared_ptr<Button> deleteButton_;
    std::shared_ptr<View> editingControl_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::None;
    bool multipleSelectionControl_ = false;
    bool indentForEditing_ = false;
    int indentationLevel_ = 0;
    double indentationWidth_ = 10;
    bool shouldIndentWhileEditing_ = true;
    EdgeInsets separatorInset_{0, kMargin, 0, 0};
};

}  // namespace sb
