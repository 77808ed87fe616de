// The pictures of the V6 window's icon resources, drawn at run time: 100 the
// program, 138 browse, 161 idle, 144 writing, 147 complete, 148 error.
#pragma once

#include <QIcon>

namespace brov6ui {

enum : int { V6_ICON_APP = 100, V6_ICON_BROWSE = 138 };

// A 32 x 32 icon; an empty icon for an unknown id.
QIcon V6Icon(int id);

}  // namespace brov6ui
