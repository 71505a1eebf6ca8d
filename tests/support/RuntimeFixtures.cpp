/*
 * Small file, script and socket helpers for runtime tests, with blocking calls on plain IPv4
 * sockets. connectTo() is shared by canConnect(), which drops the connection at once, and
 * rawHttp(), which sends its bytes unchanged and splits the reply into status, headers and body. A
 * failure to read, connect or listen shows up as an empty, false or zero result, not as a test
 * failure.
 */
#include "support/RuntimeFixtures.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {
namespace {

sockaddr_in ipv4(const char* address, quint16 port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    return addr;
}

}  // namespace

QString layOutResources() {
    const QString resources = Paths::bundleResourcesPath();
    Paths::ensureDirectory(resources, 0700);
    Paths::ensureDirectory(resources + QStringLiteral("/pac"), 0700);
    return resources;
}

void writeScript(const QString& path, const QString& body) {
    writeFile(path, QByteArray("#!/bin/sh\n") + body.toUtf8() + '\n');
    // Set after the content is written; the mode becomes 0700 whatever the umask gave the new
    // file.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

ListeningSocket::ListeningSocket(const char* address, quint16 port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr = ipv4(address, port);
    socklen_t len = sizeof addr;
    // With port 0 the system picks the port at bind(), and getsockname() writes it back into addr,
    // from which port_ is taken. If any of the three calls fails, ok() is false and port() stays
    // 0.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
}

ListeningSocket::~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

int connectTo(const char* address, quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr = ipv4(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool canConnect(const char* address, quint16 port) {
    const int fd = connectTo(address, port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

QByteArray HttpAnswer::header(const QByteArray& name) const {
    for (const QByteArray& line : headers.split('\n')) {
        // Splitting at the first colon keeps later ones in the value: "Host: a:80" gives "a:80".
        // trimmed() also removes the carriage return that the split at line feeds leaves.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

HttpAnswer rawHttp(quint16 port, const QByteArray& request, const char* address) {
    HttpAnswer answer;
    const int fd = connectTo(address, port);
    if (fd < 0) return answer;
    qsizetype sent = 0;
    while (sent < request.size()) {
        // send() may take part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into
        // an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, request.constData() + sent, static_cast<size_t>(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    QByteArray received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[8192];
    // The deadline is checked between reads, and one read can wait 3 seconds, so the loop can run
    // to about 8 seconds; with a server that keeps the connection open it ends after 3 silent
    // seconds.
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, n);
    }
    ::close(fd);
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) return answer;
    answer.headers = received.left(end);
    answer.body = received.mid(end + 4);
    // "HTTP/1.1 200 OK" splits into three parts, and the second gives 200.
    const QList<QByteArray> statusLine = answer.headers.left(answer.headers.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2) answer.status = statusLine.at(1).toInt();
    return answer;
}

}  // namespace testsupport
