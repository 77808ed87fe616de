#include "BrovPaint.h"

#include "BrovDownloadLayout.h"

void BrovPaintLogLine(nvui::Canvas& canvas, const nvui::Rect& row, const CBROV_LISTBOX_ITEM& line,
                      nvui::COLORREF listText) {
    if (line.background != BROV_NO_COLOUR) canvas.FillRect(row, line.background);
    canvas.DrawText(row, line.text, line.textColour != BROV_NO_COLOUR ? line.textColour : listText,
                    nvui::kTextLeft | nvui::kTextTop);
}

void BrovPaintBoxColours(nvui::Canvas& canvas, const std::vector<BrovBoxLook>& boxes) {
    for (const BrovBoxLook& box : boxes) {
        const uint32_t colour = BrovBoxColour(box.state);
        if (colour != BROV_NO_COLOUR) canvas.FillRect(BrovBoxFill(box.group), colour);
    }
}
