#pragma once

#include "Quorrin/profiles/V2rayItem.h"

#include <QByteArray>

#include <memory>

// Writes the core's "config.json" for `profile` just before the core starts: the profile's
// text is read into a fresh form (which takes the current local settings), built and
// formatted again, stored back into the profile, and the same text replaces the file
// atomically (0600 in the 0700 resources folder).
//
// A profile whose text the import does not understand keeps its stored text (the built
// one would be a default form, not the user's configuration); the file is written all the
// same so the start sequence does not change. Nothing is reported to the caller: failures
// are logged.
void writeCoreConfigFile(V2rayItem& profile);
void writeCoreConfigFile(const std::shared_ptr<V2rayItem>& profile);

// The same in two halves, for a caller that writes the file off the main thread (the write
// waits for the disk): the text built and stored into the profile, on the profile store's
// (main) thread; then the file replaced with it, on any thread.
QByteArray buildCoreConfig(V2rayItem& profile);
void writeCoreConfigText(const QByteArray& text);
