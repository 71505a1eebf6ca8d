#include "agent/Supervisor.h"

#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Tells the loader how the start went and lets it go.
void report(UniqueFd& reportFd, const std::string& line) {
    if (!reportFd) return;
    writeAll(reportFd.get(), line + "\n");
    reportFd.reset();
}

// Everything the caller had open stays with the caller: the program must not hold the
// application's sockets, pipes or files for as long as it runs.
void closeInheritedDescriptors(int keep) {
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || fd == own || fd == keep || fd <= 2) continue;
            open.push_back(fd);
        }
        ::closedir(dir);
        for (int fd : open) ::close(fd);
        return;
    }
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd)
        if (fd != keep) ::close(static_cast<int>(fd));
}

// Creates the missing folders above `path` (0700, as they hold the user's logs).
void makeParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
}

// The log is appended to by every run of the program and may hold server addresses:
// only its owner reads it.
// It must be a regular file: a device would have its mode changed, and a FIFO would block
// the program (or, without a reader, never open).
UniqueFd openLog(const std::string& path, std::string& error) {
    if (path.empty()) return UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    makeParents(path);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (!fd) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return fd;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot use " + path + ": not a regular file";
        return UniqueFd();
    }
    ::fcntl(fd.get(), F_SETFL, O_APPEND);
    ::fchmod(fd.get(), 0600);
    return fd;
}

// Puts `fd` on descriptor `target`, kept across exec; `fd` itself is closed unless it is
// `target` already.
bool moveTo(UniqueFd fd, int target) {
    if (!fd) return false;
    if (fd.get() == target) {
        // Keep it across exec.
        return ::fcntl(fd.release(), F_SETFD, 0) == 0;
    }
    return ::dup2(fd.get(), target) == target;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

struct Program {
    const AgentJob& job;
    pid_t supervisor;
    std::vector<char*> argv;
    int sentinelWatch = -1;  // the reading end of the pipe the sentinels watch
    pid_t pid = -1;
    pid_t group = -1;  // the program's process group, while it or anything it left runs
    Clock::time_point lastStart{};
};

void drain(int signalFd, bool& terminate) {
    signalfd_siginfo info{};
    while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGTERM) terminate = true;
    }
}

struct SpawnFailure {
    int stage;  // 1 chdir, 2 exec
    int error;
};

// Replaces the program record: written beside and renamed over it, so a reader never sees
// half a line.
void writeProgramRecord(const std::string& path, pid_t pid) {
    if (path.empty()) return;
    const std::string temporary = path + ".new";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return;
    writeAll(fd.get(), std::to_string(pid) + " " + processStartTime(pid) + "\n");
    fd.reset();
    ::rename(temporary.c_str(), path.c_str());
}

// Ends whatever is left in process group `group`: SIGTERM, then SIGKILL once `grace` has
// passed. The supervisor is the group's subreaper, so everything in it is its child and is
// reaped here.
void endGroup(pid_t group, int signalFd, milliseconds grace, bool& terminate) {
    if (group <= 0) return;
    ::kill(-group, SIGTERM);
    const Clock::time_point deadline = Clock::now() + grace;
    for (;;) {
        int status = 0;
        while (::waitpid(-group, &status, WNOHANG) > 0) {
        }
        if (::kill(-group, 0) != 0) return;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{signalFd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 20)));
        drain(signalFd, terminate);
    }
    ::kill(-group, SIGKILL);
    int status = 0;
    while (::waitpid(-group, &status, 0) > 0 || errno == EINTR) {
    }
}

// Starts the sentinel of the program's group `group`: this program again, as
// "quorrin-agent sentinel <label>", with the watched pipe's reading end as its descriptor
// kSentinelWatchFd. Its pid; -1 when it cannot be started (the program then runs without).
pid_t startSentinel(const Program& p, pid_t group) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Both sides set the group, so it is in place whichever runs first.
        ::setpgid(0, group);
        for (int s : {SIGTERM, SIGCHLD, SIGINT, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Kept across exec; everything else the supervisor holds is close-on-exec.
        if (p.sentinelWatch == kSentinelWatchFd ? ::fcntl(kSentinelWatchFd, F_SETFD, 0) != 0
                                                : ::dup2(p.sentinelWatch, kSentinelWatchFd) != kSentinelWatchFd)
            ::_exit(127);
        std::string name = "quorrin-agent";
        std::string command = "sentinel";
        std::string label = p.job.label;
        char* argv[] = {name.data(), command.data(), label.data(), nullptr};
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    if (pid < 0) {
        writeAll(2, "quorrin-agent: " + p.job.label + ": cannot start the sentinel: " + std::strerror(errno) + "\n");
        return -1;
    }
    ::setpgid(pid, group);
    return pid;
}

// Starts the program in a process group of its own and records it before it may run: the
// child waits for the record to be written, so no program runs unrecorded. On failure the
// reason is returned and also written to the job's standard error (the log), where the
// user looks for the program's own errors.
std::string start(Program& p, const std::string& recordPath) {
    p.lastStart = Clock::now();
    std::optional<PipeEnds> errPipe = makePipe(O_CLOEXEC);
    if (!errPipe) return std::string("cannot start: ") + std::strerror(errno);
    std::optional<PipeEnds> goPipe = makePipe(O_CLOEXEC);
    if (!goPipe) return std::string("cannot start: ") + std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // The program goes when its supervisor goes, however the supervisor ends (unless it
        // ignores SIGTERM: the record is for that).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != p.supervisor) ::_exit(127);
        // The child ends with _exit(): nothing here is closed by a destructor.
        goPipe->write.reset();
        char go = 0;
        ssize_t got;
        do {
            got = ::read(goPipe->read.get(), &go, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) ::_exit(127);
        for (int s : {SIGTERM, SIGCHLD, SIGINT, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        SpawnFailure failure{1, 0};
        if (!p.job.workingDirectory.empty() && ::chdir(p.job.workingDirectory.c_str()) != 0) {
            failure.error = errno;
        } else {
            ::execv(p.argv[0], p.argv.data());
            failure = {2, errno};
        }
        ssize_t ignored = ::write(errPipe->write.get(), &failure, sizeof failure);
        (void)ignored;
        ::_exit(127);
    }
    if (pid < 0) return std::string("cannot start: ") + std::strerror(errno);
    errPipe->write.reset();
    goPipe->read.reset();
    // Both sides set the group, so it is in place whichever runs first.
    ::setpgid(pid, pid);
    // In the group before the program runs, so that nothing of it runs unguarded.
    const pid_t sentinel = startSentinel(p, pid);
    writeProgramRecord(recordPath, pid);
    writeAll(goPipe->write.get(), "g");
    goPipe->write.reset();

    SpawnFailure failure{};
    ssize_t n;
    do {
        n = ::read(errPipe->read.get(), &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    errPipe->read.reset();
    if (n == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (sentinel > 0) {
            ::kill(sentinel, SIGKILL);
            while (::waitpid(sentinel, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (!recordPath.empty()) ::unlink(recordPath.c_str());
        const std::string what = failure.stage == 1 ? "cannot enter " + p.job.workingDirectory
                                                    : "cannot run " + p.job.programArguments.front();
        const std::string reason = what + ": " + std::strerror(failure.error);
        writeAll(2, "quorrin-agent: " + p.job.label + ": " + reason + "\n");
        return reason;
    }
    p.pid = pid;
    p.group = pid;
    return {};
}

// Reaps whatever has ended; when the program is among them, ends what it left in its group
// and forgets it.
void reap(Program& p, int signalFd, const std::string& recordPath, bool& terminate) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(-1, &status, WNOHANG);
        if (r <= 0) break;
        if (r == p.pid) p.pid = -1;
    }
    if (p.pid < 0 && p.group > 0) {
        endGroup(p.group, signalFd, milliseconds(0), terminate);
        p.group = -1;
        if (!recordPath.empty()) ::unlink(recordPath.c_str());
    }
}

// The program and everything in its group: SIGTERM first, so the program can close its
// listeners; SIGKILL when they do not end within the grace time.
void stop(Program& p, int signalFd, milliseconds grace, const std::string& recordPath) {
    bool ignored = false;
    if (p.group > 0) endGroup(p.group, signalFd, grace, ignored);
    p.pid = -1;
    p.group = -1;
    if (!recordPath.empty()) ::unlink(recordPath.c_str());
}

}  // namespace

namespace {

struct ProcessStat {
    char state = 0;
    std::string startTime;
};

// The state and start time of process `pid` from /proc; an empty start time when it does not
// exist.
ProcessStat readProcessStat(pid_t pid) {
    UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    char buffer[1024];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
    fd.reset();
    if (n <= 0) return {};
    const std::string line(buffer, static_cast<std::size_t>(n));
    // "pid (comm) state ..." with the start time the 22nd field; the name may hold spaces
    // and parentheses, so count from the last ')'.
    std::size_t at = line.rfind(')');
    if (at == std::string::npos || at + 2 >= line.size()) return {};
    ProcessStat stat;
    stat.state = line[at + 2];
    for (int field = 2; field < 22; ++field) {
        at = line.find(' ', at + 1);
        if (at == std::string::npos) return {};
    }
    const std::size_t end = line.find(' ', at + 1);
    stat.startTime = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    return stat;
}

}  // namespace

std::string processStartTime(pid_t pid) { return readProcessStat(pid).startTime; }

bool processRuns(pid_t pid, const std::string& startTime) {
    if (pid <= 0 || startTime.empty()) return false;
    const ProcessStat stat = readProcessStat(pid);
    return stat.startTime == startTime && stat.state != 'Z' && stat.state != 'X';
}

void runSupervisor(const AgentJob& job, const SupervisorSettings& settings, int reportFd) {
    // The supervisor ends with _exit(): the descriptors below stay open until the process
    // ends (the lock must), and are owned here only for the paths that close them early.
    // Leader of its own process group; the program gets a group of its own, so that it
    // and what it leaves behind can be ended together, also after the supervisor is gone.
    ::setpgid(0, 0);
    // Orphans of the program become our children, to be reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Above the standard descriptors, whatever the caller had open.
    UniqueFd reporter(::fcntl(reportFd, F_DUPFD_CLOEXEC, 10));
    closeInheritedDescriptors(reporter.get());
    for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    if (::chdir("/") != 0) {
    }

    std::string error;
    // Standard input stays /dev/null; output goes there too until the logs are open, so
    // nothing opened below lands on descriptors 0 to 2.
    UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull || ::dup2(devNull.get(), 1) != 1 || ::dup2(devNull.get(), 2) != 2 || !moveTo(std::move(devNull), 0)) {
        report(reporter, "error: cannot open /dev/null");
        ::_exit(1);
    }

    // One supervisor per label. The lock is a record lock, which the kernel drops when
    // this process ends however it ends, and which tells others the holder's pid.
    const UniqueFd lockFd(::open(settings.lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lockFd) {
        report(reporter, "error: cannot open " + settings.lockPath + ": " + std::strerror(errno));
        ::_exit(1);
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(lockFd.get(), F_SETLK, &lock) != 0) {
        report(reporter, "already");
        ::_exit(0);
    }
    const std::string pidText = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lockFd.get(), 0) == 0) {
        ssize_t ignored = ::pwrite(lockFd.get(), pidText.data(), pidText.size(), 0);
        (void)ignored;
    }

    if (!moveTo(openLog(job.standardOutPath, error), 1)) {
        report(reporter, "error: " + error);
        ::_exit(1);
    }
    if (job.standardErrorPath == job.standardOutPath) {
        if (::dup2(1, 2) != 2) ::_exit(1);
    } else {
        if (!moveTo(openLog(job.standardErrorPath, error), 2)) {
            report(reporter, "error: " + error);
            ::_exit(1);
        }
    }

    // The core looks for its routing data (geoip.dat, geosite.dat) beside its executable;
    // the system's core lies in /usr/bin without it, so point it at the folder of the
    // program as the agent file names it, where the data is laid out beside the link.
    if (!std::getenv("V2RAY_LOCATION_ASSET")) {
        std::string program = job.programArguments.front();
        while (program.rfind("./", 0) == 0) program.erase(0, 2);
        if (program.empty() || program.front() != '/')
            program = (job.workingDirectory.empty() ? std::string() : job.workingDirectory) + "/" + program;
        ::setenv("V2RAY_LOCATION_ASSET", directoryOf(program).c_str(), 1);
    }

    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    // This process shares the caller's session, which may have a terminal: hang-ups and
    // interrupts, from that terminal or sent to this group, change nothing.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    const UniqueFd signalFd(::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd) {
        report(reporter, "error: cannot watch signals");
        ::_exit(1);
    }

    // The sentinels watch this pipe: its writing end stays open here, unused, until this
    // process ends.
    std::optional<PipeEnds> sentinelPipe = makePipe(O_CLOEXEC);
    if (!sentinelPipe) {
        report(reporter, "error: cannot watch the supervisor");
        ::_exit(1);
    }
    const int sentinelWatch = sentinelPipe->read.get();
    [[maybe_unused]] const int keptOpen = sentinelPipe->write.release();

    Program program{job, ::getpid(), {}, sentinelWatch, -1, -1, {}};
    std::vector<std::string> arguments = job.programArguments;
    for (std::string& a : arguments) program.argv.push_back(a.data());
    program.argv.push_back(nullptr);
    const milliseconds throttle = std::max(settings.throttle, kMinimumThrottle);

    // The loader learns whether the program runs: one that cannot start at all leaves
    // nothing loaded behind.
    const std::string failure = start(program, settings.programRecordPath);
    if (!failure.empty()) {
        report(reporter, "error: " + failure);
        ::_exit(1);
    }
    report(reporter, "ok " + std::to_string(program.pid));

    bool terminate = false;
    for (;;) {
        int timeout = -1;
        if (program.pid < 0) {
            if (!job.keepAlive) break;
            const auto next = program.lastStart + throttle;
            const auto left = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
            if (left <= 0) {
                start(program, settings.programRecordPath);
                continue;
            }
            timeout = static_cast<int>(left);
        }
        pollfd pfd{signalFd.get(), POLLIN, 0};
        ::poll(&pfd, 1, timeout);
        drain(signalFd.get(), terminate);
        if (terminate) break;
        reap(program, signalFd.get(), settings.programRecordPath, terminate);
        if (terminate) break;
    }
    stop(program, signalFd.get(), settings.grace, settings.programRecordPath);
    ::_exit(0);
}

std::vector<pid_t> groupMembers(pid_t group) {
    std::vector<pid_t> members;
    DIR* proc = ::opendir("/proc");
    if (!proc) return members;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (!(fields >> state >> ppid >> pgrp)) continue;
        if (pgrp == group && state != 'Z' && state != 'X') members.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return members;
}

int runSentinel() {
    struct stat st {};
    if (::fstat(kSentinelWatchFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 2;
    // Nothing is ever written: the read returns when the last writer, the supervisor, is gone.
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(kSentinelWatchFd, &byte, 1);
        if (n == 0) break;
        // A pipe that cannot be read tells nothing; ending the program on that would be
        // worse than not guarding it.
        if (n < 0 && errno != EINTR) return 1;
    }
    // The SIGTERM below is for the others; this process goes with the SIGKILL.
    ::signal(SIGTERM, SIG_IGN);
    ::kill(0, SIGTERM);
    const pid_t self = ::getpid();
    const Clock::time_point deadline = Clock::now() + kSentinelGrace;
    while (Clock::now() < deadline) {
        const std::vector<pid_t> left = groupMembers(::getpgrp());
        if (std::all_of(left.begin(), left.end(), [self](pid_t pid) { return pid == self; })) break;
        ::usleep(10000);
    }
    ::kill(0, SIGKILL);
    return 0;
}
