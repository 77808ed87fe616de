#include "BrovLogView.h"

#include "BrovPaint.h"
#include "PainterCanvas.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

namespace brovui {

// The view's copy of the lines.
class CBrovListBox::Lines : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(items.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= items.size())
            return {};
        return QString::fromStdString(items[size_t(index.row())].text);
    }
    // Keeps the first `first` lines and puts `lines` after them.
    void Replace(size_t first, const std::vector<CBROV_LISTBOX_ITEM>& lines) {
        const size_t old = items.size();
        const size_t total = first + lines.size();
        if (total < old) {
            beginRemoveRows({}, int(total), int(old) - 1);
            items.resize(total);
            endRemoveRows();
        }
        const size_t overlap = std::min(old, total);
        for (size_t k = first; k < overlap; ++k) items[k] = lines[k - first];
        if (first < overlap) Q_EMIT dataChanged(index(int(first)), index(int(overlap) - 1));
        if (total > old) {
            beginInsertRows({}, int(old), int(total) - 1);
            items.insert(items.end(), lines.begin() + std::ptrdiff_t(overlap - first), lines.end());
            endInsertRows();
        }
    }
    std::vector<CBROV_LISTBOX_ITEM> items;
};

// One line at the row's top-left, on its background, in its colour.
class CBrovListBox::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CBrovListBox* view) : QStyledItemDelegate(view), view_(view) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The row spans the list's extent, however narrow its item is.
        const QRect& item = option.rect;
        const int width =
            std::max(item.width(), std::max(view_->widest_, view_->viewport()->width()));
        const QColor text = option.palette.color(QPalette::Text);
        painter->save();
        painter->setFont(option.font);
        {
            nvui::PainterCanvas canvas(*painter);
            BrovPaintLogLine(
                canvas, {item.x(), item.y(), item.x() + width, item.y() + item.height()},
                view_->Line(index.row()),
                nvui::Rgb(uint8_t(text.red()), uint8_t(text.green()), uint8_t(text.blue())));
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {view_->widest_, option.fontMetrics.height()};
    }

private:
    CBrovListBox* view_;
};

CBrovListBox::CBrovListBox(QWidget* parent) : QListView(parent), lines_(new Lines(this)) {
    setModel(lines_);
    setItemDelegate(new Delegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

int CBrovListBox::Count() const {
    return int(lines_->items.size());
}

CBROV_LISTBOX_ITEM CBrovListBox::Line(int index) const {
    if (index < 0 || index >= Count()) return {};
    return lines_->items[size_t(index)];
}

void CBrovListBox::Apply(const BrovLineDelta& delta) {
    if (delta.changes == seen_) return;
    seen_ = delta.changes;
    const int before = widest_;
    const QFontMetrics metrics(font());
    for (const auto& line : delta.lines)
        widest_ = std::max(widest_, metrics.horizontalAdvance(QString::fromStdString(line.text)) +
                                        metrics.averageCharWidth());
    lines_->Replace(delta.first, delta.lines);
    if (widest_ != before) updateGeometries();
    if (!delta.lines.empty()) scrollToBottom();
}

void CBrovListBox::updateGeometries() {
    QListView::updateGeometries();
    const int page = viewport()->width();
    horizontalScrollBar()->setPageStep(page);
    horizontalScrollBar()->setRange(0, std::max(0, widest_ - page));
}

}  // namespace brovui
