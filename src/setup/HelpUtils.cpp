/*
 * Turns a web or mail address into a single command argument and starts the desktop's opener with
 * it as a detached process, so the caller does not wait for the program that shows it.
 */
#include "setup/HelpUtils.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/SysUtils.h"

extern char **environ;

namespace qn {

String UrlForOpening(StringView Url) {
  size_t B = 0;
  while (B < Url.size() && Url[B] <= u' ') {
    ++B;
  }
  String Head;
  for (size_t I = B; I < Url.size() && Head.size() < 4; ++I) {
    char16_t C = Url[I];
    Head.push_back(C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + 32) : C);
  }
  return Head == u"http" ? String(Url) : u"http://" + String(Url);
}

bool XdgOpen(const AnsiString &Argument) {
  // A double fork: the opener outlives the call and leaves no child behind.
  pid_t Child = fork();
  if (Child < 0) {
    return false;
  }
  if (Child == 0) {
    pid_t Grandchild = 0;
    char Program[] = "xdg-open";
    char *Argv[] = {Program, const_cast<char *>(Argument.c_str()), nullptr};
    int Rc = posix_spawnp(&Grandchild, Program, nullptr, nullptr, Argv, environ);
    // _exit skips the exit handlers and buffered output inherited from the parent, which must not
    // run or be written twice; 127 reports a failed spawn.
    _exit(Rc == 0 ? 0 : 127);
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

void OpenUrl(StringView Url, const TOpenCommand &Open) { Open(StringToUtf8(UrlForOpening(Url))); }

void MailTo(StringView Address, const TOpenCommand &Open) { Open("mailto:" + StringToUtf8(Address)); }

}  // namespace qn
