/*
 * Runs the connection form as a text dialogue on a terminal device. RunTerminalForm opens the
 * terminal and hands it to a session together with the form; the session prints the visible fields
 * with numbers, reads a line, changes a field or calls one of the form's button methods, and
 * starts over. Entered values go straight into the form's controls, so the form holds the state
 * and the session merely refers to it. End of input at a command or value prompt cancels.
 */
#include "setup/TerminalForm.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "setup/HelpUtils.h"

namespace qn {

namespace {

// Owns the descriptor it opens. Copying is barred because two copies would close the same number
// twice.
class TTerminal {
 public:
  // O_NOCTTY keeps the open from making this device the controlling terminal; O_CLOEXEC keeps the
  // descriptor out of programs this process executes.
  explicit TTerminal(const char *Path) : FFd(open(Path, O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~TTerminal() {
    if (FFd >= 0) {
      close(FFd);
    }
  }
  TTerminal(const TTerminal &) = delete;
  TTerminal &operator=(const TTerminal &) = delete;

  bool Open() const { return FFd >= 0; }

  // WaitForInput: whether a line (or the end of input) is waiting within Ms milliseconds.
  bool WaitForInput(int Ms) {
    // poll also reports a hang-up as an event, so true means that a read will not block, not that
    // text is there. A failed poll gives false.
    pollfd P{FFd, POLLIN, 0};
    return poll(&P, 1, Ms) > 0;
  }

  void Write(const String &Text) {
    const AnsiString Bytes = StringToUtf8(Text);
    size_t Done = 0;
    while (Done < Bytes.size()) {
      // write may take just part of the bytes; the loop sends the rest. After a failure the
      // remainder is dropped silently.
      ssize_t N = write(FFd, Bytes.data() + Done, Bytes.size() - Done);
      if (N <= 0) {
        return;
      }
      Done += static_cast<size_t>(N);
    }
  }

  // ReadLine: one line without its end; false at the end of input. Secret lines are read
  // without echo.
  // The prompt is written once echo is off, so nothing typed after it is echoed.
  bool ReadLine(String &Line, bool Secret = false, const String &Prompt = String()) {
    termios Saved{};
    // Echo is switched off only if the present settings could be saved, since those are what is
    // put back afterwards.
    const bool Restore = Secret && tcgetattr(FFd, &Saved) == 0;
    if (Restore) {
      termios Quiet = Saved;
      Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(FFd, TCSANOW, &Quiet);
    }
    Write(Prompt);
    AnsiString Bytes;
    bool Got = false;
    char C = 0;
    while (read(FFd, &C, 1) == 1) {
      // Set by any byte, the line end included: a bare Enter gives true with an empty Line, and
      // end of input before any byte gives false. A last line without a line end still counts.
      Got = true;
      if (C == '\n') {
        break;
      }
      if (C != '\r') {
        Bytes.push_back(C);
      }
    }
    if (Restore) {
      tcsetattr(FFd, TCSANOW, &Saved);
      // The user's Enter was not echoed, so the line break is written here.
      Write(u"\n");
    }
    Line = Utf8ToString(Bytes);
    return Got;
  }

 private:
  int FFd;
};

bool IsText(const TFormControl &C) {
  return C.Kind == TControlKind::Edit || C.Kind == TControlKind::Masked || C.Kind == TControlKind::Digits;
}

String ValueText(const TFormControl &C) {
  switch (C.Kind) {
    case TControlKind::Edit:
    case TControlKind::Digits:
      return C.Text;
    case TControlKind::Masked:
      // The number of stars is fixed, so that the length of the value does not show.
      return C.Text.empty() ? String() : String(u"********");
    case TControlKind::Check:
      return C.Checked ? u"[x]" : u"[ ]";
    case TControlKind::List:
      return C.ItemIndex >= 0 && static_cast<size_t>(C.ItemIndex) < C.Items.size()
                 ? C.Items[static_cast<size_t>(C.ItemIndex)]
                 : String();
  }
  return String();
}

// True for an empty string as well, so callers that convert the text to a number test for
// emptiness themselves.
bool AllDigits(const String &S) {
  for (char16_t C : S) {
    if (C < u'0' || C > u'9') {
      return false;
    }
  }
  return true;
}

class TFormSession {
 public:
  TFormSession(TRedshiftConnectionForm &Form, TTerminal &Tty) : FForm(Form), FTty(Tty) {}

  TFormResult Run() {
    // The form outlives this session: what the session set in it goes back as it was.
    struct TRestore {
      // Holds the opener as it was before the wrapper below replaces it, and puts it back on
      // whichever path leaves Run. The wrapper captures this session and must not stay in the form
      // after it.
      TRedshiftConnectionForm &Form;
      TUrlOpener Opener;
      ~TRestore() { Form.SetSignInUrlOpener(std::move(Opener)); }
    } Restore{FForm, FForm.SignInUrlOpener()};
    FForm.SetMessageHandler([this](const String &Msg, TMessageKind Kind) {
      const char16_t *Tag = Kind == TMessageKind::Error     ? u"Error"
                            : Kind == TMessageKind::Warning ? u"Warning"
                                                            : u"Information";
      FTty.Write(u"\n[" + String(Tag) + u"] " + Msg + u"\n");
    });
    // The sign-in page is named on the terminal too: there may be no desktop to open it.
    FForm.SetSignInUrlOpener([this, Inner = FForm.SignInUrlOpener()](const String &Url) {
      FTty.Write(u"\nSign-in page: " + Url + u"\n");
      if (Inner) {
        Inner(Url);
      } else {
        (void)XdgOpen(StringToUtf8(Url));
      }
    });
    FForm.ArrangeForShow();
    FTty.Write(u"\n" + ProductFullName() + (FForm.IsLoginPrompt() ? u" Login\n" : u" Configuration\n"));
    if (FForm.IsLoginPrompt() && !FillEmpty()) {
      return TFormResult::Cancel;
    }
    for (;;) {
      // A sign-in that ended while the user did something else shows its outcome now.
      FForm.WaitForSignIn(0);
      // Taken afresh in each round, because a change can show or hide fields. The numbers printed
      // are positions in this vector plus one.
      std::vector<TFormControl *> Shown = List();
      FTty.Write(String(u"Number: change a field; o: OK; c: Cancel; t: Test Connection") +
                 (FForm.IsLoginPrompt() ? u"" : u"; s: Show connection string") +
                 (SignInOffered() ? u"; p: Sign in to PingOne" : u"") + u"\n> ");
      String Line;
      if (!FTty.ReadLine(Line)) {
        return TFormResult::Cancel;
      }
      if (Line == u"o" || Line == u"O") {
        if (!FForm.OkEnabled()) {
          FTty.Write(u"\n[Warning] Enter a data source name first.\n");
        } else if (FForm.OkClicked()) {
          return TFormResult::Ok;
        }
      } else if (Line == u"c" || Line == u"C") {
        return TFormResult::Cancel;
      } else if (Line == u"t" || Line == u"T") {
        FForm.TestConnection();
      } else if ((Line == u"p" || Line == u"P") && SignInOffered()) {
        SignIn();
      } else if ((Line == u"s" || Line == u"S") && !FForm.IsLoginPrompt()) {
        FTty.Write(u"\nConnection String\n" + FForm.DisplayConnectionString() + u"\n");
      } else if (!Line.empty() && AllDigits(Line) && Line.size() < 4) {
        // At most three digits get here, so stoi cannot overflow. Entry 3 changes Shown[2]; 0 or a
        // number past the list is ignored.
        const size_t N = static_cast<size_t>(std::stoi(StringToUtf8(Line)));
        if (N >= 1 && N <= Shown.size()) {
          if (!Change(*Shown[N - 1])) {
            return TFormResult::Cancel;
          }
        }
      }
    }
  }

 private:
  // SignInOffered: the "Sign in to PingOne" button shows with the PingOne authentication.
  bool SignInOffered() { return FForm.Control(u"cbAuthentication").ItemIndex == 1; }

  // SignIn: starts the browser sign-in and waits for its outcome until the user enters a
  // line; a sign-in still listening then shows its outcome at a later prompt.
  void SignIn() {
    FForm.SignIn();
    const Integer Port = FForm.SignInPort();
    if (Port == 0) {
      FTty.Write(u"\n[Warning] The callback port cannot be opened; choose another one.\n");
      return;
    }
    FTty.Write(u"Waiting for the sign-in in the browser (callback port " + Utf8ToString(std::to_string(Port)) +
               u"); Enter stops waiting.\n");
    // WaitForSignIn is given no time to wait; the pause comes from WaitForInput, so the outcome is
    // looked at about every 100 ms.
    while (!FForm.WaitForSignIn(0)) {
      if (FTty.WaitForInput(TickMs)) {
        String Ignored;
        // Takes the waiting line off the terminal; left there, it would be read as the next
        // command.
        FTty.ReadLine(Ignored);
        return;
      }
    }
  }

  static constexpr int TickMs = 100;

  // FillEmpty: asks for each empty visible text field of the login form in turn.
  bool FillEmpty() {
    // Works on one unprinted list taken at the start. An empty answer, or a non-digit in a digits
    // field, leaves the field empty and goes on to the next.
    for (TFormControl *C : List(false)) {
      if (IsText(*C) && C->Text.empty()) {
        String Line;
        if (!FTty.ReadLine(Line, C->Kind == TControlKind::Masked, C->Caption + u": ")) {
          return false;
        }
        SetText(*C, Line);
      }
    }
    return true;
  }

  // Gathers the visible controls page by page, so the numbering follows the pages and not the
  // order in the form. The pointers lead into the form's own controls: writing through them
  // changes the form.
  std::vector<TFormControl *> List(bool Print = true) {
    std::vector<TFormControl *> Shown;
    for (TFormPage Page : {TFormPage::General, TFormPage::Advanced, TFormPage::SSLOptions, TFormPage::SSHOptions,
                           TFormPage::HttpOptions}) {
      bool Heading = false;
      for (TFormControl &C : FForm.Controls()) {
        if (C.Page != Page || !C.Visible) {
          continue;
        }
        if (!Heading && Print) {
          FTty.Write(u"\n" + PageCaption(Page) + u"\n");
        }
        Heading = true;
        Shown.push_back(&C);
        if (Print) {
          FTty.Write(u"  " + Utf8ToString(std::to_string(Shown.size())) + u". " + C.Caption + u": " + ValueText(C) +
                     (C.Enabled ? u"" : u" (disabled)") + u"\n");
        }
      }
    }
    return Shown;
  }

  void SetText(TFormControl &C, const String &Line) {
    if (C.Kind == TControlKind::Digits && !AllDigits(Line)) {
      FTty.Write(u"[Warning] Digits only.\n");
      return;
    }
    C.Text = Line;
  }

  // False means end of input and nothing else. A disabled field or an unusable entry changes
  // nothing and returns true, so the session goes on.
  bool Change(TFormControl &C) {
    if (!C.Enabled) {
      return true;
    }
    String Line;
    switch (C.Kind) {
      case TControlKind::Check:
        C.Checked = !C.Checked;
        break;
      case TControlKind::List: {
        for (size_t I = 0; I < C.Items.size(); ++I) {
          FTty.Write(u"  " + Utf8ToString(std::to_string(I + 1)) + u") " + C.Items[I] + u"\n");
        }
        FTty.Write(C.Caption + u" (1-" + Utf8ToString(std::to_string(C.Items.size())) + u"): ");
        if (!FTty.ReadLine(Line)) {
          return false;
        }
        // Two digits at most are converted. Entry 2 selects index 1; an entry outside the list
        // keeps the present choice.
        if (!Line.empty() && Line.size() < 3 && AllDigits(Line)) {
          const int N = std::stoi(StringToUtf8(Line));
          if (N >= 1 && static_cast<size_t>(N) <= C.Items.size()) {
            C.ItemIndex = N - 1;
          }
        }
        break;
      }
      case TControlKind::Edit:
      case TControlKind::Masked:
      case TControlKind::Digits:
        if (!FTty.ReadLine(Line, C.Kind == TControlKind::Masked, C.Caption + u" (empty line keeps, \"-\" clears): ")) {
          return false;
        }
        if (Line == u"-") {
          C.Text.clear();
        } else if (!Line.empty()) {
          SetText(C, Line);
        }
        // Outside the login form the save-password box follows the password: ticked when there is
        // one, cleared when there is none.
        if (C.Kind == TControlKind::Masked && C.Name == u"edPassword" && !FForm.IsLoginPrompt()) {
          FForm.Control(u"cbAllowSavePassword").Checked = !C.Text.empty();
        }
        break;
    }
    // Brings visibility and enabling in line with the new value before the next list is built.
    FForm.UpdateControlStates();
    return true;
  }

  TRedshiftConnectionForm &FForm;
  TTerminal &FTty;
};

}  // namespace

TFormResult RunTerminalForm(TRedshiftConnectionForm &Form, const char *TerminalPath) {
  TTerminal Tty(TerminalPath);
  if (!Tty.Open()) {
    return TFormResult::NoTerminal;
  }
  TFormSession Session(Form, Tty);
  return Session.Run();
}

}  // namespace qn
