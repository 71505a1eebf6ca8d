#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QByteArray>

// The main of a benchmark of windows or menus: a widgets application on the offscreen
// platform, then the benchmarks the command line selects.
inline int runWidgetBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
