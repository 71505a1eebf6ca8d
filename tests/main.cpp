#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#ifdef QUORRIN_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
// Unit and acceptance tests need no widgets; Qt Gui still lets the screen scan and QImage
// work, on the offscreen platform, so no display is needed.
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char** argv) {
    // Nothing a test does may touch the real desktop or the real user's files.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::isolateProcess();
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
