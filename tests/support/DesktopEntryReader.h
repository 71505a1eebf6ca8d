#pragma once

#include <glib.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// What a GLib desktop starts for the desktop entry at `path`: the Exec value as GKeyFile reads
// it (string escapes undone), split into arguments by g_shell_parse_argv (quoting undone), then
// "%%" in each argument read as "%". Nothing when the entry does not read, has no Exec key or
// holds a field code, which the launcher would replace.
inline std::optional<QStringList> launchedCommand(const QString& path) {
    GKeyFile* file = g_key_file_new();
    std::optional<QStringList> command;
    if (g_key_file_load_from_file(file, path.toUtf8().constData(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            command = QStringList();
            for (gchar** arg = argv; *arg; ++arg) {
                const QString text = QString::fromUtf8(*arg);
                QString argument;
                for (qsizetype i = 0; i < text.size(); ++i) {
                    if (text[i] != u'%') {
                        argument += text[i];
                    } else if (i + 1 < text.size() && text[i + 1] == u'%') {
                        argument += u'%';
                        ++i;
                    } else {
                        command.reset();
                        break;
                    }
                }
                if (!command) break;
                command->append(argument);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return command;
}

}  // namespace testsupport
