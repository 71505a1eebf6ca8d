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
    // A sanitized core on a busy machine can take longer than a user's ten seconds to accept;
    // a test meant to watch a start fail sets a short bound of its own. The programs the tests
    // start inherit it.
    if (!qEnvironmentVariableIsSet("QUORRIN_CORE_UP_BOUND_MS")) qputenv("QUORRIN_CORE_UP_BOUND_MS", "120000");
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
