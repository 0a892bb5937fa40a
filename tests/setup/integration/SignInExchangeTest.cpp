// The browser sign-in end to end through the data-source form: a browser stand-in (Python's
// urllib) posts PingOne's form to the form's loopback listener, the exchange calls the
// Security Token Service and the Amazon Redshift API served on loopback by
// tests/setup/integration/aws_peer.py, which recomputes the Signature Version 4 presigned
// query with hmac and hashlib, and the form receives the database login or shows the error.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "setup/ConnectionForm.h"
#include "setup/TerminalForm.h"
#include "setup/support/Pty.h"

// Each test drives the sign-in against child processes, because StartPeer launches the peer script
// and turns the three ports on its first output line into the service addresses. FillForm copies
// two of those addresses into a form, so it has to run after StartPeer. SignIn then opens the
// listener, whose port is known only afterwards, Browse posts to that port from a second Python
// process, and WaitForSignIn must return true before controls and messages are compared. Words
// inside the posted assertion, such as "deny" or "slow", select the outcome a test expects. The
// https fixture also changes SSL_CERT_FILE for the whole process and restores it in TearDown.
extern char **environ;

namespace qn {
namespace {

using namespace std::chrono_literals;

std::string U8(const String &S) { return StringToUtf8(S); }

// Only the exact text "true" counts, so CI=1 is treated as a developer's machine. The answer
// decides whether a missing tool fails the test or merely skips it.
bool UnderCI() {
  const char *CI = std::getenv("CI");
  return CI != nullptr && std::string(CI) == "true";
}

// TPython: the peer script run with Args, its standard output read through a pipe.
class TPython {
 public:
  // If the pipe or the spawn fails, FPid stays or becomes -1, which Started reports and the
  // destructor takes as nothing to stop.
  explicit TPython(const std::vector<std::string> &Args) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
      return;
    }
    std::vector<std::string> All = {"python3", QN_AWS_PEER_SCRIPT};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char *> Argv;
    // The loop takes references because Argv keeps pointers into the strings of All. A copy would
    // leave them dangling, and All must not change or go away before the spawn call returns.
    for (std::string &A : All) {
      Argv.push_back(A.data());
    }
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    // posix_spawnp returns its error number directly, and FPid has no defined value after a
    // failure, so it is put back to -1.
    if (posix_spawnp(&FPid, "python3", &Actions, nullptr, Argv.data(), environ) != 0) {
      FPid = -1;
    }
    posix_spawn_file_actions_destroy(&Actions);
    // The parent has to give up its own write end. While it stayed open, the read loop in Finish
    // would never see the end of the output, even after the child had exited.
    close(Pipe[1]);
    FOut = Pipe[0];
  }
  // SIGTERM ends a peer that would otherwise serve on, and waitpid then reaps it so that no zombie
  // remains. After Finish there is no process left to signal, because FPid is -1 by then.
  ~TPython() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
    if (FOut >= 0) {
      close(FOut);
    }
  }
  bool Started() const { return FPid > 0; }
  // Reads one byte at a time so that nothing after the newline is taken from the pipe. The newline
  // itself is dropped, and a child that ends early yields whatever came before, possibly an empty
  // string.
  std::string ReadLine() {
    std::string Line;
    char C;
    while (FOut >= 0 && read(FOut, &C, 1) == 1 && C != '\n') {
      Line += C;
    }
    return Line;
  }
  // Finish: everything the program writes until it ends, and its exit code.
  std::string Finish(int &Code) {
    std::string Out;
    char Buffer[4096];
    ssize_t N;
    // The output is drained before waitpid. In the opposite order, a child that filled the pipe
    // would block on its write while the parent waited for it to exit.
    while ((N = read(FOut, Buffer, sizeof Buffer)) > 0) {
      Out.append(Buffer, static_cast<size_t>(N));
    }
    int Status = 0;
    waitpid(FPid, &Status, 0);
    // Marks the child as reaped, which keeps the destructor from signalling a process number the
    // system may have given to another process.
    FPid = -1;
    // An exit status exists only after a normal exit, so a child ended by a signal is reported as
    // -1.
    Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Out;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
};

class SignInExchange : public ::testing::Test {
 protected:
  // The https fixture overrides this without calling it, so a test there starts no plain http peer
  // first.
  void SetUp() override { StartPeer({}, "http://127.0.0.1:"); }

  // StartPeer: the AWS peer with Extra arguments; the service addresses are Prefix + port.
  void StartPeer(const std::vector<std::string> &Extra, const std::string &Prefix) {
    // These values have to agree with those FillForm enters and with the cluster and region inside
    // its server name, since both sides describe the same account and database.
    std::vector<std::string> Args = {"serve",      "--account",  "123456789012", "--role",         "Dev+Readers",
                                     "--provider", "Ping@Corp",  "--cluster",    "examplecluster", "--region",
                                     "us-west-2",  "--database", "dev",          "--marker",       Marker};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    // When a peer is already running, the new one is spawned first and the assignment then stops
    // and reaps the old one.
    Peer = std::make_unique<TPython>(Args);
    if (!Peer->Started()) {
      if (UnderCI()) {
        FAIL() << "python3 is missing (Debian package python3)";
      }
      GTEST_SKIP() << "python3 is missing: install the Debian package python3";
    }
    // Blocks until the peer has printed its ports, separated by blanks. For "5001 5002 5003",
    // Blank is 4 and Second is 9, giving "5001", four characters from position 5 and the rest from
    // position 10. On an empty line Blank is npos, Blank + 1 wraps to 0 and Second is npos as
    // well, which the assertion below catches.
    const std::string Ports = Peer->ReadLine();
    const size_t Blank = Ports.find(' ');
    const size_t Second = Ports.find(' ', Blank + 1);
    // A failed ASSERT returns from this helper only. Googletest skips the test body when that
    // happens during SetUp, but a call from inside a test needs ASSERT_NO_FATAL_FAILURE to stop
    // there.
    ASSERT_NE(Second, std::string::npos) << "the AWS peer did not start";
    StsUrl = Prefix + Ports.substr(0, Blank);
    RedshiftUrl = Prefix + Ports.substr(Blank + 1, Second - Blank - 1);
    PingUrl = Prefix + Ports.substr(Second + 1);
  }

  // FillForm: the PingOne values; the callback port 0 lets the system pick a free one.
  void FillForm(TRedshiftConnectionForm &Form, const char16_t *User) {
    Form.SetConnectionString(u"Server=examplecluster.abc123xyz789.us-west-2.redshift.amazonaws.com;Database=dev");
    Form.Control(u"cbAuthentication").ItemIndex = 1;
    Form.Control(u"edUsername").Text = User;
    Form.Control(u"edAwsAccountId").Text = u"123456789012";
    Form.Control(u"edIamRole").Text = u"Dev+Readers";
    Form.Control(u"edIamProvider").Text = u"Ping@Corp";
    Form.Control(u"edInitiateSsoUrl").Text =
        u"https://idp.test/idp/startSSO.ping?PartnerSpId=urn%3Aamazon%3Awebservices";
    Form.Control(u"edCallbackPort").Text = u"0";
    TAwsEndpoints Endpoints;
    Endpoints.SecurityTokenService = Utf8ToString(StsUrl);
    Endpoints.Redshift = Utf8ToString(RedshiftUrl);
    Form.SetSignInEndpoints(Endpoints);
    // Records the address instead of opening a real browser. The lambda holds the fixture, which
    // outlives the forms created inside the test bodies.
    Form.SetSignInUrlOpener([this](const String &Url) { Opened.push_back(U8(Url)); });
  }

  // Browse: the browser's form post with the assertion; the reply it got.
  static std::string Browse(Integer Port, const std::string &Saml) {
    // Runs to completion before returning, so the caller has the whole reply. The method is static
    // and touches no fixture state, which lets a second thread call it.
    TPython Browser({"post", std::to_string(Port), Saml});
    int Code = 0;
    std::string Reply = Browser.Finish(Code);
    // A failed browser run becomes text that cannot equal ReplyPage, so the caller's comparison
    // fails and prints the exit code along with the output.
    return Code == 0 ? Reply : "(browser failed: " + std::to_string(Code) + ") " + Reply;
  }

  std::unique_ptr<TPython> Peer;
  // The process number keeps test programs running at the same time from seeing each other's
  // marker. StartPeer passes this path to the peer, and one test polls it.
  const std::string Marker = ::testing::TempDir() + "aws_peer_marker_" + std::to_string(getpid());
  std::string StsUrl;
  std::string RedshiftUrl;
  std::string PingUrl;
  std::vector<std::string> Opened;
};

// The status code followed by the page body, as the "post" run prints them. Refused sign-ins are
// expected to get the same page, so the browser never shows the outcome.
const char *const ReplyPage =
    "200 <html><head><meta http-equiv='refresh' content='10;url=https://aws.amazon.com/redshift/'></head>"
    "<body>Please return to the application.</body></html>";

TEST_F(SignInExchange, DeliversTheDatabaseLoginToTheForm) {
  struct TCase {
    const char16_t *User;
    const char *Saml;
  };
  // Values that only sign correctly with the encoding of Signature Version 4; the assertion
  // holds bytes whose base64 form has "+", "/" and "=".
  const TCase Cases[] = {
      {u"joe", "<r>good ~~~?</r>"},
      {u"joe doe",
       "<samlp:Response>good ?"
       "?>></samlp:Response>"},
      {u"o'neil!$(x)*@corp", "<samlp:Response>good</samlp:Response>"},
      {u"j\u00f6rg~1", "<samlp:Response>good</samlp:Response>"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(U8(C.User));
    TRedshiftConnectionForm Form;
    FillForm(Form, C.User);
    // The fixture's list lasts for the whole test, so it is emptied to make the size check below
    // count this case's addresses alone.
    Opened.clear();
    Form.SignIn();
    // The form was given port 0, so a positive number here is the one the system picked, and
    // Browse needs exactly that one.
    ASSERT_GT(Form.SignInPort(), 0);
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], "https://idp.test/idp/startSSO.ping?PartnerSpId=urn%3Aamazon%3Awebservices");
    EXPECT_EQ(Browse(Form.SignInPort(), C.Saml), ReplyPage);
    ASSERT_TRUE(Form.WaitForSignIn(30000));
    EXPECT_EQ(U8(Form.LastMessage()), "Success");
    EXPECT_EQ(Form.Control(u"edIamUserId").Text, u"IAM:" + String(C.User));
    // The password contains characters with a meaning in connection strings, query strings and
    // XML. It must arrive as the plain value, with no quoting or escaping left in it.
    EXPECT_EQ(U8(Form.Control(u"edIamPassword").Text), "Ab;c=d&e\"f<g");
    // Only the two sign-in values changed.
    EXPECT_EQ(U8(Form.Control(u"edServer").Text), "examplecluster.abc123xyz789.us-west-2.redshift.amazonaws.com");
    EXPECT_EQ(Form.Control(u"edUsername").Text, C.User);
  }
}

TEST_F(SignInExchange, FailuresShowAnAuthorizationErrorAndChangeNothing) {
  struct TCase {
    const char *What;
    const char16_t *User;
    const char *Saml;
    bool StsAway;
    const char *Message;  // its start
  };
  const TCase Cases[] = {
      {"the role refused", u"joe", "deny", false,
       "Authorization error: Forbidden\r\nAccessDenied: Not authorized to perform sts:AssumeRoleWithSAML"},
      {"no AWS credentials", u"joe", "nocreds", false,
       "Authorization error: \r\nThe answer of AssumeRoleWithSAML holds no AWS credentials"},
      {"a wrong signature", u"joe", "wrongkey", false,
       "Authorization error: Forbidden\r\nSignatureDoesNotMatch: The request signature we calculated does not match "
       "the signature you provided."},
      {"no database credentials", u"nouser", "good", false,
       "Authorization error: \r\nThe answer of GetClusterCredentials holds no database user name or password"},
      {"the service unreachable", u"joe", "good", true, "Authorization error: \r\nCannot connect to server"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.What);
    TRedshiftConnectionForm Form;
    FillForm(Form, C.User);
    // Recognisable old values, so the checks at the end can tell an untouched control from one
    // that was cleared or overwritten.
    Form.Control(u"edIamUserId").Text = u"before";
    Form.Control(u"edIamPassword").Text = u"kept";
    if (C.StsAway) {
      TAwsEndpoints Endpoints;
      // Relies on nothing listening on loopback port 1, so the connection is refused at once. The
      // Redshift address stays valid, which leaves the first service as the only cause of the
      // error.
      Endpoints.SecurityTokenService = u"http://127.0.0.1:1";
      Endpoints.Redshift = Utf8ToString(RedshiftUrl);
      Form.SetSignInEndpoints(Endpoints);
    }
    std::vector<std::pair<std::string, TMessageKind>> Shown;
    Form.SetMessageHandler([&Shown](const String &Msg, TMessageKind Kind) { Shown.emplace_back(U8(Msg), Kind); });
    Form.SignIn();
    ASSERT_GT(Form.SignInPort(), 0);
    EXPECT_EQ(Browse(Form.SignInPort(), C.Saml), ReplyPage);
    ASSERT_TRUE(Form.WaitForSignIn(30000));
    ASSERT_EQ(Shown.size(), 1u);
    // Compares just the leading part, so details after it may vary. A message shorter than the
    // expected start still fails, because substr then returns all of it.
    EXPECT_EQ(Shown[0].first.substr(0, std::string(C.Message).size()), C.Message);
    EXPECT_EQ(Shown[0].second, TMessageKind::Error);
    EXPECT_EQ(Form.Control(u"edIamUserId").Text, u"before");
    EXPECT_EQ(Form.Control(u"edIamPassword").Text, u"kept");
  }
}

TEST_F(SignInExchange, ANewSignInReplacesTheOneWaiting) {
  TRedshiftConnectionForm Form;
  FillForm(Form, u"joe");
  Form.SignIn();
  const Integer First = Form.SignInPort();
  ASSERT_GT(First, 0);
  Form.SignIn();
  const Integer Second = Form.SignInPort();
  ASSERT_GT(Second, 0);
  // A zero wait only asks for the state. The second sign-in has to be still pending, which shows
  // that replacing the first one did not count as an outcome.
  EXPECT_FALSE(Form.WaitForSignIn(0));
  EXPECT_EQ(Browse(Second, "good"), ReplyPage);
  ASSERT_TRUE(Form.WaitForSignIn(30000));
  EXPECT_EQ(U8(Form.LastMessage()), "Success");
  EXPECT_EQ(Form.Control(u"edIamUserId").Text, u"IAM:joe");
}

// Freeing the provider (as the form does before each sign-in and when it closes) while the
// exchange waits for a service: the exchange finishes with the provider whole.
TEST_F(SignInExchange, FreeingTheProviderLetsAnExchangeUnderWayFinish) {
  // Held by pointer so that the test can choose the moment of destruction, in the middle of an
  // exchange.
  auto P = std::make_unique<TPingAuthProvider>();
  P->ProductName = u"Quillonar ODBC Driver for Amazon Redshift";
  P->AwsAccountId = u"123456789012";
  P->AwsRoleName = u"Dev+Readers";
  P->AwsProviderName = u"Ping@Corp";
  P->SetRedshiftServerName(u"examplecluster.abc123xyz789.us-west-2.redshift.amazonaws.com");
  P->RedshiftUserName = u"joe";
  P->RedshiftDatabaseName = u"dev";
  P->Endpoints.SecurityTokenService = Utf8ToString(StsUrl);
  P->Endpoints.Redshift = Utf8ToString(RedshiftUrl);
  P->UrlOpener = [](const String &) {};
  std::mutex Lock;
  std::vector<std::string> Results;
  std::vector<std::string> Shown;
  P->OnAuthorization = [&](const String &Text) {
    // The callbacks may arrive on a thread other than the test's, so both lists are guarded by the
    // same mutex, here and where they are compared.
    std::lock_guard<std::mutex> G(Lock);
    Results.push_back(U8(Text));
  };
  P->OnMessage = [&](const String &Text) {
    std::lock_guard<std::mutex> G(Lock);
    Shown.push_back(U8(Text));
  };
  P->StartOAuth(u"https://idp.test/sso", u"https://aws.amazon.com/redshift/", {0});
  const Integer Port = P->LocalPort();
  ASSERT_GT(Port, 0);
  // A marker left by an earlier exchange would end the polling loop at once, before this request
  // had reached the service.
  std::remove(Marker.c_str());
  // The post runs on its own thread because this one has to watch for the marker and free the
  // provider while the exchange is still open.
  std::thread Browser([Port] { (void)Browse(Port, "slow good"); });
  // The Security Token Service has the request and holds its answer back.
  for (int I = 0; I < 400 && access(Marker.c_str(), F_OK) != 0; ++I) {
    std::this_thread::sleep_for(50ms);
  }
  // This check must not leave the test early. Returning while the Browser thread is still joinable
  // would make its destructor call std::terminate. The loop above gives up after 400 waits of 50
  // ms, about 20 seconds.
  EXPECT_EQ(access(Marker.c_str(), F_OK), 0);
  P.reset();
  Browser.join();
  std::lock_guard<std::mutex> G(Lock);
  EXPECT_EQ(Shown, std::vector<std::string>{});
  // The result is one connection string, so the password is put in quotes and its own quote is
  // doubled: e"f becomes e""f. The comparison directly after the reset and the join also requires
  // that the result was delivered by then.
  EXPECT_EQ(Results, std::vector<std::string>{"IAMUserID=IAM:joe;IAMPassword=\"Ab;c=d&e\"\"f<g\""});
}

// The internal sign-in, which the form never chooses: the sign-in page is fetched (its
// redirect followed) and the PingOne login posted to the address it came from.
TEST_F(SignInExchange, InternalSignInPostsTheLoginWhereThePageCameFrom) {
  TPingAuthProvider P;
  P.ProductName = u"Quillonar ODBC Driver for Amazon Redshift";
  P.AuthorizationType = TAuthorizationType::atInternal;
  P.PingIdUserName = u"ann smith";
  P.PingIdPassword = u"p&w=1";
  int Opened = 0;
  // Counts calls rather than ignoring them, since this kind of sign-in must complete without a
  // browser and without a callback listener.
  P.UrlOpener = [&Opened](const String &) { ++Opened; };
  P.StartOAuth(Utf8ToString(PingUrl + "/idp/start"), u"https://aws.amazon.com/redshift/", {});
  EXPECT_EQ(P.AuthStage(), TRedshiftAuthStage::asPing);
  EXPECT_EQ(P.LocalPort(), 0);
  EXPECT_EQ(Opened, 0);
  // Asks the running peer for the last form it received. This works only because the login has
  // already been posted when StartOAuth returns.
  TPython Get({"get", PingUrl + "/idp/last"});
  int Code = 0;
  EXPECT_EQ(Get.Finish(Code), PingUrl.substr(7) +
                                  " application/x-www-form-urlencoded;charset=utf-8 "
                                  "dummypassword=&username=ann+smith&password=p%26w%3D1");
  EXPECT_EQ(Code, 0);
}

// The sign-in from the terminal form: "p" opens the sign-in page, names it and the callback
// port, and waits for the browser; Enter stops waiting, and the outcome then shows at a
// later prompt.
TEST_F(SignInExchange, TerminalFormSignsInAndShowsTheOutcome) {
  struct TCase {
    const char *What;
    const char *Saml;
    bool StopWaitingFirst;
    const char *Shown;
    const char16_t *IamUserId;
  };
  const TCase Cases[] = {
      {"accepted", "good", false, "[Information] Success", u"IAM:joe"},
      {"refused", "deny", false, "[Error] Authorization error: Forbidden", u"before"},
      {"accepted after the user stopped waiting", "good", true, "[Information] Success", u"IAM:joe"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.What);
    // Destroyed in reverse: the pseudo-terminal closes first, which ends a form still reading.
    TRedshiftConnectionForm Form;
    std::future<TFormResult> Result;
    test::TPty Pty;
    ASSERT_TRUE(Pty.Ok());
    FillForm(Form, u"joe");
    Form.Control(u"edIamUserId").Text = u"before";
    Opened.clear();
    // RunTerminalForm blocks on its terminal, so it gets a thread of its own. The future's
    // destructor waits for that thread, which is why a failed assertion depends on the
    // pseudo-terminal closing before it.
    Result = std::async(std::launch::async, [&] { return RunTerminalForm(Form, Pty.SlaveName().c_str()); });
    ASSERT_TRUE(Pty.Expect("; p: Sign in to PingOne\r\n> ")) << Pty.Output();
    Pty.Type("p");
    ASSERT_TRUE(Pty.Expect("Sign-in page: https://idp.test/idp/startSSO.ping?PartnerSpId=urn%3Aamazon%3Awebservices"))
        << Pty.Output();
    ASSERT_TRUE(Pty.Expect("(callback port ")) << Pty.Output();
    ASSERT_TRUE(Pty.Expect("); Enter stops waiting.")) << Pty.Output();
    // 15 is the length of "(callback port ", so the text begins at the digits, and stoi stops at
    // the closing bracket: "40123); Enter" gives 40123. Waiting for the text after the number
    // first ensures that all its digits have arrived.
    const std::string Waiting = Pty.Output().substr(Pty.Output().rfind("(callback port ") + 15);
    const Integer Port = std::stoi(Waiting);
    EXPECT_EQ(Opened.size(), 1u);
    if (C.StopWaitingFirst) {
      Pty.Type("");
      ASSERT_TRUE(Pty.Expect("> ")) << Pty.Output();
    }
    EXPECT_EQ(Browse(Port, C.Saml), ReplyPage);
    if (C.StopWaitingFirst) {
      // Nothing shows until the next prompt.
      EXPECT_FALSE(Pty.Expect(C.Shown, 1)) << Pty.Output();
      // Gives the form a line to handle, which brings it to its next prompt, where the stored
      // outcome appears.
      Pty.Type("x");
    }
    ASSERT_TRUE(Pty.Expect(C.Shown)) << Pty.Output();
    ASSERT_TRUE(Pty.Expect("> ")) << Pty.Output();
    Pty.Type("c");
    // The time limit keeps a form that ignores "c" from hanging the test in get().
    ASSERT_EQ(Result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << Pty.Output();
    EXPECT_EQ(Result.get(), TFormResult::Cancel);
    // Read only after get() has returned, when the form's thread is finished with the controls.
    // Cancelling the form does not take back a login it has already received.
    EXPECT_EQ(Form.Control(u"edIamUserId").Text, C.IamUserId);
  }
}

// RunQuietly: a shell command with its output discarded; whether it succeeded.
bool RunQuietly(const std::string &Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }

// The same exchange with the services on https: a test CA made by openssl, server
// certificates (RSA and P-256) naming "localhost", the trust store pointed at a CA file
// through SSL_CERT_FILE.
class SignInOverHttps : public SignInExchange {
 protected:
  // Saves the caller's trust setting before anything can fail, because TearDown restores it even
  // after a failed or skipped SetUp.
  void SetUp() override {
    if (const char *Old = std::getenv("SSL_CERT_FILE")) {
      SavedTrust = Old;
      HadTrust = true;
    }
    Dir = ::testing::TempDir() + "signin_tls_" + std::to_string(getpid()) + "/";
    // D opens a single quote that each use closes after the file name, so D + "ca.key'" is one
    // shell word even if the directory contains blanks.
    const std::string D = "'" + Dir;
    // The chain stops at the first command that fails, and its order matters: the directory and
    // extension file come first, then the CA, then the requests the CA signs. The other CA signs
    // neither server certificate and serves only as a wrong trust store.
    const bool Made =
        RunQuietly("mkdir -p " + D + "'") &&
        RunQuietly("printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > " + D + "server.ext'") &&
        RunQuietly("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quillonar Sign-in Test CA' -keyout " +
                   D + "ca.key' -out " + D + "ca.crt'") &&
        RunQuietly("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quillonar Other CA' -keyout " + D +
                   "other.key' -out " + D + "other.crt'") &&
        RunQuietly("openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout " + D + "rsa.key' -out " + D +
                   "rsa.csr'") &&
        RunQuietly("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -keyout " + D +
                   "ec.key' -out " + D + "ec.csr'") &&
        RunQuietly("openssl x509 -req -days 2 -in " + D + "rsa.csr' -CA " + D + "ca.crt' -CAkey " + D +
                   "ca.key' -CAcreateserial -extfile " + D + "server.ext' -out " + D + "rsa.crt'") &&
        RunQuietly("openssl x509 -req -days 2 -in " + D + "ec.csr' -CA " + D + "ca.crt' -CAkey " + D +
                   "ca.key' -CAcreateserial -extfile " + D + "server.ext' -out " + D + "ec.crt'");
    if (!Made) {
      if (UnderCI()) {
        FAIL() << "openssl could not make the test certificates (Debian package openssl)";
      }
      GTEST_SKIP() << "openssl is missing: install the Debian package openssl";
    }
    Trust(Dir + "ca.crt");
    Serve("rsa");
  }
  // Serve: the services over TLS with the server certificate Key ("rsa" or "ec").
  void Serve(const std::string &Key) {
    // The addresses use the name "localhost" because the certificates are issued for that DNS
    // name. Each call replaces the peer and its ports, so a form filled earlier would hold
    // outdated addresses.
    StartPeer({"--cert", Dir + Key + ".crt", "--key", Dir + Key + ".key"}, "https://localhost:");
  }
  void TearDown() override {
    if (HadTrust) {
      setenv("SSL_CERT_FILE", SavedTrust.c_str(), 1);
    } else {
      // A variable that was absent is removed again, since setting it to an empty value would not
      // be the same state for later tests.
      unsetenv("SSL_CERT_FILE");
    }
    RunQuietly("rm -rf '" + Dir + "'");
  }
  static void Trust(const std::string &File) { setenv("SSL_CERT_FILE", File.c_str(), 1); }

  std::string Dir;
  std::string SavedTrust;
  bool HadTrust = false;
};

TEST_F(SignInOverHttps, ChecksTheServicesCertificates) {
  struct TCase {
    const char *What;
    const char *Key;        // the server certificate's
    const char *TrustFile;  // in Dir
    const char *Host;       // the services are asked for under this name
    const char *Saml;
    const char *Message;  // its start
  };
  const char *const Good = "<samlp:Response>good</samlp:Response>";
  const TCase Cases[] = {
      {"the test CA trusted, the host named", "rsa", "ca.crt", "localhost", Good, "Success"},
      {"an ECDSA certificate", "ec", "ca.crt", "localhost", Good, "Success"},
      {"another CA trusted", "rsa", "other.crt", "localhost", Good,
       "Authorization error: \r\nThe certificate is not trusted by the trust provider"},
      {"the certificate names another host", "rsa", "ca.crt", "127.0.0.1", Good,
       "Authorization error: \r\nThe certificate subject name is not complies the server DNS name"},
      {"a redirect to http", "rsa", "ca.crt", "localhost", "<samlp:Response>good tohttp</samlp:Response>",
       "Authorization error: \r\nA redirect from https to http is refused"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.What);
    // Without this wrapper a peer that failed to start would end only Serve, and the case would
    // run on with the previous addresses.
    ASSERT_NO_FATAL_FAILURE(Serve(C.Key));
    Trust(Dir + C.TrustFile);
    TRedshiftConnectionForm Form;
    FillForm(Form, u"joe");
    auto AtHost = [&C](std::string Url) { return Url.replace(Url.find("localhost"), 9, C.Host); };
    TAwsEndpoints Endpoints;
    Endpoints.SecurityTokenService = Utf8ToString(AtHost(StsUrl));
    Endpoints.Redshift = Utf8ToString(AtHost(RedshiftUrl));
    Form.SetSignInEndpoints(Endpoints);
    Form.Control(u"edIamUserId").Text = u"before";
    std::vector<std::pair<std::string, TMessageKind>> Shown;
    Form.SetMessageHandler([&Shown](const String &Msg, TMessageKind Kind) { Shown.emplace_back(U8(Msg), Kind); });
    Form.SignIn();
    ASSERT_GT(Form.SignInPort(), 0);
    EXPECT_EQ(Browse(Form.SignInPort(), C.Saml), ReplyPage);
    ASSERT_TRUE(Form.WaitForSignIn(30000));
    // Success is announced through the same handler as an error, so exactly one message is due in
    // either case.
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].first.substr(0, std::string(C.Message).size()), C.Message) << Shown[0].first;
    if (std::string(C.Message) == "Success") {
      EXPECT_EQ(Form.Control(u"edIamUserId").Text, u"IAM:joe");
      EXPECT_EQ(U8(Form.Control(u"edIamPassword").Text), "Ab;c=d&e\"f<g");
    } else {
      EXPECT_EQ(Shown[0].second, TMessageKind::Error);
      EXPECT_EQ(Form.Control(u"edIamUserId").Text, u"before");
    }
  }
}

// TTinyproxy: tinyproxy in the foreground on a free loopback port, with Basic authentication.
class TTinyproxy {
 public:
  TTinyproxy() {
    std::string Binary;
    for (const char *P : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
      if (access(P, X_OK) == 0) {
        Binary = P;
      }
    }
    // A writable array, because mkdtemp replaces the six X characters in place with the name it
    // created.
    char Template[] = "/tmp/qn-signin-tinyproxy-XXXXXX";
    if (Binary.empty() || mkdtemp(Template) == nullptr) {
      return;
    }
    FDir = Template;
    FPort = FreePort();
    const std::string Conf = FDir + "/tinyproxy.conf";
    // The unnamed stream is closed at the end of the statement, so the settings are on disk before
    // more lines are appended or the proxy reads them.
    std::ofstream(Conf) << "Port " << FPort << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 10\nMaxClients 8\n"
                        << "LogLevel Connect\nLogFile \"" << FDir << "/tinyproxy.log\"\nBasicAuth quser qsecret\n";
    // Started by root, the proxy runs as "nobody", while mkdtemp made the directory accessible to
    // its owner alone. The wider mode lets that user create the log there.
    if (geteuid() == 0) {
      chmod(FDir.c_str(), 0777);
      std::ofstream(Conf, std::ios::app) << "User nobody\nGroup nogroup\n";
    }
    // With -d the proxy does not detach, so FPid remains the serving process and the destructor's
    // signal reaches it.
    const char *Argv[] = {Binary.c_str(), "-d", "-c", Conf.c_str(), nullptr};
    if (posix_spawn(&FPid, Binary.c_str(), nullptr, nullptr, const_cast<char **>(Argv), environ) != 0) {
      FPid = -1;
      return;
    }
    // Tries to connect up to 200 times, 50 ms apart, for about 10 seconds. Every attempt uses a
    // new socket, since one whose connect failed cannot be reused portably.
    for (int I = 0; I < 200 && !FReady; ++I) {
      const int S = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in A{};
      A.sin_family = AF_INET;
      A.sin_port = htons(static_cast<uint16_t>(FPort));
      A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      FReady = connect(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0;
      close(S);
      if (!FReady) {
        std::this_thread::sleep_for(50ms);
      }
    }
  }
  ~TTinyproxy() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int Status = 0;
      waitpid(FPid, &Status, 0);
    }
    // The directory goes only after the proxy has been reaped, so the proxy can no longer write
    // into it.
    if (!FDir.empty()) {
      RunQuietly("rm -rf '" + FDir + "'");
    }
  }
  bool Started() const { return FPid > 0; }
  // Separate from Started: a proxy that was launched but never accepted a connection counts as a
  // failure, whereas one that is not installed may be skipped.
  bool Ready() const { return FReady; }
  int Port() const { return FPort; }
  // Log: what the proxy wrote about its connections.
  std::string Log() const {
    // A log that does not exist yet reads as an empty string.
    std::ifstream In(FDir + "/tinyproxy.log");
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }

 private:
  // The zeroed sin_port asks the kernel for an unused port, which getsockname reads back. The
  // socket never listens and is closed at once so the proxy can bind the number. If either call
  // fails the result is 0.
  static int FreePort() {
    const int S = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t L = sizeof A;
    int Port = 0;
    if (bind(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0 &&
        getsockname(S, reinterpret_cast<sockaddr *>(&A), &L) == 0) {
      Port = ntohs(A.sin_port);
    }
    close(S);
    return Port;
  }

  std::string FDir;
  int FPort = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

// The form's proxy settings carry the https calls through an HTTP proxy's tunnel, the
// certificate still checked against the service's own name.
TEST_F(SignInOverHttps, ThroughTheFormsProxy) {
  // One proxy serves all the cases, so its log gathers their connections for the two checks at the
  // end.
  TTinyproxy Proxy;
  if (!Proxy.Started()) {
    if (UnderCI()) {
      FAIL() << "tinyproxy is missing (Debian package tinyproxy)";
    }
    GTEST_SKIP() << "tinyproxy is missing: install the Debian package tinyproxy";
  }
  ASSERT_TRUE(Proxy.Ready()) << "tinyproxy did not start";
  struct TCase {
    const char *What;
    const char16_t *ProxyPassword;
    const char *Host;
    const char *Message;  // its start
  };
  const TCase Cases[] = {
      {"through the tunnel", u"qsecret", "localhost", "Success"},
      {"the certificate names another host", u"qsecret", "127.0.0.1",
       "Authorization error: \r\nThe certificate subject name is not complies the server DNS name"},
      {"a wrong proxy password", u"wrong", "localhost", "Authorization error: "},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.What);
    TRedshiftConnectionForm Form;
    FillForm(Form, u"joe");
    auto AtHost = [&C](std::string Url) { return Url.replace(Url.find("localhost"), 9, C.Host); };
    TAwsEndpoints Endpoints;
    Endpoints.SecurityTokenService = Utf8ToString(AtHost(StsUrl));
    Endpoints.Redshift = Utf8ToString(AtHost(RedshiftUrl));
    Form.SetSignInEndpoints(Endpoints);
    Form.Control(u"edProxyHostName").Text = u"127.0.0.1";
    Form.Control(u"edProxyPort").Text = Utf8ToString(std::to_string(Proxy.Port()));
    Form.Control(u"edProxyUserName").Text = u"quser";
    Form.Control(u"edProxyPassword").Text = C.ProxyPassword;
    std::vector<std::string> Shown;
    Form.SetMessageHandler([&Shown](const String &Msg, TMessageKind) { Shown.push_back(U8(Msg)); });
    Form.SignIn();
    ASSERT_GT(Form.SignInPort(), 0);
    EXPECT_EQ(Browse(Form.SignInPort(), "<samlp:Response>good</samlp:Response>"), ReplyPage);
    ASSERT_TRUE(Form.WaitForSignIn(30000));
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].substr(0, std::string(C.Message).size()), C.Message) << Shown[0];
  }
  // Both services were reached through the proxy.
  const std::string Log = Proxy.Log();
  EXPECT_NE(Log.find("localhost:" + StsUrl.substr(StsUrl.rfind(':') + 1)), std::string::npos) << Log;
  EXPECT_NE(Log.find("localhost:" + RedshiftUrl.substr(RedshiftUrl.rfind(':') + 1)), std::string::npos) << Log;
}

}  // namespace
}  // namespace qn
