#include "platform/LoginItem.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LoginItem {
namespace {

// A string value may hold no line break; its backslashes are escaped.
QString stringValue(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QStringLiteral("\\r"));
    text.replace(u'\t', QStringLiteral("\\t"));
    return text;
}

}  // namespace

QString entryPath(const QString& identifier) {
    return Paths::configHome() + QStringLiteral("/autostart/") + identifier + QStringLiteral(".desktop");
}

QString execValue(const QString& program) {
    // The Exec key is read twice: first as a string value (backslash escapes), then split
    // into arguments, where a quoted argument escapes " ` $ and \ with a backslash. A
    // percent sign starts a field code in either form, so it is doubled.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = false;
    for (QChar c : program) quote = quote || reserved.contains(c);
    QString argument;
    for (QChar c : program) {
        if (c == u'%') argument += QStringLiteral("%%");
        else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\')) argument += u'\\' + QString(c);
        else argument += c;
    }
    if (quote) argument = u'"' + argument + u'"';
    return stringValue(argument);
}

bool setEnabled(const QString& identifier, bool enabled, const QString& program, const QString& name) {
    const QString path = entryPath(identifier);
    if (!enabled) {
        QFile::remove(path);
        return !QFile::exists(path);
    }
    // An entry that runs nothing would only fail at every login.
    if (program.isEmpty()) return false;
    // The autostart folder is the desktop's: made when missing, its mode left alone.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + stringValue(name) +
                          QStringLiteral("\nExec=") + execValue(program) +
                          QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return writeFileAtomically(path, entry.toUtf8(), 0644);
}

bool isEnabled(const QString& identifier) { return QFileInfo(entryPath(identifier)).isFile(); }

}  // namespace LoginItem
