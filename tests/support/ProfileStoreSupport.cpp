#include "support/ProfileStoreSupport.h"

#include "support/TestEnvironment.h"

#include "platform/ProcessRunner.h"
#include "platform/UserDefaults.h"

namespace testsupport {

std::optional<QStringList> runProfileStoreProbe(const QStringList& commands) {
    // The probe reads and writes the defaults file; hand it over flushed, and read it back
    // fresh afterwards.
    UserDefaults::resetStandardForTesting();
    const ProcessRunner::Result result = ProcessRunner::runForOutput(binDir() + QStringLiteral("/profile_store_probe"),
                                                                     commands, std::chrono::seconds(30));
    UserDefaults::resetStandardForTesting();
    if (!result.succeeded()) return std::nullopt;
    return QString::fromUtf8(result.output).split(u'\n', Qt::SkipEmptyParts);
}

QStringList probeLines(const QStringList& output, const QString& tag) {
    QStringList lines;
    const QString prefix = tag + u'\t';
    for (const QString& line : output)
        if (line.startsWith(prefix)) lines.append(line.mid(prefix.size()));
    return lines;
}

}  // namespace testsupport
