// What the log list and the download window paint, on platform/ui's
// Canvas: the widgets hand it a painter, tests a recording.
#pragma once

#include "BrovLineModel.h"
#include "Canvas.h"

#include <vector>

// A log line in its row: its background where it has one, its text on one
// line at the top-left in its own colour, else in listText.
void BrovPaintLogLine(nvui::Canvas& canvas, const nvui::Rect& row, const CBROV_LISTBOX_ITEM& line,
                      nvui::COLORREF listText);

struct BrovBoxLook {
    int state = 0;  // 0 none, 1 working, 2 success, 3 failure
    nvui::Rect group;
};
// Each working, successful or failed box filled in its colour over its group
// box; boxes without a state are left as they are.
void BrovPaintBoxColours(nvui::Canvas& canvas, const std::vector<BrovBoxLook>& boxes);
