// quorrin-agent: keeps a per-user agent running, as a launch agent supervisor would. Its
// command lines are those the application uses for that:
//
//   quorrin-agent load [-w] [-F] <agent file>   start the agent's supervisor (detached)
//   quorrin-agent unload <agent file>           stop the agent the file names
//   quorrin-agent remove <label>                stop the agent by its label
//
// (The supervisor also starts "quorrin-agent sentinel <label>" in each program's process
// group, which ends that group when the supervisor is gone; not for use by hand.)
//
// The agent file is a property list (Label, ProgramArguments, WorkingDirectory,
// StandardOutPath, StandardErrorPath, KeepAlive). Nothing is started at login: an agent
// runs from its load until its unload or remove, whether or not the loader lives on.
//
// The environment variable QUORRIN_AGENT_THROTTLE_MS, when set at load, replaces the ten
// seconds that must pass between two starts of a program that keeps exiting (for tests);
// it cannot go below a tenth of a second.
#include "agent/AgentControl.h"
#include "agent/AgentJob.h"
#include "agent/Supervisor.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: quorrin-agent load [-w] [-F] <agent file>\n"
                 "       quorrin-agent unload [-w] <agent file>\n"
                 "       quorrin-agent remove <label>\n");
    return 2;
}

// The options that the load and unload command lines carry ("-w", "-F", "-wF"): they ask
// to override a disabled state and to force the load, which is what loading does here
// anyway.
bool isKnownOption(const QString& argument) {
    if (argument.size() < 2 || argument.front() != u'-') return false;
    for (QChar c : QStringView(argument).sliced(1))
        if (c != u'w' && c != u'F') return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
    if (arguments.isEmpty()) return usage();
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("sentinel")) return runSentinel();
    while (!arguments.isEmpty() && arguments.front().startsWith(u'-')) {
        if (command == QLatin1String("remove") || !isKnownOption(arguments.front())) return usage();
        arguments.removeFirst();
    }
    if (arguments.size() != 1) return usage();
    const QString operand = arguments.front();

    if (command == QLatin1String("remove")) {
        if (!isUsableLabel(operand)) {
            std::fprintf(stderr, "quorrin-agent: unusable label\n");
            return 1;
        }
        return AgentControl::stop(operand);
    }
    if (command != QLatin1String("load") && command != QLatin1String("unload")) return usage();

    QString error;
    const std::optional<AgentJob> job = readAgentJob(operand, &error);
    if (!job) {
        std::fprintf(stderr, "quorrin-agent: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    if (command == QLatin1String("unload")) return AgentControl::stop(QString::fromStdString(job->label));
    return AgentControl::load(*job);
}
