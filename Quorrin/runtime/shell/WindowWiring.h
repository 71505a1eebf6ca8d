#pragma once

class MenuController;

// Plugs the application's windows into the menu's shared-window hooks and gives them the
// runtime operations they call. Called once at start-up, after the menu exists.
void installApplicationWindows(MenuController& menu);
