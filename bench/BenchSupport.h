#pragma once

#include "platform/Paths.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// Points HOME and the XDG folders at `root`, so a benchmark never reads or writes the
// user's own settings.
inline void pointHomeAt(const QString& root) {
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
    Paths::resetForTesting();
}

// The benchmark program's main: an application object for Qt's event loop and timers, then
// the benchmarks the command line selects.
inline int runBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
