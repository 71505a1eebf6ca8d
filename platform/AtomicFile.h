#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `bytes` so that readers see either the old content or
// the new, never a part: the bytes go to a temporary file in the same folder, named
// "." + the file's name + "." + six letters or digits (created with `mode`), are synced,
// and the temporary file is renamed over `path`. On failure nothing is left behind and the
// old file is unchanged.
//
// The writer holds an exclusive flock on its temporary file for as long as it lives, and
// every write first removes the temporary files of the same `path` whose lock it can take:
// what a writer killed half-way left is gone after the next write. Writers of the same
// file in several threads or processes at once are safe; the last rename wins.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, int mode = 0600);
