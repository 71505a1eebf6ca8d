#include "platform/ProcessRunner.h"

#include "platform/UniqueFd.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ProcessRunner {
namespace {

using Clock = std::chrono::steady_clock;

// How long a finished program's output pipe may stay open (held by a grandchild) before
// we stop reading.
constexpr std::chrono::milliseconds kGraceAfterExit = 200ms;

// The program files held by holdProgram(), by the path they were held for. Held until
// the process ends.
std::mutex& heldMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, int>& heldPrograms() {
    static std::map<std::string, int> held;
    return held;
}

struct Argv {
    std::vector<std::string> storage;
    std::vector<char*> pointers;
    int programFd = -1;  // run this held file instead of the path, which names none now
    Argv(const QString& program, const QStringList& arguments) {
        storage.push_back(QFile::encodeName(program).toStdString());
        for (const QString& a : arguments) storage.push_back(a.toUtf8().toStdString());
        for (std::string& s : storage) pointers.push_back(s.data());
        pointers.push_back(nullptr);
        if (::access(storage.front().c_str(), F_OK) != 0 && errno == ENOENT) {
            std::lock_guard lock(heldMutex());
            const auto it = heldPrograms().find(storage.front());
            if (it != heldPrograms().end()) programFd = it->second;
        }
    }
};

void closeFrom(int lowest) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0) == 0) return;
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = lowest; fd < (max > 0 ? max : 1024); ++fd) ::close(static_cast<int>(fd));
}

// Executes the program without copying this process: posix_spawn runs the child in our
// memory until its exec. A fork would copy the page tables of a large process and leave
// every page of it to be copied again on our next write to it, which with a long profile
// list costs the main thread far more than the program's whole run. Returns the pid, or -1
// when the program could not be executed.
pid_t spawnInPlace(const Argv& argv, int stdoutFd, int stderrFd, bool silenceOutput) {
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull) return -1;
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    bool ready = ::posix_spawn_file_actions_adddup2(&actions, devNull.get(), 0) == 0;
    if (stdoutFd >= 0)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1) == 0;
    else if (silenceOutput)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, devNull.get(), 1) == 0;
    if (stderrFd >= 0)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, stderrFd, 2) == 0;
    else if (silenceOutput)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, devNull.get(), 2) == 0;
    // Only 0-2 reach the program.
    ready = ready && ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // Default signal dispositions and mask for the new program, as after a fork and exec.
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ready = ready && ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            ::posix_spawnattr_setsigdefault(&attributes, &pipe) == 0 &&
            ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    if (ready && ::posix_spawn(&pid, argv.pointers[0], &actions, &attributes, argv.pointers.data(), environ) != 0)
        pid = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Forks and executes. `stdoutFd` and `stderrFd` become the child's standard output and
// error when >= 0. In the child only async-signal-safe calls are made. Returns the pid, or
// -1 when the program could not be executed (the child reports exec failures through a
// close-on-exec pipe).
// A detached start and a held program file need steps the in-place start has not.
pid_t spawn(const Argv& argv, int stdoutFd, int stderrFd, bool detach, bool silenceOutput) {
    if (!detach && argv.programFd < 0) return spawnInPlace(argv, stdoutFd, stderrFd, silenceOutput);
    std::optional<PipeEnds> errPipe = makePipe(O_CLOEXEC);
    if (!errPipe) return -1;
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (detach) {
            ::setsid();
            if (::fork() != 0) ::_exit(0);
        }
        // Default signal dispositions and mask for the new program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        // The child ends in exec or _exit, so no owner here ever closes anything.
        // A held program file moves above the descriptors set up below.
        const int held = argv.programFd >= 0 ? ::fcntl(argv.programFd, F_DUPFD_CLOEXEC, 10) : -1;
        ::dup2(devNull.get(), 0);
        if (stdoutFd >= 0)
            ::dup2(stdoutFd, 1);
        else if (silenceOutput)
            ::dup2(devNull.get(), 1);
        if (stderrFd >= 0)
            ::dup2(stderrFd, 2);
        else if (silenceOutput)
            ::dup2(devNull.get(), 2);
        // Keep only 0-2 and the exec error pipe.
        const int keep = errPipe->write.get();
        if (keep != 3) {
            ::dup2(keep, 3);
            ::fcntl(3, F_SETFD, FD_CLOEXEC);
        }
        if (held >= 0) {
            // Executed through its descriptor: the path names no file any more.
            ::dup3(held, 4, O_CLOEXEC);
            closeFrom(5);
            ::syscall(SYS_execveat, 4, "", argv.pointers.data(), environ, AT_EMPTY_PATH);
        } else {
            closeFrom(4);
            ::execv(argv.pointers[0], argv.pointers.data());
        }
        const int err = errno;
        ssize_t ignored = ::write(3, &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    devNull.reset();
    // Our copy of the write end must go, or the read below would never see the end.
    errPipe->write.reset();
    if (pid < 0) return -1;
    int childErr = 0;
    ssize_t n;
    do {
        n = ::read(errPipe->read.get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    errPipe->read.reset();
    if (detach) {
        // The intermediate child exits at once; the program lives on under init.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return n > 0 ? -1 : pid;
    }
    if (n > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// Waits for `pid` until `deadline`; kills it when the deadline passes. Fills the result.
void reap(pid_t pid, Clock::time_point deadline, Result& result) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) {
                result.exited = true;
                result.exitStatus = WEXITSTATUS(status);
            }
            return;
        }
        if (r < 0 && errno != EINTR) return;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            return;
        }
        ::usleep(2000);
    }
}

bool hasExited(pid_t pid, Result& result) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r != pid) return false;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    }
    return true;
}

// Reads `fd` (the read end of the child's output pipe) until the output ends, the bound
// passes, or a short grace after the child's exit, handing every piece to `take`; then
// reaps the child. Fills the result.
void readUntilEnd(pid_t pid, UniqueFd fd, Clock::time_point deadline, Result& result,
                  const std::function<void(const char*, std::size_t)>& take) {
    bool reaped = false;
    Clock::time_point exitSeen{};
    char buffer[16384];
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        if (!reaped && hasExited(pid, result)) {
            reaped = true;
            exitSeen = now;
        }
        if (reaped && now - exitSeen >= kGraceAfterExit) break;
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of output
        take(buffer, static_cast<std::size_t>(n));
        if (reaped) exitSeen = Clock::now();
    }
    fd.reset();
    if (!reaped) reap(pid, deadline, result);
}

}  // namespace

Result runForOutput(const QString& program, const QStringList& arguments, std::chrono::milliseconds bound) {
    Result result;
    const Clock::time_point deadline = Clock::now() + bound;
    std::optional<PipeEnds> out = makePipe(O_CLOEXEC);
    if (!out) return result;
    const Argv argv(program, arguments);
    const pid_t pid = spawn(argv, out->write.get(), -1, false, false);
    // Only the child writes: the end of its output shows once its copies are closed.
    out->write.reset();
    if (pid < 0) return result;
    result.started = true;
    readUntilEnd(pid, std::move(out->read), deadline, result,
                 [&result](const char* data, std::size_t size) { result.output.append(data, qsizetype(size)); });
    return result;
}

Result runAndWait(const QString& program, const QStringList& arguments, std::chrono::milliseconds bound) {
    Result result;
    const Clock::time_point deadline = Clock::now() + bound;
    const Argv argv(program, arguments);
    const pid_t pid = spawn(argv, -1, -1, false, false);
    if (pid < 0) return result;
    result.started = true;
    reap(pid, deadline, result);
    return result;
}

Result runKeepingErrorTail(const QString& program, const QStringList& arguments, qsizetype keptBytes,
                           std::chrono::milliseconds bound) {
    Result result;
    const Clock::time_point deadline = Clock::now() + bound;
    std::optional<PipeEnds> err = makePipe(O_CLOEXEC);
    if (!err) return result;
    const Argv argv(program, arguments);
    const pid_t pid = spawn(argv, -1, err->write.get(), false, false);
    err->write.reset();
    if (pid < 0) return result;
    result.started = true;
    const qsizetype kept = std::max<qsizetype>(keptBytes, 0);
    QByteArray& tail = result.errorTail;
    readUntilEnd(pid, std::move(err->read), deadline, result, [&tail, kept](const char* data, std::size_t size) {
        // What the program says still reaches our own standard error, whole.
        for (std::size_t written = 0; written < size;) {
            const ssize_t n = ::write(STDERR_FILENO, data + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        // Only the end is kept: dropped in large steps, so a long stream is not moved byte by byte.
        tail.append(data, qsizetype(size));
        if (tail.size() > 2 * kept + 16384) tail.remove(0, tail.size() - kept);
    });
    if (tail.size() > kept) tail.remove(0, tail.size() - kept);
    return result;
}

bool holdProgram(const QString& path) {
    const std::string name = QFile::encodeName(path).toStdString();
    const int fd = ::open(name.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    std::lock_guard lock(heldMutex());
    int& slot = heldPrograms()[name];
    if (slot > 0) ::close(slot);
    slot = fd;
    return true;
}

bool startDetached(const QString& program, const QStringList& arguments) {
    const Argv argv(program, arguments);
    return spawn(argv, -1, -1, true, true) >= 0;
}

}  // namespace ProcessRunner
