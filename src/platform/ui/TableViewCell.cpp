/*
 * Lays out and draws one table row. Setters only store state and ask for layout, and
 * layoutSubviews turns that state into frames on every pass. The pass places the edit-mode sign or
 * selection circle, the indentation, the swipe's delete button, the accessory and the content view
 * with its image and labels, then the separator. The table pushes its settings in through
 * configureForTable and setSeparator, and the cell's buttons report back to the table found
 * through table(). updateSelectionLook recomputes the highlighted look from the selected,
 * highlighted and editing flags whenever any of them changes.
 */
#include "platform/ui/TableViewCell.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Control.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

namespace sb {

namespace {

// Fill colours for the delete sign and delete button, the insert sign, and the checked selection
// circle.
const Color kDeleteRed = Color::rgba(1.0, 0.231, 0.188);
const Color kInsertGreen = Color::rgba(0.298, 0.851, 0.392);
const Color kSelectionBlue = Color::rgba(0, 0.478, 1.0);
constexpr Size kChevronSize{8, 13};
constexpr Size kCheckmarkSize{14, 11};

// Size of each drawn accessory. Types without a glyph get an empty size, which accessoryRect turns
// into a zero-size rect at the right edge.
Size glyphSize(TableViewCellAccessoryType t) {
    switch (t) {
        case TableViewCellAccessoryType::DisclosureIndicator: return kChevronSize;
        case TableViewCellAccessoryType::Checkmark: return kCheckmarkSize;
        case TableViewCellAccessoryType::DetailButton:
        case TableViewCellAccessoryType::DetailDisclosureButton: return {22, 22};
        default: return {};
    }
}

// The drawn accessories: chevron, check mark, info circle.
class AccessoryGlyph : public View {
public:
    // Not interactive, so touches on the glyph reach the cell and the table behind it.
    AccessoryGlyph() {
        setOpaque(false);
        setUserInteractionEnabled(false);
    }
    std::string className() const override { return "AccessoryGlyph"; }
    void setType(TableViewCellAccessoryType t) {
        type_ = t;
        setNeedsDisplay();
    }
    // Strokes stay 1 to 1.5 points inside the bounds so the 2-point round caps are not clipped.
    // The info circle is stroked half a point in so its 1-point line fits, and it gets a stem and
    // a dot above it.
    void draw(Context& ctx, const Rect&) override {
        Rect b = bounds();
        ctx.save();
        ctx.setLineCap(LineCap::Round);
        ctx.setLineJoin(LineJoin::Round);
        ctx.beginPath();
        switch (type_) {
            case TableViewCellAccessoryType::DisclosureIndicator:
                ctx.setLineWidth(2);
                ctx.setStrokeColor(Color::whiteLevel(0.78));
                ctx.moveTo(b.x() + 1.5, b.y() + 1.5);
                ctx.lineTo(b.maxX() - 1.5, b.midY());
                ctx.lineTo(b.x() + 1.5, b.maxY() - 1.5);
                ctx.strokePath();
                break;
            case TableViewCellAccessoryType::Checkmark:
                ctx.setLineWidth(2);
                ctx.setStrokeColor(tintColor());
                ctx.moveTo(b.x() + 1, b.midY());
                ctx.lineTo(b.x() + b.width() * 0.38, b.maxY() - 1);
                ctx.lineTo(b.maxX() - 1, b.y() + 1);
                ctx.strokePath();
                break;
            case TableViewCellAccessoryType::DetailButton:
            case TableViewCellAccessoryType::DetailDisclosureButton:
                ctx.setLineWidth(1);
                ctx.setStrokeColor(tintColor());
                ctx.strokeEllipse(b.inset(0.5, 0.5));
                ctx.setFillColor(tintColor());
                ctx.fillRect({b.midX() - 1, b.midY() - 2, 2, 7});
                ctx.fillEllipse({b.midX() - 1.25, b.midY() - 6, 2.5, 2.5});
                break;
            default: break;
        }
        ctx.restore();
    }

private:
    TableViewCellAccessoryType type_ = TableViewCellAccessoryType::None;
};

// The sign at a row's start in edit mode. The delete sign asks the table for the
// delete confirmation; the selection circle only shows the row's state (a tap on it
// selects the row through the table).
class EditingControl : public Control {
public:
    enum class Kind { Delete, Insert, Selection };
    std::string className() const override { return "TableViewCellEditingControl"; }
    // Only the delete sign takes touches. Taps on the insert sign or selection circle fall through
    // to the cell, where the table handles them as a row touch.
    void setKind(Kind k) {
        kind_ = k;
        setUserInteractionEnabled(k == Kind::Delete);
        setNeedsDisplay();
    }
    Kind kind() const { return kind_; }
    void setChecked(bool c) {
        checked_ = c;
        setNeedsDisplay();
    }
    // A 22-point circle 10 points from the left edge, vertically centred. With a 44-point-high
    // control its top is at 44/2 - 11 = 11.
    void draw(Context& ctx, const Rect&) override {
        Rect b = bounds();
        Rect circle{b.x() + 10, b.midY() - 11, 22, 22};
        ctx.save();
        if (kind_ == Kind::Selection) {
            if (checked_) {
                ctx.setFillColor(kSelectionBlue);
                ctx.fillEllipse(circle);
                ctx.setStrokeColor(Color::white());
                ctx.setLineWidth(1.5);
                ctx.beginPath();
                ctx.moveTo(circle.x() + 6, circle.midY());
                ctx.lineTo(circle.x() + 9.5, circle.midY() + 4);
                ctx.lineTo(circle.maxX() - 5.5, circle.y() + 7);
                ctx.strokePath();
            } else {
                ctx.setStrokeColor(Color::whiteLevel(0.78));
                ctx.setLineWidth(1);
                ctx.strokeEllipse(circle.inset(0.5, 0.5));
            }
        } else {
            // Both signs draw a horizontal white bar, and the insert sign adds a vertical one to
            // make a plus.
            ctx.setFillColor(kind_ == Kind::Delete ? kDeleteRed : kInsertGreen);
            ctx.fillEllipse(circle);
            ctx.setFillColor(Color::white());
            ctx.fillRect({circle.x() + 5, circle.midY() - 1, 12, 2});
            if (kind_ == Kind::Insert) ctx.fillRect({circle.midX() - 1, circle.y() + 5, 2, 12});
        }
        ctx.restore();
    }

private:
    Kind kind_ = Kind::Delete;
    bool checked_ = false;
};

}  // namespace

// The default 320 by 44 frame matches the table's default row height. The cell clips to its bounds
// so content slid left by a swipe disappears at the edge. The selected background goes in at index
// 0, below the content view. The separator stays hidden until the table calls setSeparator.
TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(Color::white());
    setClipsToBounds(true);
    contentView_ = std::make_shared<View>(bounds());
    contentView_->setOpaque(false);
    addSubview(contentView_);
    auto selected = std::make_shared<View>(bounds());
    selected->setBackgroundColor(Color::whiteLevel(0.85));
    setSelectedBackgroundView(selected);
    separator_ = std::make_shared<View>();
    separator_->setUserInteractionEnabled(false);
    separator_->setHidden(true);
    addSubview(separator_);
}

TableViewCell::~TableViewCell() = default;

// Null whenever the cell's direct superview is not a TableView, for example while it sits in the
// reuse pool. In that case the button actions below do nothing.
TableView* TableViewCell::table() const { return dynamic_cast<TableView*>(superview()); }

// Created on first use inside the content view. The layout request gives it a frame on the next
// pass.
Label& TableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        textLabel_->setFont(Font::system(17));
        textLabel_->setHighlightedTextColor(Color::black());
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return *textLabel_;
}

// Default-style cells never get a detail label. Value2 and any other style fall to the 15-point
// font.
Label* TableViewCell::detailTextLabel() {
    if (style_ == TableViewCellStyle::Default) return nullptr;
    if (!detailTextLabel_) {
        detailTextLabel_ = std::make_shared<Label>();
        switch (style_) {
            case TableViewCellStyle::Subtitle: detailTextLabel_->setFont(Font::system(12)); break;
            case TableViewCellStyle::Value1:
                detailTextLabel_->setFont(Font::system(17));
                detailTextLabel_->setTextColor(Color::whiteLevel(0.56));
                detailTextLabel_->setTextAlignment(TextAlignment::Right);
                break;
            default: detailTextLabel_->setFont(Font::system(15)); break;
        }
        contentView_->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_.get();
}

// Inserted at index 0 of the content view so the labels draw over it.
ImageView& TableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        imageView_->setContentMode(ContentMode::Center);
        contentView_->insertSubview(imageView_, 0);
        setNeedsLayout();
    }
    return *imageView_;
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType t) {
    accessoryType_ = t;
    setNeedsLayout();
}

void TableViewCell::setEditingAccessoryType(TableViewCellAccessoryType t) {
    editingAccessoryType_ = t;
    setNeedsLayout();
}

// Only detaches the old view if it is still this cell's subview. The new view is added by
// layoutSubviews, not here.
void TableViewCell::setAccessoryView(std::shared_ptr<View> v) {
    if (v == accessoryView_) return;
    if (accessoryView_ && accessoryView_->superview() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = std::move(v);
    setNeedsLayout();
}

void TableViewCell::setEditingAccessoryView(std::shared_ptr<View> v) {
    if (v == editingAccessoryView_) return;
    if (editingAccessoryView_ && editingAccessoryView_->superview() == this) editingAccessoryView_->removeFromSuperview();
    editingAccessoryView_ = std::move(v);
    setNeedsLayout();
}

// Index 0 puts the background under everything, including the selected background.
void TableViewCell::setBackgroundView(std::shared_ptr<View> v) {
    if (backgroundView_) backgroundView_->removeFromSuperview();
    backgroundView_ = std::move(v);
    if (backgroundView_) {
        backgroundView_->setFrame(bounds());
        insertSubview(backgroundView_, 0);
    }
    setNeedsLayout();
}

// Placed just above the background view, or at the bottom if there is none, so it always stays
// below the content view.
void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> v) {
    if (selectedBackgroundView_) selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = std::move(v);
    if (selectedBackgroundView_) {
        selectedBackgroundView_->setFrame(bounds());
        if (backgroundView_) insertSubviewAbove(selectedBackgroundView_, backgroundView_.get());
        else insertSubview(selectedBackgroundView_, 0);
    }
    updateSelectionLook();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle s) {
    selectionStyle_ = s;
    updateSelectionLook();
}

void TableViewCell::setSelected(bool selected, bool animated) {
    selected_ = selected;
    updateSelectionLook();
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
    highlighted_ = highlighted;
    updateSelectionLook();
}

// The look shows while selected or highlighted unless the selection style is None. In
// multiple-selection edit mode, a selected row that is not pressed hides the grey background and
// lets the circle's check mark show the state. The check state is pushed to the control even while
// it is hidden, so it is correct when next shown.
void TableViewCell::updateSelectionLook() {
    bool shown = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    // The selection circle of multiple selection says it instead of the background.
    bool circle = editing_ && multipleSelectionControl_;
    if (selectedBackgroundView_) selectedBackgroundView_->setHidden(!shown || (circle && !highlighted_));
    if (textLabel_) textLabel_->setHighlighted(shown);
    if (detailTextLabel_) detailTextLabel_->setHighlighted(shown);
    if (imageView_) imageView_->setHighlighted(shown);
    if (auto* c = dynamic_cast<EditingControl*>(editingControl_.get())) c->setChecked(selected_);
    setNeedsDisplay();
}

// Repeated calls with the same value are ignored. Leaving edit mode also drops any delete
// confirmation.
void TableViewCell::setEditing(bool editing, bool animated) {
    if (editing_ == editing) return;
    editing_ = editing;
    if (!editing) hideDeleteConfirmation();
    updateSelectionLook();
    setNeedsLayout();
}

// Negative levels are clamped to 0.
void TableViewCell::setIndentationLevel(int l) {
    indentationLevel_ = std::max(0, l);
    setNeedsLayout();
}

void TableViewCell::setIndentationWidth(double w) {
    indentationWidth_ = w;
    setNeedsLayout();
}

void TableViewCell::setShouldIndentWhileEditing(bool s) {
    shouldIndentWhileEditing_ = s;
    setNeedsLayout();
}

void TableViewCell::setSeparatorInset(const EdgeInsets& e) {
    separatorInset_ = e;
    setNeedsLayout();
}

// The sign needs both the table's indent request and the cell's own shouldIndentWhileEditing. The
// multiple-selection circle ignores both (see layoutSubviews).
void TableViewCell::configureForTable(TableViewCellEditingStyle editingStyle, bool multipleSelection, bool indent) {
    editingStyle_ = editingStyle;
    multipleSelectionControl_ = multipleSelection;
    indentForEditing_ = indent && shouldIndentWhileEditing_;
    setNeedsLayout();
}

void TableViewCell::setSeparator(bool shown, const Color& color, const EdgeInsets& inset) {
    separator_->setHidden(!shown);
    separator_->setBackgroundColor(color);
    separatorInset_ = inset;
    setNeedsLayout();
}

// The control object persists once made, so a hidden one is reported as null.
View* TableViewCell::editingControl() const {
    return editingControl_ && !editingControl_->isHidden() ? editingControl_.get() : nullptr;
}

// The button is built once and reused. Its action holds the cell weakly, since a strong capture
// would let the cell's own subview keep it alive. Tapping the button asks the table to commit the
// deletion. weak_from_this needs the cell to be owned by a shared_ptr.
void TableViewCell::showDeleteConfirmation(const std::string& title) {
    if (!deleteButton_) {
        deleteButton_ = std::make_shared<Button>();
        deleteButton_->setBackgroundColor(kDeleteRed);
        deleteButton_->setTitleColor(Color::white());
        deleteButton_->setFont(Font::system(17));
        std::weak_ptr<View> weak = weak_from_this();
        deleteButton_->addAction(ControlEventTouchUpInside, [weak](Control&) {
            auto cell = std::static_pointer_cast<TableViewCell>(weak.lock());
            if (TableView* t = cell ? cell->table() : nullptr) t->commitDeleteConfirmation(*cell);
        });
    }
    deleteButton_->setTitle(title);
    deleteButton_->setHidden(false);
    if (deleteButton_->superview() != this) addSubview(deleteButton_);
    bringSubviewToFront(deleteButton_.get());
    setNeedsLayout();
}

// Does nothing if the button was never made or is already hidden. The button stays a subview, only
// hidden.
void TableViewCell::hideDeleteConfirmation() {
    if (!deleteButton_ || deleteButton_->isHidden()) return;
    deleteButton_->setHidden(true);
    setNeedsLayout();
}

// Resets only selection, highlight and the swipe. Label texts, accessories and edit state carry
// over to the next row.
void TableViewCell::prepareForReuse() {
    selected_ = false;
    highlighted_ = false;
    hideDeleteConfirmation();
    updateSelectionLook();
}

// A view's own frame size wins over the glyph size. The rect is right-aligned kMargin from the
// edge and vertically centred with rounding. For example, an 8 by 13 chevron in a 44-point-high
// cell gets y = round(22 - 6.5) = 16.
Rect TableViewCell::accessoryRect(const View* view, TableViewCellAccessoryType type) const {
    Rect b = bounds();
    Size s = view ? view->frame().size : glyphSize(type);
    if (s.width <= 0 && s.height <= 0) return {b.maxX(), b.midY(), 0, 0};
    return {b.maxX() - kMargin - s.width, std::round(b.midY() - s.height / 2), s.width, s.height};
}

// Works from left to right: first the left inset from the control and indentation, then the swipe
// shift, then the right edge left by the accessory. The content view fills the space between them
// and its subviews are laid out inside it.
void TableViewCell::layoutSubviews() {
    Rect b = bounds();
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectedBackgroundView_) selectedBackgroundView_->setFrame(b);

    // Edit mode: the sign or the selection circle at the start.
    bool wantsControl = editing_ && (multipleSelectionControl_ ||
                                     (indentForEditing_ && editingStyle_ != TableViewCellEditingStyle::None));
    double left = 0;
    if (wantsControl) {
        if (!editingControl_) {
            auto control = std::make_shared<EditingControl>();
            control->setOpaque(false);
            std::weak_ptr<View> weak = weak_from_this();
            control->addAction(ControlEventTouchUpInside, [weak](Control&) {
                auto cell = std::static_pointer_cast<TableViewCell>(weak.lock());
                if (TableView* t = cell ? cell->table() : nullptr) t->editingControlTapped(*cell);
            });
            editingControl_ = control;
            addSubview(editingControl_);
        }
        // editingControl_ is only ever assigned an EditingControl above, so this downcast matches.
        auto* control = static_cast<EditingControl*>(editingControl_.get());
        control->setKind(multipleSelectionControl_                              ? EditingControl::Kind::Selection
                         : editingStyle_ == TableViewCellEditingStyle::Insert ? EditingControl::Kind::Insert
                                                                               : EditingControl::Kind::Delete);
        control->setChecked(selected_);
        control->setHidden(false);
        control->setFrame({b.x(), b.y(), kEditingControlWidth, b.height()});
        left = kEditingControlWidth;
    } else if (editingControl_) {
        editingControl_->setHidden(true);
    }
    // Indentation adds to the control width. For example, level 2 at width 10 moves the content 20
    // points further right.
    left += indentationLevel_ * indentationWidth_;

    // The swiped row slides its content left to make room for the button.
    double shift = 0;
    // The button width is the title's width rounded up plus kMargin on each side. Content and
    // accessory move left by that same amount, and the cell's clipping hides what goes past the
    // left edge.
    if (isShowingDeleteConfirmation()) {
        Size title = deleteButton_->titleLabel().font().measure(deleteButton_->currentTitle());
        double w = std::ceil(title.width) + 2 * kMargin;
        deleteButton_->setFrame({b.maxX() - w, b.y(), w, b.height()});
        shift = w;
    }

    // Accessory: a view, else a drawn glyph; the edit-mode one replaces it in edit mode.
    std::shared_ptr<View> shownView = editing_ ? editingAccessoryView_ : accessoryView_;
    // The accessory view for the other mode is detached so both never show at once, unless it is
    // the very same view.
    std::shared_ptr<View> otherView = editing_ ? accessoryView_ : editingAccessoryView_;
    if (otherView && otherView != shownView && otherView->superview() == this) otherView->removeFromSuperview();
    TableViewCellAccessoryType type = editing_ ? editingAccessoryType_ : accessoryType_;
    // The glyph is not stored in a member. It is found again among the subviews on each pass, and
    // the last match wins.
    std::shared_ptr<AccessoryGlyph> glyph;
    for (auto& s : subviews())
        if (auto g = std::dynamic_pointer_cast<AccessoryGlyph>(s)) glyph = g;
    Rect ar = accessoryRect(shownView.get(), type);
    double right = b.maxX();
    // A gap of 5 points separates an accessory view from the content, and 10 points a glyph.
    if (shownView) {
        if (shownView->superview() != this) insertSubviewAbove(shownView, contentView_.get());
        shownView->setFrame(ar.offset(-shift, 0));
        right = ar.x() - 5;
        if (glyph) glyph->setHidden(true);
    } else if (type != TableViewCellAccessoryType::None) {
        if (!glyph) {
            glyph = std::make_shared<AccessoryGlyph>();
            insertSubviewAbove(glyph, contentView_.get());
        }
        glyph->setType(type);
        glyph->setHidden(false);
        glyph->setFrame(ar.offset(-shift, 0));
        right = ar.x() - 10;
    } else if (glyph) {
        glyph->setHidden(true);
    }
    // With an accessory, the labels run to the content view's edge. Without one, they keep a
    // kMargin gap on the right.
    bool hasAccessory = right < b.maxX();
    // The swipe shift moves the content's x but not its width, so the content slides under the
    // delete button rather than shrinking.
    contentView_->setFrame({left - shift, b.y(), std::max(0.0, right - left), b.height()});

    // Content: image, then the labels by style.
    Rect c = contentView_->bounds();
    double x = kMargin;
    // An image view with no image is hidden and does not push the text right.
    if (imageView_) {
        Image img = imageView_->image();
        imageView_->setHidden(!img);
        if (img) {
            Size s = img.size();
            imageView_->setFrame({kMargin, std::round((c.height() - s.height) / 2), s.width, s.height});
            x = kMargin + s.width + kMargin;
        }
    }
    double textRight = c.width() - (hasAccessory ? 0 : kMargin);
    double w = std::max(0.0, textRight - x);
    bool hasDetail = detailTextLabel_ && !detailTextLabel_->text().empty();
    switch (style_) {
        // With both texts present, the two lines are stacked and centred together. For example,
        // line heights of 21 and 15 in a 44-point cell give y0 = round(4) = 4. With only one text
        // present, each label fills the full height.
        case TableViewCellStyle::Subtitle:
            if (textLabel_ && hasDetail) {
                double th = std::ceil(textLabel_->font().lineHeight());
                double dh = std::ceil(detailTextLabel_->font().lineHeight());
                double y0 = std::round((c.height() - th - dh) / 2);
                textLabel_->setFrame({x, y0, w, th});
                detailTextLabel_->setFrame({x, y0 + th, w, dh});
            } else {
                if (textLabel_) textLabel_->setFrame({x, 0, w, c.height()});
                if (detailTextLabel_) detailTextLabel_->setFrame({x, 0, w, c.height()});
            }
            break;
        // The title is as wide as its text, capped at the available width. The detail fills what
        // is left after an 8-point gap.
        case TableViewCellStyle::Value1: {
            double tw = textLabel_ ? std::min(w, std::ceil(textLabel_->font().measure(textLabel_->text()).width)) : 0;
            if (textLabel_) textLabel_->setFrame({x, 0, tw, c.height()});
            if (detailTextLabel_) detailTextLabel_->setFrame({x + tw + 8, 0, std::max(0.0, w - tw - 8), c.height()});
            break;
        }
        // The title gets a fixed 67-point right-aligned column. The detail starts 73 points in, 6
        // points past that column.
        case TableViewCellStyle::Value2:
            if (textLabel_) {
                textLabel_->setFrame({x, 0, 67, c.height()});
                textLabel_->setTextAlignment(TextAlignment::Right);
            }
            if (detailTextLabel_) detailTextLabel_->setFrame({x + 73, 0, std::max(0.0, w - 73), c.height()});
            break;
        default:
            if (textLabel_) textLabel_->setFrame({x, 0, w, c.height()});
            break;
    }

    // One device pixel thick, so a scale of 2 gives 0.5 points, drawn on the bottom edge between
    // the left and right insets.
    double line = 1.0 / Screen::main().scale();
    separator_->setFrame({b.x() + separatorInset_.left, b.maxY() - line,
                          std::max(0.0, b.width() - separatorInset_.left - separatorInset_.right), line});
    // The separator goes above the content, and the delete button above everything.
    bringSubviewToFront(separator_.get());
    if (isShowingDeleteConfirmation()) bringSubviewToFront(deleteButton_.get());
}

std::string TableViewCell::displayText() const { return textLabel_ ? textLabel_->text() : std::string(); }

// Falls back to the text label's text when no label was set explicitly.
std::string TableViewCell::accessibilityLabel() const {
    std::string l = View::accessibilityLabel();
    return l.empty() ? displayText() : l;
}

}  // namespace sb
