#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// A small HTTP file server for the PAC file, listening on 127.0.0.1 only and answering on
// its own threads.
//
// It answers GET and HEAD. A request names one file directly inside a shared folder, by one
// path segment after the folder's prefix; only regular files are served (no folders, no
// symbolic links, no file with more than one name), never a name that begins with "." and
// never "config.json", which holds the server credentials. An empty segment is answered
// with the folder's first default file that exists. The Host header must name 127.0.0.1 or
// localhost, so a web page that points a name of its own at this address cannot read the
// files.
class LocalFileServer {
public:
    // How long a connection may wait for a request: the first one, the next one kept alive,
    // and the rest of a request head that has begun. A PAC client sends its request at once;
    // one that trickles its head is dropped when this runs out.
    static constexpr std::chrono::milliseconds kDefaultHeadTimeout{3000};

    explicit LocalFileServer(std::chrono::milliseconds headTimeout = kDefaultHeadTimeout);
    ~LocalFileServer();
    LocalFileServer(const LocalFileServer&) = delete;
    LocalFileServer& operator=(const LocalFileServer&) = delete;

    // Serves the files of `folder` under `prefix` ("/", "/pac/"). Call before start().
    void shareFolder(const QString& prefix, const QString& folder, const QStringList& defaultFiles);

    // Starts listening on 127.0.0.1:`port`. False with `error` set when the port cannot be
    // listened on. An object starts at most once.
    bool start(quint16 port, QString* error);

    // Closes the listening socket, then waits until the server's threads have finished. A
    // server that never started, or has stopped, is left as it is.
    void stop();

    bool isListening() const;
    // The port it listens on; 0 when it does not listen.
    quint16 port() const;

    // Whether a server sharing `folder` answers a request for `name` in it with the file now:
    // the very rule its requests are answered by. Before the desktop is pointed at the PAC
    // address, the PAC file is asked about here, so that a file the server would refuse
    // (a link, unreadable, a FIFO, a folder) is never taken for one it serves. Nothing is
    // read and a FIFO is not opened.
    static bool serves(const QString& folder, const QString& name);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

namespace V2rayLaunch {

// The process-wide server: idle until startPacServer() replaces it by a new one.
LocalFileServer& webServer();

// The port the server takes: the "localPacPort" setting read as a port (1 to 65535), and its
// default when it is absent or not such a number.
quint16 pacServerPort();

// Stops the running server, makes a new one serving the resources folder under "/" and its
// "pac" folder under "/pac/", and starts it on pacServerPort(). The outcome is printed:
// "webServer.start at:<port>" or "webServer.start error:<why>"; false, with the same why in
// `error`, when it does not listen. Like stopPacServer, it runs on the runtime's worker
// thread (RuntimeWorker::runHere), after the steps already posted.
bool startPacServer(QString* error = nullptr);

// Before the desktop is pointed at the PAC address: true when the server listens on the port
// that the address names (pacServerPort(), as the setting is now). One that listens on another
// port, saved since it started, is started again on this one first; false, with why in `why`
// (in the words of the port check, naming the port), when nothing of ours listens there.
bool pacServerReady(QString* why);

// Stops the process-wide server; harmless when nothing runs.
void stopPacServer();

}  // namespace V2rayLaunch
