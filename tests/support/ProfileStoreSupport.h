#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// Runs tests/tools/profile_store_probe with `commands` in the current HOME; its standard
// output, or nothing when it did not exit with status 0 within 30 seconds.
std::optional<QStringList> runProfileStoreProbe(const QStringList& commands);

// The lines of `output` that start with `tag` + tab, without the tag.
QStringList probeLines(const QStringList& output, const QString& tag);

}  // namespace testsupport
