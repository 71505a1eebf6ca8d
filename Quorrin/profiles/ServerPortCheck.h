#pragma once

class V2rayConfig;

// V2rayConfig::validateServerFields, then the server's port: a port outside 1-65535 is
// refused with the same message as a missing one ("missing vmess.port", ...), since the core
// cannot use it. Share links and backend replies are outside input, so both go through here.
bool validateServerFieldsAndPort(V2rayConfig& config);
