#pragma once
// Stands in for the HTML Help control: it is registered under the control's class key
// (so a program can test for it the way it tests for the control), and shows a help
// file's default topic with the desktop's viewer. A help file "X.chm" is an HTML page
// "X.html" beside it.

#include <functional>
#include <string>

namespace telvane::ui {

// The HTML Help control's class, under HKCR\CLSID.
inline constexpr const char *kHtmlHelpClsid = "{ADB880A6-D8FF-11CF-9377-00AA003B7A11}";

// Writes or removes the class key; true on success.
bool registerHtmlHelp(bool on);

// The page a help file stands for.
std::string htmlHelpPage(const std::string &helpFile);

// Told on the user-interface thread how the desktop's viewer fared: false when its
// launcher failed after it started (no browser, say).
using ViewerEnded = std::function<void(bool shown)>;

// Shows the default topic of a help file; false when the page is missing or the
// viewer cannot be started. A viewer that started reports to `ended` once its
// launcher ends; an opener put in place by setDocumentOpener answers here alone.
bool htmlHelpDisplayTopic(const std::string &helpFile, ViewerEnded ended = {});

// The page opener, xdg-open by default; tests put their own here (null: the default).
using DocumentOpener = std::function<bool(const std::string &path)>;
void setDocumentOpener(DocumentOpener opener);

} // namespace telvane::ui
