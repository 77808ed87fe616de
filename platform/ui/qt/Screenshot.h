// Pictures of windows for the record: GUI tests save each window and dialog
// they drive, so that a reviewer sees what the test saw.
//
//   nvui::SaveScreenshot(&dialog, "kvgps_viewer", "com-port");
//   // -> <build>/screenshots/kvgps_viewer/com-port.png
//
// The folder is NV_SCREENSHOT_DIR when that is set, else "screenshots" in
// the build tree this library was built in. Folders are made as needed.
#pragma once

#include <string>

class QWidget;

namespace nvui {

// <folder>/<program>/<name>.png; program and name are the caller's own
// words (no separators).
std::string ScreenshotPath(const std::string& program, const std::string& name);

// Renders widget (shown or not) and writes it as a PNG; the path written, or
// empty with a line on standard error when it could not be written.
std::string SaveScreenshot(QWidget* widget, const std::string& program, const std::string& name);

}  // namespace nvui
