/*
 * Turns an agent's property-list file into an AgentJob and decides which labels may name one.
 * Reading goes in stages: file bytes, parsed dictionary, required keys, optional keys. The first
 * failure among the required parts sets the error text and returns nothing, while an unusable
 * optional value just falls back to its default.
 */
#include "agent/AgentJob.h"

#include "platform/PropertyList.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QVariantMap>

namespace {

std::string bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace

bool isUsableLabel(const QString& label) {
    if (label.isEmpty() || label.size() > 200) return false;
    if (label == QLatin1String(".") || label == QLatin1String("..")) return false;
    for (QChar c : label) {
        if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    }
    return true;
}

// `error` is written without a null check, so callers must pass a valid pointer; on success it is
// left untouched.
std::optional<AgentJob> readAgentJob(const QString& path, QString* error) {
    // An agent file is a few hundred bytes; anything huge is not one. Only a regular file:
    // a FIFO in its place would keep the command waiting for a writer.
    const FileContents file = readRegularFile(path, 1 << 20);
    if (!file.failure.isEmpty()) {
        *error = file.failure;
        return std::nullopt;
    }
    const std::optional<QVariant> root = PropertyList::parse(file.bytes);
    if (!root || root->typeId() != QMetaType::QVariantMap) {
        *error = path + QStringLiteral(": not a property list holding a dictionary");
        return std::nullopt;
    }
    const QVariantMap map = root->toMap();

    AgentJob job;
    const QVariant label = map.value(QStringLiteral("Label"));
    // A missing key yields an invalid QVariant, so the type test rejects both an absent and a
    // mistyped label.
    if (label.typeId() != QMetaType::QString || !isUsableLabel(label.toString())) {
        *error = path + QStringLiteral(": missing or unusable \"Label\"");
        return std::nullopt;
    }
    job.label = bytes(label.toString());

    const QVariant arguments = map.value(QStringLiteral("ProgramArguments"));
    if (arguments.typeId() == QMetaType::QVariantList) {
        for (const QVariant& a : arguments.toList()) {
            if (a.typeId() != QMetaType::QString) {
                // One non-string entry discards the whole list instead of being skipped, which
                // would shift later arguments: ["/bin/x", 5, "a"] becomes empty and fails the
                // check below.
                job.programArguments.clear();
                break;
            }
            job.programArguments.push_back(a.toString().toStdString());
        }
    }
    if (job.programArguments.empty() || job.programArguments.front().empty()) {
        *error = path + QStringLiteral(": missing or unusable \"ProgramArguments\"");
        return std::nullopt;
    }

    const auto text = [&map](const char* key) {
        const QVariant v = map.value(QLatin1String(key));
        return v.typeId() == QMetaType::QString ? bytes(v.toString()) : std::string();
    };
    job.workingDirectory = text("WorkingDirectory");
    job.standardOutPath = text("StandardOutPath");
    job.standardErrorPath = text("StandardErrorPath");
    const QVariant keepAlive = map.value(QStringLiteral("KeepAlive"));
    // The type test matters because toBool() alone would also accept the string "true".
    job.keepAlive = keepAlive.typeId() == QMetaType::Bool && keepAlive.toBool();
    return job;
}
