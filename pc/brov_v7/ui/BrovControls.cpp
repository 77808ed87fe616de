/*
 * Puts Qt widgets on top of the control rules: the widgets draw and pass on events, while the
 * rules decide colours, tooltip cuts and tab changes. The list keeps its tree rows and its colour
 * rows in step, and its delegate asks for a cell's look at each paint. The tab control keeps Qt's
 * current tab and its own record equal, whether the program or the user moves the selection, and
 * marks its own moves with switching_.
 */
#include "BrovControls.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionTab>
#include <QStyledItemDelegate>
#include <QStylePainter>

namespace brovui {

// Red sits in the low byte, then green, then blue: 0xFF8000 gives red 0, green 128, blue 255. The
// top byte is dropped, so kNone would come out white; callers test for it first.
QColor ColourOf(uint32_t c) {
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// ---------------------------------------------------------------- CBrovBtn

CBrovBtn::CBrovBtn(const QString& text, QWidget* parent, Form form)
    : QPushButton(text, parent), form_(form) {
    if (form_ == Form::Check) {
        setCheckable(true);
        // In a dialog a push button is an auto-default one, which Enter may press; a check box
        // must not be toggled that way.
        setAutoDefault(false);
    }
}

void CBrovBtn::SetTooltipText(const std::string& text) {
    // Cut as UTF-8 bytes before the conversion, so QString is given no half character.
    tip_ = BrovTooltipCut(text);
    setToolTip(QString::fromStdString(tip_));
}

bool CBrovBtn::event(QEvent* event) {
    // The text stays set while tips are off. The ignored event is offered to the parent widget,
    // which may show a tip of its own.
    if (event->type() == QEvent::ToolTip && !tipsOn_) {
        event->ignore();
        return true;
    }
    return QPushButton::event(event);
}

QSize CBrovBtn::sizeHint() const {
    if (form_ == Form::Push) return QPushButton::sizeHint();
    // Measured as a check box, since the push button's own hint allows for a button frame that
    // this form does not draw.
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
    return style()->sizeFromContents(QStyle::CT_CheckBox, &option, textSize, this);
}

void CBrovBtn::paintEvent(QPaintEvent* event) {
    if (form_ == Form::Push) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    // initFrom fills in only what every widget has, such as enabled and focus; the checked and
    // pressed states must be added by hand.
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    if (isDown()) option.state |= QStyle::State_Sunken;
    painter.drawControl(QStyle::CE_CheckBox, option);
}

// ----------------------------------------------------------- CBrovListCtrl

namespace {

// Paints a cell with the look its list decides.
class CellDelegate : public QStyledItemDelegate {
public:
    explicit CellDelegate(CBrovListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

protected:
    // Changes only the option of this one paint, so nothing has to be undone when a box is checked
    // again or a colour is taken back.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const BrovCellLook look = list_->Look(index.row(), index.column());
        option->backgroundBrush = look.background == BrovCellColours::kNone
                                      ? option->palette.brush(QPalette::Base)
                                      : QBrush(ColourOf(look.background));
        if (look.greyText)
            option->palette.setColor(QPalette::Text,
                                     option->palette.color(QPalette::Disabled, QPalette::Text));
    }

private:
    CBrovListCtrl* list_;
};

}  // namespace

CBrovListCtrl::CBrovListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // A new QTreeWidget has one column already; without this the first InsertColumn would count
    // from 1 and leave a stray column.
    setColumnCount(0);
    // The list is the delegate's parent and so deletes it; setItemDelegate alone would not take
    // ownership.
    setItemDelegate(new CellDelegate(this));
    // itemChanged comes for a new text as well as for a check box, so SetCellText and SetCheck
    // lead to RowChanged too, not only the user's clicks.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (cells_.Notifying()) Q_EMIT RowChanged(indexOfTopLevelItem(item), column);
    });
}

int CBrovListCtrl::InsertColumn(int column, const QString& heading, int width) {
    const int count = columnCount();
    // A position out of range means the end: with 2 columns, 5 becomes 2. The caller learns the
    // column used from the result.
    if (column < 0 || column > count) column = count;
    QStringList headings;
    for (int k = 0; k < count; ++k) headings << headerItem()->text(k);
    headings.insert(column, heading);
    setColumnCount(count + 1);
    setHeaderLabels(headings);
    setColumnWidth(column, width);
    cells_.SetColumnCount(count + 1);
    return column;
}

int CBrovListCtrl::InsertRow(int index, const QString& text) {
    // Asked first, so a refused index leaves the tree untouched and both sides keep the same
    // number of rows.
    if (!cells_.InsertRow(index)) return -1;
    BrovCellColours::Quiet quiet(cells_);
    auto* item = new QTreeWidgetItem({text});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for an item that has a check state, so the flag above is not
    // enough.
    item->setCheckState(0, Qt::Unchecked);
    insertTopLevelItem(index, item);
    return index;
}

int CBrovListCtrl::SetCellText(int row, int column, const QString& text, uint32_t colour) {
    if (!cells_.SetCell(row, column, colour)) return 0;
    // SetCell has accepted the row, and both sides hold the same rows, so the item exists. The
    // colour is stored first because setText can send RowChanged, whose receiver may already ask
    // for the look.
    topLevelItem(row)->setText(column, text);
    return 1;
}

// Both sides are emptied together; otherwise the next InsertRow(0) would be refused.
void CBrovListCtrl::DeleteAllRows() {
    cells_.DeleteAllRows();
    clear();
}

void CBrovListCtrl::SetCheck(int row, bool checked) {
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

bool CBrovListCtrl::GetCheck(int row) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item && item->checkState(0) == Qt::Checked;
}

// A row that does not exist counts as unchecked, so it gives the window's background and grey
// text.
BrovCellLook CBrovListCtrl::Look(int row, int column) const {
    return cells_.Look(row, column, GetCheck(row));
}

// ------------------------------------------------------------------ CLabel

CLabel::CLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(QApplication::font());
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    // A label does not fill its background by default, and the colour set above would not show.
    setAutoFillBackground(true);
}

void CLabel::ApplyTextColour(uint32_t colour) {
    QPalette colours = palette();
    // kNone goes back to the application's colour, not to the one the label had before.
    colours.setColor(QPalette::WindowText, colour == BrovCellColours::kNone
                                               ? QApplication::palette().color(QPalette::WindowText)
                                               : ColourOf(colour));
    setPalette(colours);
    repaint();
}

void CLabel::ApplyBold(bool bold) {
    QFont weighted = font();
    weighted.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(weighted);
    repaint();
}

// --------------------------------------------------------------- CXTabCtrl

// Draws each tab itself: the button face, the caption centred, grey when
// the tab is disabled.
class CXTabCtrl::Bar : public QTabBar {
public:
    // The bar reads the control's own record because Qt is not told which tabs are disabled; to Qt
    // they can all be clicked.
    Bar(const BrovTabState& tabs, QWidget* parent) : QTabBar(parent), tabs_(tabs) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (int k = 0; k < count(); ++k) {
            const QRect rect = tabRect(k);
            painter.fillRect(rect, palette().color(QPalette::Button));
            QStyleOptionTab option;
            initStyleOption(&option, k);
            style()->drawPrimitive(QStyle::PE_FrameTabBarBase, &option, &painter, this);
            painter.setPen(tabs_.Enabled(k)
                               ? palette().color(QPalette::ButtonText)
                               : palette().color(QPalette::Disabled, QPalette::ButtonText));
            painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, tabText(k));
            if (k == currentIndex()) {
                painter.setPen(palette().color(QPalette::Dark));
                // A one-pixel outline reaches one pixel past the rectangle's width and height, so
                // it is drawn smaller to stay inside the tab.
                painter.drawRect(rect.adjusted(0, 0, -1, -1));
            }
        }
    }

private:
    const BrovTabState& tabs_;
};

CXTabCtrl::CXTabCtrl(QWidget* parent) : QTabWidget(parent) {
    // Qt wants the tab bar replaced before the first page is added.
    setTabBar(new Bar(tabs_, this));
    connect(this, &QTabWidget::currentChanged, this,
            [this](int index) { OnCurrentChanged(index); });
}

int CXTabCtrl::AppendPage(QWidget* page, const QString& caption, int image) {
    // Adding the first page makes Qt select it and report the change before tabs_ knows the tab.
    // Unmarked, ShowPage(0) would refuse it and the selection would be set back to -1. Append then
    // selects tab 0 in the record itself.
    switching_ = true;
    const int index = addTab(page, caption);
    switching_ = false;
    tabBar()->setTabData(index, image);
    tabs_.Append();
    return index;
}

void CXTabCtrl::SetPageEnabled(int index, bool enabled) {
    if (tabs_.SetEnabled(index, enabled)) tabBar()->update(tabBar()->tabRect(index));
}

int CXTabCtrl::ShowPage(int index) {
    const BrovPageSwitch change = tabs_.ShowPage(index);
    // Asking for the selected tab gives result 1 with show at -1, so there is nothing to move.
    // From tab 0 to an enabled tab 2 the change is {1, 0, 2}.
    if (change.result && change.show >= 0) {
        switching_ = true;
        setCurrentIndex(change.show);
        switching_ = false;
    }
    return change.result;
}

// Qt has already moved when this runs. With tab 0 selected and a disabled tab 2 clicked,
// ShowPage(2) refuses, Selected() is still 0, and Qt is sent back there. For an enabled tab,
// ShowPage only brings the record up to date. A negative index means that no tab is left.
void CXTabCtrl::OnCurrentChanged(int index) {
    if (switching_ || index < 0) return;
    // The user moved the selection; a disabled tab gives it back.
    if (tabs_.ShowPage(index).result == 0) {
        switching_ = true;
        setCurrentIndex(tabs_.Selected());
        switching_ = false;
    }
}

}  // namespace brovui
