#include "agent/AgentControl.h"

#include "agent/Supervisor.h"

#include "platform/AgentFiles.h"
#include "platform/Paths.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace AgentControl {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// How long a loader waits for its supervisor to report. The wait ends as soon as the
// supervisor reports or ends, so the bound only cuts one that hangs: generous, since on a
// busy machine starting the program alone can take seconds.
constexpr milliseconds kStartBound = 60s;
// After the supervisor's own grace for the program: how long it may take to end itself
// before it is killed. The short bounds decide only when SIGTERM gives way to SIGKILL.
constexpr milliseconds kSupervisorExitBound = 3s;
// How long a process that got SIGKILL may take to be gone. It cannot refuse, but it ends
// only when the scheduler runs it, which on a loaded machine can take seconds: what the
// next start needs gone is waited for by its pid and start time, and this bound only cuts
// one that hangs in the kernel.
constexpr milliseconds kGoneBound = 60s;
// How long the sockets of processes that are gone may take to close.
constexpr milliseconds kCleanupBound = 2s;

QString agentsPath() { return AgentFiles::folder(); }

std::string bytes(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The restart throttle in milliseconds. QUORRIN_AGENT_THROTTLE_MS replaces the standard ten
// seconds; the tests set it so that a restart does not take ten seconds to watch.
milliseconds throttleFromEnvironment() {
    const char* text = std::getenv("QUORRIN_AGENT_THROTTLE_MS");
    if (!text || !*text) return SupervisorSettings{}.throttle;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 3600 * 1000) return SupervisorSettings{}.throttle;
    return std::max(milliseconds(value), kMinimumThrottle);
}

bool waitFor(const std::function<bool()>& done, milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::set<std::string> socketInodes(const std::vector<pid_t>& pids) {
    std::set<std::string> inodes;
    for (pid_t pid : pids) {
        const std::string dirPath = "/proc/" + std::to_string(pid) + "/fd";
        DIR* dir = ::opendir(dirPath.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            char target[128];
            const std::string link = dirPath + "/" + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string t(target, static_cast<std::size_t>(n));
            if (t.rfind("socket:[", 0) == 0 && t.back() == ']') inodes.insert(t.substr(8, t.size() - 9));
        }
        ::closedir(dir);
    }
    return inodes;
}

// True while any of `inodes` is still an open TCP or UDP socket; a port stays taken until
// then.
bool anySocketOpen(const std::set<std::string>& inodes) {
    if (inodes.empty()) return false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string field;
            // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
            for (int i = 0; i < 10 && (fields >> field); ++i) {
            }
            if (inodes.count(field)) return true;
        }
    }
    return false;
}

std::string programRecordPath(const QString& label) { return bytes(AgentFiles::programRecordPath(label)); }

// The process group that the record names, when something of it still runs: the program
// itself (when it is the process that was recorded, not a later one with its pid) or what
// it left in its group. 0 otherwise.
pid_t recordedGroup(const std::string& recordPath) {
    // A line of two numbers; a FIFO or a device in its place is no record.
    const FileContents record = readRegularFile(QFile::decodeName(QByteArray::fromStdString(recordPath)), AgentFiles::kMaxProgramRecordBytes);
    std::istringstream in(record.bytes.toStdString());
    long long pid = 0;
    std::string startTime;
    if (!(in >> pid >> startTime) || pid <= 1) return 0;
    const pid_t group = static_cast<pid_t>(pid);
    const std::string now = processStartTime(group);
    if (!now.empty()) {
        // The leader lives: it must be the recorded one and still lead its group.
        return now == startTime && ::getpgid(group) == group ? group : 0;
    }
    // The leader is gone; while its group has members its pid cannot be given to another
    // process, so the members are what it left.
    return groupMembers(group).empty() ? 0 : group;
}

// Ends the program group of `label` that a supervisor killed without a chance to stop it
// left running, and removes its record. False when something of it does not end.
bool stopOrphanedProgram(const QString& label, std::set<std::string>* inodes) {
    const std::string record = programRecordPath(label);
    const pid_t group = recordedGroup(record);
    if (group > 0) {
        const std::vector<pid_t> members = groupMembers(group);
        if (inodes) {
            const std::set<std::string> own = socketInodes(members);
            inodes->insert(own.begin(), own.end());
        }
        ::kill(-group, SIGTERM);
        const auto groupEmpty = [&] { return groupMembers(group).empty(); };
        if (!waitFor(groupEmpty, SupervisorSettings{}.grace)) {
            ::kill(-group, SIGKILL);
            if (!waitFor(groupEmpty, kGoneBound)) return false;
        }
    }
    ::unlink(record.c_str());
    return true;
}

}  // namespace

QString lockPath(const QString& label) { return AgentFiles::lockPath(label); }

pid_t runningSupervisor(const QString& label) { return AgentFiles::runningSupervisor(label); }

int load(const AgentJob& job) {
    const QString label = QString::fromStdString(job.label);
    if (!Paths::ensureDirectory(Paths::stateHome() + QStringLiteral("/quorrin"), 0700) ||
        !Paths::ensureDirectory(agentsPath(), 0700)) {
        std::fprintf(stderr, "quorrin-agent: cannot create %s\n", bytes(agentsPath()).c_str());
        return 1;
    }
    if (runningSupervisor(label) > 0) {
        std::fprintf(stderr, "quorrin-agent: %s: already loaded\n", job.label.c_str());
        return 0;
    }
    // A program that outlived its supervisor would hold the ports the new one needs.
    if (!stopOrphanedProgram(label, nullptr)) {
        std::fprintf(stderr, "quorrin-agent: %s: a program left by an earlier supervisor does not end\n",
                     job.label.c_str());
        return 1;
    }

    SupervisorSettings settings;
    settings.lockPath = bytes(lockPath(label));
    settings.programRecordPath = programRecordPath(label);
    settings.throttle = throttleFromEnvironment();

    std::optional<PipeEnds> reportPipe = makePipe(O_CLOEXEC);
    if (!reportPipe) {
        std::fprintf(stderr, "quorrin-agent: %s\n", std::strerror(errno));
        return 1;
    }
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Reparented away from us by the second fork, so the supervisor outlives the program
        // that loaded it; it leads a process group of its own and ignores the terminal's
        // signals. It stays in the caller's session: a new session is a new scheduling group
        // (autogroup), and on a busy machine the kernel may leave the first processes of a
        // new group unscheduled for many seconds, the supervisor and its program with them.
        // Both children end with _exit(): no destructor closes anything there.
        reportPipe->read.reset();
        const pid_t supervisor = ::fork();
        if (supervisor < 0) {
            const std::string why = std::string("cannot start the supervisor: ") + std::strerror(errno) + "\n";
            ssize_t ignored = ::write(reportPipe->write.get(), why.data(), why.size());
            (void)ignored;
            ::_exit(1);
        }
        if (supervisor != 0) ::_exit(0);
        runSupervisor(job, settings, reportPipe->write.get());
    }
    reportPipe->write.reset();
    if (child < 0) {
        std::fprintf(stderr, "quorrin-agent: %s\n", std::strerror(errno));
        return 1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // The supervisor's word is one line. Its children hold the pipe's writing end until they
    // execute their programs, so its end may come much later than the word: the answer is
    // the word, not the end of the pipe.
    std::string answer;
    bool ended = false;  // every writer is gone: the supervisor reported, or ended first
    const Clock::time_point deadline = Clock::now() + kStartBound;
    while (answer.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{reportPipe->read.get(), POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(reportPipe->read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    reportPipe->read.reset();
    answer = answer.substr(0, answer.find('\n'));

    if (answer.rfind("ok ", 0) == 0) {
        std::printf("quorrin-agent: %s: started, pid %s\n", job.label.c_str(), answer.substr(3).c_str());
        return 0;
    }
    if (answer == "already") {
        std::fprintf(stderr, "quorrin-agent: %s: already loaded\n", job.label.c_str());
        return 0;
    }
    if (answer.empty()) {
        // How it went wrong tells where to look: a supervisor that died early, or one that
        // never got as far as its word.
        answer = !WIFEXITED(status) ? "the supervisor did not start: its parent was ended by a signal"
                 : ended
                     ? "the supervisor did not start: it ended without a word"
                     : "the supervisor did not start: no word within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStartBound).count()) + " s";
    }
    std::fprintf(stderr, "quorrin-agent: %s: %s\n", job.label.c_str(), answer.c_str());
    return 1;
}

int stop(const QString& label) {
    const pid_t supervisor = runningSupervisor(label);
    std::set<std::string> inodes;
    if (supervisor <= 0) {
        // No supervisor; one killed without a chance to stop its program may have left it.
        const bool orphanGone = stopOrphanedProgram(label, &inodes);
        const bool portsFree = waitFor([&] { return !anySocketOpen(inodes); }, kCleanupBound);
        if (orphanGone && portsFree) return 0;
        std::fprintf(stderr, "quorrin-agent: %s: %s\n", bytes(label).c_str(),
                     !orphanGone ? "the program does not end" : "the program's sockets stay open");
        return 1;
    }

    inodes = socketInodes(groupMembers(supervisor));
    if (const pid_t group = recordedGroup(programRecordPath(label)); group > 0) {
        const std::set<std::string> program = socketInodes(groupMembers(group));
        inodes.insert(program.begin(), program.end());
    }
    // The supervisor by its pid and start time: its lock goes with its descriptors, a moment
    // before the process itself has ended.
    const std::string supervisorStart = processStartTime(supervisor);
    ::kill(supervisor, SIGTERM);
    const auto released = [&] {
        return runningSupervisor(label) != supervisor && !processRuns(supervisor, supervisorStart);
    };
    bool supervisorGone = waitFor(released, SupervisorSettings{}.grace + kSupervisorExitBound);
    if (!supervisorGone) {
        if (processRuns(supervisor, supervisorStart)) ::kill(supervisor, SIGKILL);
        supervisorGone = waitFor(released, kGoneBound);
    }
    // Whatever the program left in the group (or the program itself, when the supervisor
    // had to be killed) goes now.
    const auto groupEmpty = [&] { return groupMembers(supervisor).empty(); };
    if (!groupEmpty()) ::kill(-supervisor, SIGKILL);
    // The program's own group: gone already when the supervisor could stop it.
    const bool programGone = waitFor(groupEmpty, kGoneBound) && stopOrphanedProgram(label, nullptr);
    const bool portsFree = waitFor([&] { return !anySocketOpen(inodes); }, kCleanupBound);

    if (supervisorGone && programGone && portsFree) return 0;
    std::fprintf(stderr, "quorrin-agent: %s: %s\n", bytes(label).c_str(),
                 !supervisorGone ? "the supervisor does not end"
                 : !programGone  ? "the program does not end"
                                 : "the program's sockets stay open");
    return 1;
}

}  // namespace AgentControl
