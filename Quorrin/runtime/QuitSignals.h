#pragma once

// SIGTERM, SIGINT and SIGHUP (the session ending, a terminal's interrupt) end the event
// loop the way the menu's quit does, so the quit steps run and the desktop is never left
// pointing at a core that is gone. Call once, after the application object exists.
namespace QuitSignals {
bool install();
}
