// Opening web and mail addresses from the form's About page in the user's programs.
#pragma once

#include <functional>

#include "runtime/System.h"

namespace qn {

// UrlForOpening: Url with "http://" in front unless its first four characters, blanks
// trimmed and lower-cased, are "http".
String UrlForOpening(StringView Url);

// TOpenCommand: starts the desktop's opener with one argument; false when it cannot start.
using TOpenCommand = std::function<bool(const AnsiString &Argument)>;

// XdgOpen: runs xdg-open with Argument, detached; false when it cannot be started.
bool XdgOpen(const AnsiString &Argument);

// OpenUrl / MailTo: hand the address ("mailto:" + Address) to Open; the outcome is not
// reported.
void OpenUrl(StringView Url, const TOpenCommand &Open = XdgOpen);
void MailTo(StringView Address, const TOpenCommand &Open = XdgOpen);

}  // namespace qn
