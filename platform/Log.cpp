/*
 * Writes each log line to the installed sink, or to the standard streams while none is set.
 * nslog() and print() differ only in the channel they pass to emitLine(), which picks the
 * destination per line. The sink is shared between threads and is read or replaced under one
 * mutex. Nothing is escaped on the way out, so callers run outside text through loggableText()
 * first.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <algorithm>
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
        // The fixed format keeps a percent sign in the line from being read as a conversion.
        syslog(LOG_USER | LOG_NOTICE, "%s", bytes.constData());
    } else {
        std::fprintf(stdout, "%s\n", bytes.constData());
        std::fflush(stdout);
    }
}

void emitLine(LogChannel channel, const QString& line) {
    LogSink sink;
    {
        // Only the copy is made under the lock; a sink that itself logs or calls setLogSink()
        // would otherwise deadlock.
        std::lock_guard lock(sinkMutex());
        sink = currentSink();
    }
    if (sink)
        sink(channel, line);
    else
        writeStandard(channel, line);
}

// Characters that reorder the text around them on screen and in terminals.
bool isBidiControl(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString loggableText(const QString& text) {
    QString out;
    qsizetype kept = std::min(text.size(), kMaxLoggedOutsideChars);
    // A pair cut in half would leave a lone surrogate that no encoder can write.
    if (kept < text.size() && kept > 0 && text.at(kept - 1).isHighSurrogate()) --kept;
    out.reserve(kept + 32);
    for (qsizetype i = 0; i < kept; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n') {
            out += QLatin1String("\\n");
        } else if (c == u'\r') {
            out += QLatin1String("\\r");
        } else if (c == u'\t') {
            out += QLatin1String("\\t");
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || isBidiControl(c)) {
            out += QLatin1String("\\u") + QString::number(c, 16).toUpper().rightJustified(4, u'0');
        } else {
            out += QChar(c);
        }
    }
    // Counts UTF-16 units: 350 plain characters end in "... (50 more characters)".
    if (kept < text.size()) out += QStringLiteral("... (%1 more characters)").arg(text.size() - kept);
    return out;
}

void nslog(const QString& line) { emitLine(LogChannel::NsLog, line); }

void print(const QString& line) { emitLine(LogChannel::Print, line); }

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
