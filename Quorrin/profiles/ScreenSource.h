#pragma once

#include <QImage>

// The screens that a QR scan reads, in the desktop's order. The scan captures a screen only
// when it gets to it, so a source captures lazily.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // The number of screens now attached.
    virtual int screenCount() = 0;
    // What screen `index` shows; a null image when it cannot be captured.
    virtual QImage capture(int index) = 0;

    // Every QScreen of the running application, captured with QScreen::grabWindow. This
    // works under X11; a Wayland session refuses the grab and every capture comes back null.
    static ScreenSource& system();
};
