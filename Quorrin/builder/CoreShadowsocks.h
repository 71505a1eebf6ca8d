#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Shadowsocks methods the installed proxy core runs.
//
// The form's method list (shadowsocksMethodChoices) holds the ciphers that older cores took.
// The core packaged for this system knows only the AEAD ciphers and no encryption at all, and
// refuses to start on anything else ("unknown cipher method"). Every check of a server (the
// form, an imported link, a subscription line) asks here, so a newer core's list replaces
// this one table.
const std::vector<std::string>& coreShadowsocksMethods();

// Exact comparison: the readers and the form write methods in lower case.
bool coreRunsShadowsocksMethod(std::string_view method);
