#pragma once

#include "Quorrin/editor/EditorRuntime.h"

class MenuController;
class TrayShell;

// The runtime operations the configuration window and the preference panes call, as the
// application gives them: `menu`'s.
EditorRuntime applicationEditorRuntime(MenuController& menu);

// Plugs the application's windows into the menu's shared-window hooks and gives them the
// runtime operations they call. Called once at start-up, after the menu exists.
void installApplicationWindows(MenuController& menu);

// Gives the latency sweep the tray menu's ping item (the item tagged 1) for its title, the
// menu and the profile table to refresh, and makes it the menu's ping action.
void installPingSweep(TrayShell& shell, MenuController& menu);
