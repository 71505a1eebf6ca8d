#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Nothing a test does may touch the real desktop or the real user's files.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testsupport::isolateProcess();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
