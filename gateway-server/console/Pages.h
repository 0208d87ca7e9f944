// The console's pages, style and script, from the files under console/web/
// that the build puts into the program (WebFiles.h): the pages are templates
// of static shells, the same for everybody, that the script (console.js) fills
// from the JSON API with the session it keeps in the page's session storage.
// No page has inline script or style, as the Content-Security-Policy allows
// none.
#pragma once

#include <string>

namespace gw::console {

std::string LoginPage();
// `page`: dashboard, messages, message or audit.
std::string ShellPage(const std::string& page);
std::string ErrorPage(const std::string& message);
// Puts `text` in a banner at the top of the page `html` (right after <body>).
void AddBanner(std::string& html, const std::string& text);
const std::string& ConsoleCss();
const std::string& ConsoleJs();
// The pages' icon, so that a browser's own request for one is answered.
const std::string& ConsoleIcon();
std::string EscapeHtml(const std::string& text);

}  // namespace gw::console
