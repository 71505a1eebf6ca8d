// Kiltern -cmd port -h <host> -p <port>
//
// Prints "ok" when a TCP listener can be opened on host:port right now, otherwise one line
// that says why. The socket is made the way the core makes its own listeners (SO_REUSEADDR,
// bind, listen), so a port that the core or any other program listens on is reported busy,
// while a port whose last connections linger in TIME_WAIT counts as free, as it does for
// the core. The listener is closed again before the program ends.

#include "platform/PortNumber.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage = "usage: Kiltern -cmd port -h <host> -p <port>";

// The answer is read as one line: whatever came from outside is shown without line breaks
// or other control characters.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out;
}

int answer(const std::string& line, int status) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    return status;
}

bool readPort(const std::string& text, unsigned& port) {
    const std::optional<std::uint16_t> parsed = parsePort(std::string_view(text));
    if (!parsed) return false;
    port = *parsed;
    return true;
}

std::string endpoint(const std::string& host, unsigned port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Opens and closes a listener on the address; 0 on success, else the errno of the failed step.
int tryListen(const addrinfo& address) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return errno;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int error = 0;
    if (::bind(fd, address.ai_addr, address.ai_addrlen) != 0 || ::listen(fd, 1) != 0) error = errno;
    ::close(fd);
    return error;
}

int checkPort(const std::string& host, const std::string& portText) {
    unsigned port = 0;
    if (!readPort(portText, port)) return answer("invalid port: " + printable(portText), 1);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr)
        return answer("cannot resolve " + printable(host) + ": " + ::gai_strerror(rc), 1);

    // A name with several addresses is listened on as the core does: its first IPv4
    // address, else its first address.
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    const int error = tryListen(*chosen);
    ::freeaddrinfo(found);
    if (error != 0) return answer("cannot listen on " + endpoint(printable(host), port) + ": " + std::strerror(error), 1);
    return answer("ok", 0);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string command, host, port;
    bool haveCommand = false, haveHost = false, havePort = false;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& flag = args[i];
        const std::string& value = args[i + 1];
        if (flag == "-cmd") {
            command = value;
            haveCommand = true;
        } else if (flag == "-h") {
            host = value;
            haveHost = true;
        } else if (flag == "-p") {
            port = value;
            havePort = true;
        } else {
            return answer(kUsage, 2);
        }
    }
    if (args.size() % 2 != 0 || !haveCommand) return answer(kUsage, 2);
    if (command != "port") return answer("unknown command: " + printable(command), 2);
    if (!haveHost || !havePort) return answer(kUsage, 2);
    return checkPort(host, port);
}
