#pragma once

#include "Quorrin/profiles/ScreenSource.h"

#include <QString>

// Finds a share link shown as a QR code on one of the screens. Reads only: it shows and
// stores nothing.
class Scanner {
public:
    Scanner() = delete;

    // The QR text of the first screen, in the source's order, whose text begins with
    // "ss://", "ssr://" or "vmess://" (case counts); "" when no screen has one. Screens after
    // that one are not captured.
    static QString scanScreensForLink(ScreenSource& screens = ScreenSource::system());

    // The texts of every QR code on screen `index`, in reading order, joined with "\n"; ""
    // when there is none or the screen cannot be captured.
    static QString readQrText(ScreenSource& screens, int index);
};
