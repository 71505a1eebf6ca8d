#pragma once

#include <functional>

// Requests to end the program that come from outside the menu.
namespace QuitSignals {

// SIGTERM, SIGINT and SIGHUP (the session ending, a terminal's interrupt) end the event
// loop the way the menu's quit does, so the quit steps run and the desktop is never left
// pointing at a core that is gone. Call once, after the application object exists.
bool install();

// Ends the event loop for a quit request. Unlike QCoreApplication::quit(), which first asks
// every window to close and gives up when one refuses (the panel only hides when closed),
// nothing can veto it: every request runs the quit steps, whatever windows are open.
void requestQuit();

// Runs `steps` on the main thread when the display connection breaks (the X server went
// away), before the platform plugin ends the process with exit() from inside the event
// loop: nothing after the loop would run then. Runs them at most once; an empty function
// removes the hook.
void runBeforeDisplayLossExit(std::function<void()> steps);

}  // namespace QuitSignals
