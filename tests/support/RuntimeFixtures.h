#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// Creates the resources folder of the current HOME (0700) with an empty "pac" folder and
// returns its path.
QString layOutResources();

// Writes `body` to `path` as an executable shell script ("#!/bin/sh" is added).
void writeScript(const QString& path, const QString& body);

// Reads a whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// A TCP socket listening on address:port (port 0: one the system picks) until destroyed,
// with SO_REUSEADDR as servers usually set it.
class ListeningSocket {
public:
    explicit ListeningSocket(const char* address = "127.0.0.1", quint16 port = 0);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;
    bool ok() const { return fd_ >= 0; }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// True when a TCP connection to address:port is accepted within a second.
bool canConnect(const char* address, quint16 port);

struct HttpAnswer {
    int status = 0;          // 0 when no answer came
    QByteArray headers;      // the status line and header lines as received
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
};

// Sends `request` as it stands over one connection to address:port and reads the answer
// until the server closes the connection (bounded to a few seconds).
HttpAnswer rawHttp(quint16 port, const QByteArray& request, const char* address = "127.0.0.1");

}  // namespace testsupport
