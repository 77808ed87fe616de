// The main of every GUI test program (nv_add_gui_tests): a QApplication on
// the offscreen platform unless the caller named another (QT_QPA_PLATFORM=xcb
// to watch the tests on a desktop), a QtUiBridge for the test thread, which
// is the UI thread, then the tests.
#include <QApplication>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Fonts.h"
#include "GuiProgram.h"
#include "QtUiBridge.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();  // no application needed to list
    QApplication app(argc, argv);
    // As the programs have them.
    nvui::KeepNumbersInCLocale();
    nvui::UseProgramFonts();
    nvui::QtUiBridge bridge;
    return RUN_ALL_TESTS();
}
