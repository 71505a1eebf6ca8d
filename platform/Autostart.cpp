#include "platform/Autostart.h"

#include "platform/LoginItem.h"

#include <QCoreApplication>

namespace Autostart {

// Start-up, the general pane and the settings screen all go through here, so they agree on
// the one entry of the application and on how it is written.
QString entryPath() { return LoginItem::entryPath(kIdentifier); }

bool isEnabled() { return LoginItem::isEnabled(kIdentifier); }

bool setEnabled(bool enabled) {
    return LoginItem::setEnabled(kIdentifier, enabled, QCoreApplication::applicationFilePath(),
                                 QStringLiteral("Quorrin"));
}

}  // namespace Autostart
