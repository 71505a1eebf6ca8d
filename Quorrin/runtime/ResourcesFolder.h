#pragma once

// The per-user resources folder (Paths::bundleResourcesPath()), where the core runs and
// whose layout the agent file and the helper-program calls rely on:
//
//   Gandry, Kiltern, quorrin-agent   links to the installed programs (those installed)
//   v2ray-core/v2ray                 link to the system's core
//   v2ray-core/geoip.dat, geosite.dat  links to the installed routing data
//   pac/abp.js, user-rule.txt, gfwlist.txt  copies of the installed ones, made when absent
//   config.json, pac/proxy.js        written later by the application
//
// The folder is 0700 and its own files 0600: config.json holds the server credentials.
namespace ResourcesFolder {

// The system's V2Ray core.
inline constexpr const char* kSystemCore = "/usr/bin/v2ray";

// Lays the folder out. Run at every start-up: links are brought up to date and files that
// the user may have changed are left alone. False when part of the layout could not be made.
bool layOut();

}  // namespace ResourcesFolder
