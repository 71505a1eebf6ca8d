#pragma once

#include "Quorrin/builder/V2rayConfig.h"

// The one form model that the configuration window and the advanced and DNS panes share.
// Made on first use. The window replaces it with a fresh instance before it reads a
// profile's JSON text, so never keep the reference across such a call.
V2rayConfig& sharedV2rayConfig();
// Puts a fresh instance (defaults and the current settings) in its place.
V2rayConfig& renewSharedV2rayConfig();
