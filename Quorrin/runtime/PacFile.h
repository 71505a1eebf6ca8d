#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The PAC file: "pac/proxy.js" in the resources folder, made from the template "abp.js",
// the user's rules and the GFW rule list, and served by the local file server.
namespace V2rayLaunch {

QString pacFolderPath();      // bundleResourcesPath + "/pac/"
QString PACFilePath();        // pacFolderPath + "proxy.js": the generated file
QString abpTemplatePath();    // pacFolderPath + "abp.js": the template
QString gfwListTextPath();    // pacFolderPath + "gfwlist.txt": the rule list as shipped (base64)
QString userRulesTextPath();  // pacFolderPath + "user-rule.txt": the default user rules

// The PAC port the PAC address is made with: the "localPacPort" setting as it was at first
// use (its default when absent), until the preferences put a new one here.
QString currentPacPort();
void setCurrentPacPort(const QString& port);
// Makes the next currentPacPort() read the setting again. For tests.
void forgetCurrentPacPortForTesting();

// Whether the PAC server answers for the PAC file with it now (LocalFileServer::serves):
// a regular file of one name, not a link, that this process may read.
bool pacFileServed();

// "http://127.0.0.1:" + currentPacPort() + "/pac/proxy.js"
QString PACUrl();

// Writes the PAC file from the template, the "userRules" setting and the "gfwPacFileContent"
// setting (base64), with the "localSockPort" setting as the SOCKS5 port. With rewrite false
// an existing file is kept. A rule's host that is not ASCII goes in in its IDNA form, as PAC
// clients are given hosts. True when the file was written or kept; false when nothing was
// written, in which case the previous file is untouched. Only a file that the PAC server
// serves (pacFileServed) counts as one to keep; with rewrite false the answer is whether it
// serves one now. Once written, the desktop is given the new script's URL
// (refreshDesktopPacUrl).
bool GeneratePACFile(bool rewrite);
// GeneratePACFile without the desktop's refresh: the caller runs that as a runtime step.
bool writePacFile(bool rewrite);
// writePacFile(true) when this process last wrote the PAC file with another SOCKS port than
// the "localSockPort" setting holds now. The core start calls it before its server hands the
// file out, so the script sends to the port the core is about to listen on, also after a save
// that changed the port while the core ran (the save leaves the file to the restart).
void writePacFileForSocksPort();

// The rule list stored under "gfwPacFileContent" as text. Characters outside the base64
// alphabet (the line breaks of a wrapped list, stray blanks) are skipped; what remains must
// be whole, padded base64 and decode to UTF-8. Nothing otherwise.
std::optional<QString> decodeRuleList(const QString& encoded);

// The rules as they go into the template: a JSON array of texts, one element per line.
QString pacRulesJson(const QStringList& rules);

}  // namespace V2rayLaunch
