// The V7 windows' owner-drawn controls on Qt Widgets: a button with its own
// tooltip, the file table with per-cell colours, a label with its own colour
// and weight, and a tab control whose tabs can be disabled. What they decide
// is in BrovControlRules.h; these only draw and forward.
#pragma once

#include "BrovControlRules.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <string>

namespace brovui {

// 0x00BBGGRR as a Qt colour.
QColor ColourOf(uint32_t colorref);

// A push button, or in its check-box form a check box ("Save Log"), that
// carries its own tooltip.
class CBrovBtn : public QPushButton {
public:
    enum class Form { Push, Check };
    explicit CBrovBtn(const QString& text, QWidget* parent = nullptr, Form form = Form::Push);

    // Keeps at most 511 bytes of the text. The tip shows over the whole
    // button, whatever size it has by then.
    void SetTooltipText(const std::string& text);
    std::string TooltipText() const { return tip_; }
    // The window's own tooltip switch.
    void EnableToolTips(bool enable) { tipsOn_ = enable; }
    Form ButtonForm() const { return form_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Form form_;
    std::string tip_;
    bool tipsOn_ = true;
};

// A report list whose first column carries a check box. Each cell has a
// background colour of its own (none: the window's); the text of an
// unchecked row is grey.
class CBrovListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CBrovListCtrl(QWidget* parent = nullptr);

    int InsertColumn(int column, const QString& heading, int width);
    // Rows are appended: index must be the row count. The new row's index,
    // or -1.
    int InsertRow(int index, const QString& text);
    // 0 for a row or column outside the table.
    int SetCellText(int row, int column, const QString& text, uint32_t colour);
    void DeleteAllRows();
    void SetCheck(int row, bool checked);
    bool GetCheck(int row) const;
    int RowCount() const { return topLevelItemCount(); }
    BrovCellLook Look(int row, int column) const;

Q_SIGNALS:
    // A row's check box or a cell changed; not sent while a row goes in.
    void RowChanged(int row, int column);

private:
    BrovCellColours cells_;
};

// A static text with its own text colour and weight on the button face.
class CLabel : public QLabel {
public:
    explicit CLabel(const QString& text, QWidget* parent = nullptr);
    // 0xFFFFFFFF: the system's window-text colour.
    void ApplyTextColour(uint32_t colour);
    void ApplyBold(bool bold);
};

// A tab widget whose tab bar draws its own tabs, grey when disabled; a
// disabled tab cannot be selected, by a click or by ShowPage.
class CXTabCtrl : public QTabWidget {
public:
    explicit CXTabCtrl(QWidget* parent = nullptr);
    // The page fills the page area; the first page shows, later ones wait.
    // image is kept as the tab's data.
    int AppendPage(QWidget* page, const QString& caption, int image = -1);
    void SetPageEnabled(int index, bool enabled);
    bool IsPageEnabled(int index) const { return tabs_.Enabled(index); }
    // 1 when the tab is (now) selected, 0 for a disabled tab.
    int ShowPage(int index);

private:
    class Bar;
    void OnCurrentChanged(int index);
    BrovTabState tabs_;
    bool switching_ = false;
};

}  // namespace brovui
