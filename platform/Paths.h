#pragma once

#include <QString>

// Where Quorrin keeps its files. Every path is computed from HOME and the XDG variables
// the first time it is asked for and kept for the life of the process.
namespace Paths {

QString home();
QString configHome();  // $XDG_CONFIG_HOME or ~/.config
QString dataHome();    // $XDG_DATA_HOME or ~/.local/share
QString stateHome();   // $XDG_STATE_HOME or ~/.local/state
// The user's runtime folder for sockets: $XDG_RUNTIME_DIR; without it, "runtime-<user>" in
// the temporary folder, made 0700 and used only when it is a folder of this user's that
// nobody else may enter. "" when there is none. Read from the environment at every call.
QString runtimeHome();

// The per-user resources folder (0700): the helper programs, the core, config.json, pac/.
QString bundleResourcesPath();
// bundleResourcesPath() + "/config.json"
QString coreConfigPath();
// The user's Library sub-folders.
QString logsPath();           // $XDG_STATE_HOME/quorrin
QString launchAgentsPath();   // $XDG_CONFIG_HOME/quorrin/LaunchAgents
QString preferencesPath();    // $XDG_CONFIG_HOME/quorrin
// The user-defaults file of the standard domain.
QString userDefaultsPath();
// The read-only files shipped with the programs: "resources" beside the executables in
// the build tree; when installed, <datadir>/quorrin reached from the folder of the running
// application (<bindir>), so any prefix and a staged copy work.
QString installedResourcesPath();
// The folder of the helper programs (Gandry, Kiltern, quorrin-agent): the running
// executable's own in the build tree; when installed, <libexecdir>/quorrin reached from the
// application's <bindir>.
QString programsPath();

// Creates `path` and its parents when missing and sets the folder itself to `mode`. A
// symbolic link to a folder at `path` is taken as it is, its folder's mode left alone.
bool ensureDirectory(const QString& path, int mode = 0700);

// Sets the mode of a file or folder of ours at `path`: one this user owns, not a symbolic
// link, and for a file one with no other name (a hard link elsewhere makes it somebody
// else's too). Anything else keeps its mode. Whether the mode was set.
bool restrictOwnEntryMode(const QString& path, int mode);

// Forgets every computed path, so the next call reads the environment again. For tests,
// which give each case its own HOME and XDG folders.
void resetForTesting();

}  // namespace Paths
