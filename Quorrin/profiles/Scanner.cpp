#include "Quorrin/profiles/Scanner.h"

#include "Quorrin/profiles/QrDecoder.h"

#include <QStringList>

QString Scanner::scanScreensForLink(ScreenSource& screens) {
    const int count = screens.screenCount();
    for (int index = 0; index < count; ++index) {
        const QString text = readQrText(screens, index);
        if (text.startsWith(QLatin1String("ss://")) || text.startsWith(QLatin1String("ssr://")) ||
            text.startsWith(QLatin1String("vmess://")))
            return text;
    }
    return QString();
}

QString Scanner::readQrText(ScreenSource& screens, int index) {
    const QImage image = screens.capture(index);
    if (image.isNull()) return QString();
    // One line per code: texts run together would corrupt the first link and hide the rest
    // from the import, which reads one link per line.
    return QrDecoder::decode(image).join(u'\n');
}
