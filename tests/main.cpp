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
    const int status = RUN_ALL_TESTS();
    // GoogleTest counts a skipped test as passed in its exit status. ctest gives its entries
    // the status that says "passed, but some tests were skipped" (cmake/GTestSuites.cmake);
    // only a run with no failure returns it, and a sanitizer's report at exit still replaces it.
    bool skipStatusSet = false;
    const int skipStatus = qEnvironmentVariableIntValue("QUORRIN_TEST_SKIP_STATUS", &skipStatusSet);
    if (status == 0 && skipStatusSet && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return skipStatus;
    }
    return status;
}
