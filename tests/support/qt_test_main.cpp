// Entry point of the tests that need a QApplication: the launcher's widgets
// and Qt's event loop. No screen is needed: the offscreen platform is used
// unless the environment names one, and the launchers a test starts from a
// bundle inherit that choice.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
