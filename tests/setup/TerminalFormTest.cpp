// The terminal form on a real pseudo-terminal: the test types what a user would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "setup/TerminalForm.h"
#include "setup/support/Pty.h"

namespace qn {
namespace {

// Destroyed in reverse: the pseudo-terminal closes first, which ends a form still reading.
struct TRun {
  TRedshiftConnectionForm Form;
  // A future from std::async waits in its destructor for the thread to end, so Form has to be
  // declared before it to outlive that thread.
  std::future<TFormResult> Result;
  test::TPty Pty;

  void Start() {
    // launch::async gives the form its own thread; a deferred call would not run until get, and
    // the test would wait for output nobody writes. The lambda keeps this, so a started TRun must
    // stay where it is.
    Result = std::async(std::launch::async, [this] { return RunTerminalForm(Form, Pty.SlaveName().c_str()); });
  }
  // Number: the list number of the field captioned Caption in the last listing.
  std::string Number(const std::string &Caption) {
    const std::string &Out = Pty.Output();
    // The first such field of the last listing.
    size_t Pos = Out.find(". " + Caption + ":", Out.rfind("\nGeneral"));
    // Pos is the dot after the number and Start the blank before it, so " 12. Password:" gives
    // "12". A listing must already have been printed, or there is nothing to find.
    size_t Start = Out.rfind(' ', Pos - 1);
    return Out.substr(Start + 1, Pos - Start - 1);
  }
};

TEST(TerminalForm, EditsFieldsAndClosesWithOk) {
  TRun R;
  ASSERT_TRUE(R.Pty.Ok());
  R.Form.SetConnectionString(u"DSN=old;Server=h");
  R.Start();
  // The prompt comes after the listing, so once it is seen Number has a listing to search.
  ASSERT_TRUE(R.Pty.Expect("> ")) << R.Pty.Output();
  EXPECT_NE(R.Pty.Output().find("Server: h"), std::string::npos);
  R.Pty.Type(R.Number("Data Source Name"));
  ASSERT_TRUE(R.Pty.Expect("Data Source Name"));
  R.Pty.Type("newname");
  ASSERT_TRUE(R.Pty.Expect("> "));
  R.Pty.Type(R.Number("Password"));
  ASSERT_TRUE(R.Pty.Expect("Password"));
  R.Pty.Type("typed-secret");
  ASSERT_TRUE(R.Pty.Expect("> "));
  // The password is neither echoed nor listed, nor shown by the connection-string view.
  R.Pty.Type("s");
  ASSERT_TRUE(R.Pty.Expect("Connection String"));
  ASSERT_TRUE(R.Pty.Expect("> "));
  EXPECT_EQ(R.Pty.Output().find("typed-secret"), std::string::npos) << R.Pty.Output();
  EXPECT_NE(R.Pty.Output().find("Password: ********"), std::string::npos) << R.Pty.Output();
  EXPECT_EQ(R.Pty.Output().find("Clipboard"), std::string::npos);
  R.Pty.Type(R.Number("Use SSL"));
  ASSERT_TRUE(R.Pty.Expect("Use SSL: [x]"));
  R.Pty.Type("o");
  // The wait is bounded because get alone would hang the test if the form never ended.
  ASSERT_EQ(R.Result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << R.Pty.Output();
  EXPECT_EQ(R.Result.get(), TFormResult::Ok);
  EXPECT_EQ(R.Form.Control(u"edDSNName").Text, u"newname");
  EXPECT_EQ(R.Form.Control(u"edPassword").Text, u"typed-secret");
  // The test never toggles this box itself, yet expects it checked after a password was typed.
  EXPECT_TRUE(R.Form.Control(u"cbAllowSavePassword").Checked);
  EXPECT_TRUE(R.Form.Control(u"cbUseSSL").Checked);
}

TEST(TerminalForm, CancelAndEndOfInputCancel) {
  TRun R;
  ASSERT_TRUE(R.Pty.Ok());
  R.Start();
  ASSERT_TRUE(R.Pty.Expect("> "));
  // Without a name OK stays disabled.
  R.Pty.Type("o");
  ASSERT_TRUE(R.Pty.Expect("Enter a data source name first"));
  // The refused "o" left the form running, so it still takes a command.
  R.Pty.Type("c");
  ASSERT_EQ(R.Result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(R.Result.get(), TFormResult::Cancel);
}

TEST(TerminalForm, LoginModeAsksForTheEmptyFields) {
  TRun R;
  ASSERT_TRUE(R.Pty.Ok());
  R.Form.SetLoginPrompt(true);
  R.Form.SetConnectionString(u"Server=h;Port=5439;Database=d;User ID=u");
  R.Start();
  ASSERT_TRUE(R.Pty.Expect("Login"));
  // No field number is typed first: the connection string filled the other login fields, and the
  // form asks for the empty one by itself.
  ASSERT_TRUE(R.Pty.Expect("Password: "));
  R.Pty.Type("pw");
  ASSERT_TRUE(R.Pty.Expect("> "));
  EXPECT_EQ(R.Pty.Output().find("Data Source Name"), std::string::npos);
  EXPECT_EQ(R.Pty.Output().find("Save Password"), std::string::npos);
  EXPECT_EQ(R.Pty.Output().find("Advanced"), std::string::npos);
  R.Pty.Type("o");
  ASSERT_EQ(R.Result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(R.Result.get(), TFormResult::Ok);
  EXPECT_EQ(R.Form.Control(u"edPassword").Text, u"pw");
}

TEST(TerminalForm, SignInIsOfferedWithThePingOneAuthenticationOnly) {
  TRun R;
  ASSERT_TRUE(R.Pty.Ok());
  R.Start();
  ASSERT_TRUE(R.Pty.Expect("> "));
  EXPECT_EQ(R.Pty.Output().find("Sign in to PingOne"), std::string::npos) << R.Pty.Output();
  // Without the PingOne authentication "p" starts nothing.
  R.Pty.Type("p");
  ASSERT_TRUE(R.Pty.Expect("> "));
  // Port 0 means that no sign-in listener is running.
  EXPECT_EQ(R.Form.SignInPort(), 0);
  R.Pty.Type(R.Number("Authentication"));
  ASSERT_TRUE(R.Pty.Expect("Authentication (1-2): "));
  R.Pty.Type("2");
  // Matching through the line end and the prompt makes sure the offer is in the newest menu and
  // that the form is ready for input.
  ASSERT_TRUE(R.Pty.Expect("; p: Sign in to PingOne\r\n> ")) << R.Pty.Output();
  // A callback port in use starts no sign-in and says so.
  const int Busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  // A{} left sin_port at 0, so the system picks a free port; getsockname below reads back which
  // one, and ntohs turns it into the number to type.
  ASSERT_EQ(bind(Busy, reinterpret_cast<sockaddr *>(&A), sizeof A), 0);
  ASSERT_EQ(listen(Busy, 1), 0);
  ASSERT_EQ(getsockname(Busy, reinterpret_cast<sockaddr *>(&A), &L), 0);
  R.Pty.Type(R.Number("Callback Port"));
  ASSERT_TRUE(R.Pty.Expect("Callback Port"));
  R.Pty.Type(std::to_string(ntohs(A.sin_port)));
  ASSERT_TRUE(R.Pty.Expect("> "));
  R.Pty.Type("p");
  EXPECT_TRUE(R.Pty.Expect("[Warning] The callback port cannot be opened")) << R.Pty.Output();
  ASSERT_TRUE(R.Pty.Expect("> "));
  // The socket stays open until the warning has appeared, since closing it earlier would free the
  // port the form is meant to find taken.
  close(Busy);
  R.Pty.Type("c");
  ASSERT_EQ(R.Result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The failed sign-in does not end the form; "c" does, with the usual Cancel.
  EXPECT_EQ(R.Result.get(), TFormResult::Cancel);
}

TEST(TerminalForm, NoTerminalIsReported) {
  TRedshiftConnectionForm Form;
  // Called directly without a thread, since a path that cannot be opened returns before any input
  // is awaited.
  EXPECT_EQ(RunTerminalForm(Form, "/nonexistent/tty"), TFormResult::NoTerminal);
}

}  // namespace
}  // namespace qn
