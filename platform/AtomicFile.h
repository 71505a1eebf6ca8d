#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Replaces the file at `path` with `bytes` so that readers see either the old content or
// the new, never a part: the bytes go to a temporary file in the same folder, named
// "." + the file's name + "." + six letters or digits (created with `mode`), are synced,
// and the temporary file is renamed over `path`. On failure nothing is left behind and the
// old file is unchanged.
//
// The temporary file is synced before the rename, and the folder after it, so that the
// new content and its name survive a power loss once this returns true.
//
// The writer holds an exclusive flock on its temporary file for as long as it lives, and
// every write first removes the temporary files of the same `path` whose lock it can take:
// what a writer killed half-way left is gone after the next write. Writers of the same
// file in several threads or processes at once are safe; the last rename wins.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, int mode = 0600);

// Hands the new content to `write` in pieces: `write` calls the function it is given with
// each piece in turn (false from that function: the piece could not be written) and
// answers whether the whole content was handed over. The rest as above: a write that fails
// or that `write` abandons leaves the old file as it was.
using AtomicFilePut = std::function<bool(const char* data, qsizetype size)>;
bool writeFileAtomically(const QString& path, const std::function<bool(const AtomicFilePut& put)>& write,
                         int mode = 0600);
