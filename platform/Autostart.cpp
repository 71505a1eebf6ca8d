#include "platform/Autostart.h"

#include "platform/LoginItem.h"

#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Autostart {
namespace {

QString quoteArgument(const QString& argument) {
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        // A lone "%" would be read as a field code.
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The escapes of a string value, applied after the quoting.
QString escapeValue(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace

// The one entry of the application: where it lives and whether it is there is the login
// item's business, so start-up, the general pane and the settings screen agree on it.
QString entryPath() { return LoginItem::entryPath(kIdentifier); }

bool isEnabled() { return LoginItem::isEnabled(kIdentifier); }

QString execLine(const QStringList& argv) {
    QStringList quoted;
    for (const QString& argument : argv) quoted << quoteArgument(argument);
    return escapeValue(quoted.join(QLatin1Char(' ')));
}

QByteArray entryText(const QStringList& argv) {
    QString text = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quorrin\n");
    text += QStringLiteral("Exec=") + execLine(argv) + QLatin1Char('\n');
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool setEnabled(bool enabled) {
    const QString path = entryPath();
    if (!enabled) return !QFile::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    const QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty()) return false;
    return writeFileAtomically(path, entryText({program}), 0644);
}

}  // namespace Autostart
