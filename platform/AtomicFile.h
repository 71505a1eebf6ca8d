#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `bytes` so that readers see either the old content or
// the new, never a part: the bytes go to a temporary file in the same folder (created
// with `mode`), are synced, and the temporary file is renamed over `path`. On failure
// nothing is left behind and the old file is unchanged.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, int mode = 0600);
