// The log list of a device box: a list view over a copy of the box's line
// model, one line per row with its own background and text colour. Workers
// write the model (under its lock); the UI thread copies what changed.
#pragma once

#include "BrovLineModel.h"

#include <QListView>

#include <cstdint>

namespace brovui {

class CBrovListBox : public QListView {
public:
    explicit CBrovListBox(QWidget* parent = nullptr);

    // Takes what changed in the model since the last call and scrolls to the
    // last line when lines came.
    void Follow(const ::CBrovListBox& model) { Apply(model.ChangedSince(Seen())); }
    void Apply(const BrovLineDelta& delta);
    uint64_t Seen() const { return seen_; }

    int Count() const;
    CBROV_LISTBOX_ITEM Line(int index) const;
    // The widest line seen so far plus an average character; it only grows,
    // and a cleared list keeps it.
    int HorizontalExtent() const { return widest_; }

protected:
    void updateGeometries() override;

private:
    class Lines;
    class Delegate;
    Lines* lines_;
    uint64_t seen_ = 0;
    int widest_ = 0;
};

}  // namespace brovui
