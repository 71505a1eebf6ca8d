#include "platform/Log.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

void writeStandard(LogChannel channel, const QString& line) {
    const QByteArray bytes = line.toUtf8();
    if (channel == LogChannel::NsLog) {
        std::fprintf(stderr, "%s\n", bytes.constData());
        std::fflush(stderr);
        syslog(LOG_USER | LOG_NOTICE, "%s", bytes.constData());
    } else {
        std::fprintf(stdout, "%s\n", bytes.constData());
        std::fflush(stdout);
    }
}

void emitLine(LogChannel channel, const QString& line) {
    LogSink sink;
    {
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink)
        sink(channel, line);
    else
        writeStandard(channel, line);
}

}  // namespace

void nslog(const QString& line) { emitLine(LogChannel::NsLog, line); }

void print(const QString& line) { emitLine(LogChannel::Print, line); }

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
