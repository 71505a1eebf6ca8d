// Loses 4096 bytes from inside a timer's slot, run by the Qt (and GLib) event loop, and
// nothing else. scripts/test.sh runs it under LeakSanitizer with the project's suppressions
// and fails when the leak is not reported: a suppression that names a whole library the
// event loop runs through would hide every leak of the application's own slots.
#include <QCoreApplication>
#include <QTimer>

namespace {
// Written through a volatile pointer so the allocation is neither optimised away nor still
// referenced when the leak check runs.
char* volatile lastAllocation = nullptr;
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(1, &app, [&app] {
        lastAllocation = new char[4096];
        lastAllocation[0] = 1;
        lastAllocation = nullptr;
        app.quit();
    });
    return app.exec();
}
