// Loses 4096 bytes from inside a timer's slot, run by the Qt (and GLib) event loop, and
// nothing else. scripts/test.sh runs it under LeakSanitizer with the project's suppressions
// and fails when the leak is not reported: a suppression that names a whole library the
// event loop runs through would hide every leak of the application's own slots.
//
// "planted_leak QApplication" runs the slot in a QApplication's event loop, as the tray
// application's and its windows' slots run: their leaks are reported through Qt Widgets'
// frames (QApplication::notify), which a QCoreApplication's never pass. Without an argument,
// or with "QCoreApplication", in a QCoreApplication's.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
// Written through a volatile pointer so the allocation is neither optimised away nor still
// referenced when the leak check runs.
char* volatile lastAllocation = nullptr;
}  // namespace

int main(int argc, char** argv) {
    const char* kind = argc > 1 ? argv[1] : "QCoreApplication";
    std::unique_ptr<QCoreApplication> app;
    if (std::strcmp(kind, "QApplication") == 0) {
        app = std::make_unique<QApplication>(argc, argv);
    } else if (std::strcmp(kind, "QCoreApplication") == 0) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        std::fprintf(stderr, "usage: planted_leak [QCoreApplication|QApplication]\n");
        return 2;
    }
    QCoreApplication* loop = app.get();
    QTimer::singleShot(1, loop, [loop] {
        lastAllocation = new char[4096];
        lastAllocation[0] = 1;
        lastAllocation = nullptr;
        loop->quit();
    });
    return loop->exec();
}
