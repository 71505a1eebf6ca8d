#pragma once

#include "platform/UniqueFd.h"

#include <QByteArray>
#include <QString>

// Reading the files that a user may put anything in place of (the user defaults, the proxy
// backup, the agent file, the PAC rules...): only a regular file is read. A FIFO, a device
// ("/dev/zero" behind a link), a socket or a folder is refused without waiting for a writer
// and without reading a byte, and a file that is there but cannot be reached (its mode, or
// a folder above it that may not be searched) is told apart from one that is not there, so
// that no caller takes the user's file for absent and writes over it.
enum class FileReadState {
    read,         // the bytes were read (or, when opening, the file is open)
    missing,      // no such file: nothing, or no folder, at the path
    unreachable,  // there may be a file, but it cannot be opened (permissions, I/O, loops)
    notRegular,   // something that is not a regular file
    tooLarge,     // larger than the reader's bound
};

struct OpenedFile {
    UniqueFd fd;  // open for reading when `state` is read
    FileReadState state = FileReadState::missing;
    qint64 size = 0;  // when open
    QString failure;  // why it is not open, with the path; "" when it is
    QString reason;   // the same without the path ("Permission denied", "not a regular file")
};

// Opens the regular file at `path` for reading (blocking reads; the descriptor is never a
// FIFO's or a device's).
OpenedFile openRegularFile(const QString& path);

// What reading a file gave: its bytes, or why there are none.
struct FileContents {
    QByteArray bytes;
    QString failure;  // "" when the bytes were read
    FileReadState state = FileReadState::read;
};

// The bytes of the regular file at `path` when it holds at most `maxBytes`; the failure
// otherwise. Nothing here reads past the bound, even from a file that grows meanwhile.
FileContents readRegularFile(const QString& path, qint64 maxBytes);

// The same with no bound of the reader's own, for the small files that the user edits or
// that come with the programs (the PAC template and rules).
FileContents readRegularFile(const QString& path);
