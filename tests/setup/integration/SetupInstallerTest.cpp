// The setup library through unixODBC: the installer's SQLConfigDataSourceW (silent and on a
// pseudo-terminal), the driver's login prompt, the connection test through the Driver
// Manager, and the property list the configuration tools read.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <odbcinstext.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/SysUtils.h"
#include "setup/ConnectionForm.h"
#include "setup/support/Pty.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

// Runs the built driver and setup library as an installed ODBC driver, inside a temporary folder
// with its own configuration files. SetUp writes those files, points the ODBC environment
// variables at them and then loads the installer library, an order that matters because the
// library finds its files through these variables. Tests change data sources through the installer
// and read odbc.ini back to see the effect. Interactive cases fork: the child makes the call and
// reports through its exit code, while the parent types on the pseudo-terminal. This name ties the
// parts together, as the section in odbcinst.ini and the Driver key of the data sources.
constexpr const char *DriverName = "Quillonar Setup Test";

using TIni = std::map<std::string, std::map<std::string, std::string>>;

// Text of blanks alone gives an empty string, since no first character is found. Otherwise both
// ends are inclusive: "  a b\r" has B = 2 and E = 4, so three characters are kept.
std::string Strip(const std::string &S) {
  size_t B = S.find_first_not_of(" \t\r");
  size_t E = S.find_last_not_of(" \t\r");
  return B == std::string::npos ? std::string() : S.substr(B, E - B + 1);
}

// ReadIni: the file as the tests wrote or the installer left it.
TIni ReadIni(const fs::path &Path) {
  // A file that cannot be opened gives an empty map, so a count of 0 in a test does not by itself
  // prove that the file was there.
  TIni Ini;
  std::ifstream In(Path);
  std::string Line;
  std::string Section;
  while (std::getline(In, Line)) {
    Line = Strip(Line);
    // The size check keeps "[]" from opening a section with an empty name, which would look like
    // the state before the first section.
    if (Line.size() > 2 && Line.front() == '[' && Line.back() == ']') {
      Section = Line.substr(1, Line.size() - 2);
      // Creates the entry even when no key follows, so that a section without keys still counts as
      // present.
      Ini[Section];
    } else if (size_t Eq = Line.find('='); Eq != std::string::npos && !Section.empty()) {
      // The split is at the first '=', so a value may contain more of them. A repeated key keeps
      // its last value, and keys before the first section are dropped.
      Ini[Section][Strip(Line.substr(0, Eq))] = Strip(Line.substr(Eq + 1));
    }
  }
  return Ini;
}

// W: a UTF-16 list of NUL-ended strings from "a|b|c" (the list ends with an empty one).
std::u16string List(const std::string &Items) {
  // "DSN=a|Server=h" becomes DSN=a, NUL, Server=h, NUL, NUL. The bar is always a separator, so no
  // value in a test can contain one.
  std::u16string Out = Utf8ToString(Items);
  for (char16_t &C : Out) {
    if (C == u'|') {
      C = 0;
    }
  }
  // The first NUL ends the last item and the second is the empty string that ends the list.
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

// Borrows the buffer of S, so the string must outlive the call that gets the pointer. The cast
// relies on SQLWCHAR being 16 bits wide, like char16_t.
const SQLWCHAR *W(const std::u16string &S) { return reinterpret_cast<const SQLWCHAR *>(S.c_str()); }

// Each test gets a new object of this fixture, but the folder, the environment variables and the
// loaded installer library carry over from one test to the next. Only odbc.ini is written afresh
// in SetUp, so a test may change data sources freely but should leave odbcinst.ini as it is.
class SetupInstaller : public test::TTestServerTest {
 protected:
  // Empty means that the folder has not been made yet; the first test that gets past the base
  // SetUp creates it for the whole suite.
  static fs::path Folder;

  void SetUp() override {
    TTestServerTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the server's settings are used.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (Folder.empty()) {
      // mkdtemp replaces the X characters in place, so the pattern has to be a writable string,
      // and it holds the real folder name afterwards.
      std::string Pattern = (fs::temp_directory_path() / "quillonar-setup-XXXXXX").string();
      ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
      Folder = Pattern;
      // The driver with its setup library beside it, as installed.
      fs::create_directories(Folder / "lib");
      fs::copy_file(QN_DRIVER_PATH, Folder / "lib" / "libQuillonar.so");
      fs::copy_file(QN_SETUP_PATH, Folder / "lib" / "libQuillonarSetup.so");
      // The stream is a temporary, closed at the end of the statement, so the file is complete on
      // disk before anything reads it.
      std::ofstream(Folder / "odbcinst.ini")
          << "[" << DriverName << "]\nDriver = " << (Folder / "lib" / "libQuillonar.so").string()
          << "\nSetup = " << (Folder / "lib" / "libQuillonarSetup.so").string() << "\n";
      // ODBCSYSINI is the folder and ODBCINSTINI the file name within it, while ODBCINI is a full
      // path. Forked children and the odbcinst command inherit all three.
      setenv("ODBCSYSINI", Folder.c_str(), 1);
      setenv("ODBCINSTINI", "odbcinst.ini", 1);
      setenv("ODBCINI", (Folder / "odbc.ini").c_str(), 1);
    }
    // Each test starts from the same data sources.
    std::ofstream(Folder / "odbc.ini") << "[Stored]\nDriver = " << DriverName << "\nServer = " << Server().Host
                                       << "\nPort = " << Server().Port << "\nDatabase = " << Server().Database
                                       << "\nUser ID = " << Server().Scram.User
                                       << "\nSSL Mode = disable\nCustom Key = kept\n\n"
                                       << "[Existing]\nDriver = " << DriverName << "\nServer = x\n\n";
    // Loading it again in a later test returns the handle of the library already loaded, together
    // with the state it keeps.
    Installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(Installer, nullptr) << "Debian package odbcinst";
    // The cast takes its type from the member, so the signature is written down in one place only.
    ConfigDataSourceW = reinterpret_cast<decltype(ConfigDataSourceW)>(dlsym(Installer, "SQLConfigDataSourceW"));
    InstallerErrorW = reinterpret_cast<decltype(InstallerErrorW)>(dlsym(Installer, "SQLInstallerErrorW"));
    ASSERT_NE(ConfigDataSourceW, nullptr);
    ASSERT_NE(InstallerErrorW, nullptr);
  }

  // The installer library stays loaded: it keeps what it read for the process.

  // The folder holds copies of both libraries (large in sanitizer builds): gone with the suite.
  static void TearDownTestSuite() {
    if (!Folder.empty()) {
      // The overload with an error code does not throw, so a failed removal cannot break the end
      // of the suite.
      std::error_code Ignored;
      fs::remove_all(Folder, Ignored);
      // Clearing the name makes a repeated run of the suite build a new folder instead of using
      // the deleted one.
      Folder.clear();
    }
  }

  // Reads the file anew on each call. The result is a snapshot, so a test has to call this again
  // after every change it wants to see.
  TIni Ini() const { return ReadIni(Folder / "odbc.ini"); }

  // A null Parent asks for the silent path and a window handle for the form. Both converted
  // strings are locals, which keeps the borrowed pointers valid until the installer returns.
  BOOL Config(HWND Parent, WORD Request, const std::string &Attributes) const {
    const std::u16string Driver = Utf8ToString(DriverName);
    const std::u16string Attrs = List(Attributes);
    return ConfigDataSourceW(Parent, Request, W(Driver), W(Attrs));
  }

  // Error: the installer errors of the last call, each as "code message;".
  std::string Error() const {
    std::string Out;
    // Installer errors are numbered from 1 and at most eight are kept; the loop ends at the first
    // number that has no record.
    for (WORD I = 1; I <= 8; ++I) {
      DWORD Code = 0;
      SQLWCHAR Msg[1024] = {};
      WORD Length = 0;
      if (!SQL_SUCCEEDED(InstallerErrorW(I, &Code, Msg, 1024, &Length))) {
        break;
      }
      std::u16string Text;
      for (const SQLWCHAR *P = Msg; *P != 0; ++P) {
        Text.push_back(static_cast<char16_t>(*P));
      }
      // Every entry ends with a semicolon, so a test can put one in front and search for ";8 " to
      // match a whole code.
      Out += std::to_string(Code) + " " + StringToUtf8(Text) + ";";
    }
    return Out;
  }

  // InChild: Body run in a child process, on a new pseudo-terminal (Pty) or, without one,
  // in a session of its own without any terminal; its exit code.
  template <class F>
  int InChild(F Body, bool WithTerminal, const std::function<void(test::TPty &)> &Drive) {
    int Master = -1;
    // forkpty makes the new terminal the child's controlling terminal and its standard input and
    // output. Master is only meaningful in the parent.
    pid_t Child = WithTerminal ? forkpty(&Master, nullptr, nullptr, nullptr) : fork();
    if (Child == 0) {
      if (!WithTerminal) {
        // A new session has no controlling terminal, so the child cannot fall back on the one the
        // tests were started from.
        setsid();
      }
      // _exit skips exit handlers and the rest of the test run, which belong to the parent. A
      // gtest failure recorded in the child would be lost with it, so the exit code is what
      // carries the result.
      _exit(Body());
    }
    // A failed fork returns -1, which is recorded here as a test failure.
    EXPECT_GT(Child, 0);
    if (WithTerminal) {
      test::TPty Pty(Master);
      // The dialogue has to run before the wait, because the child is blocked on its prompts until
      // someone answers them.
      Drive(Pty);
      int Status = 0;
      waitpid(Child, &Status, 0);
      // A child ended by a signal has no exit code; 128 stands for that and lies outside the 0 to
      // 4 that the bodies return.
      return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128;
    }
    int Status = 0;
    // Drive is not called on this path, which is why callers without a terminal can pass nullptr.
    waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128;
  }

  void *Installer = nullptr;
  BOOL(INSTAPI *ConfigDataSourceW)(HWND, WORD, LPCWSTR, LPCWSTR) = nullptr;
  SQLRETURN(INSTAPI *InstallerErrorW)(WORD, DWORD *, LPWSTR, WORD, WORD *) = nullptr;
};

fs::path SetupInstaller::Folder;

// A window handle for the installer: the setup library shows its form on the terminal.
HWND Window() { return reinterpret_cast<HWND>(static_cast<intptr_t>(1)); }

TEST_F(SetupInstaller, SilentAddConfigureAndRemove) {
  ASSERT_TRUE(Config(nullptr, ODBC_ADD_DSN, "DSN=Silent|Server=h|Port=5440|User ID=u|Password=pw")) << Error();
  // The local variable hides the method of the same name, so later calls in this test need
  // this->Ini().
  TIni Ini = this->Ini();
  // Checked before the lookups below, because operator[] would quietly add an empty section for a
  // missing name.
  ASSERT_TRUE(Ini.count("Silent"));
  EXPECT_EQ(Ini["Silent"]["Driver"], DriverName);
  // The attribute was given as Server but is stored under "Data Source", the name the key is
  // written with.
  EXPECT_EQ(Ini["Silent"]["Data Source"], "h");
  EXPECT_EQ(Ini["Silent"]["Port"], "5440");
  EXPECT_EQ(Ini["Silent"]["User ID"], "u");
  // Stored scrambled, never in the clear.
  EXPECT_FALSE(Ini["Silent"]["Password"].empty());
  EXPECT_NE(Ini["Silent"]["Password"], "pw");
  // DSN names the section and must not turn up again as a key inside it.
  EXPECT_EQ(Ini["Silent"].count("DSN"), 0u);

  // A keyword the form does not know: refused, nothing written.
  EXPECT_FALSE(Config(nullptr, ODBC_ADD_DSN, "DSN=Unknown|Server=h|Bogus Keyword=1"));
  // The semicolon put in front makes the match cover the whole code: ";8 " is not found in ";18 ".
  EXPECT_NE((";" + Error()).find(";8 "), std::string::npos) << Error();
  EXPECT_EQ(this->Ini().count("Unknown"), 0u);

  // Configuring keeps the stored keys, those the form does not show included.
  ASSERT_TRUE(Config(nullptr, ODBC_CONFIG_DSN, "DSN=Stored|Port=5441")) << Error();
  Ini = this->Ini();
  EXPECT_EQ(Ini["Stored"]["Port"], "5441");
  // The fixture wrote this value as Server, and after configuring it is found as "Data Source",
  // although the request named only the port.
  EXPECT_EQ(Ini["Stored"]["Data Source"], Server().Host);
  EXPECT_EQ(Ini["Stored"]["User ID"], Server().Scram.User);
  EXPECT_EQ(Ini["Stored"]["Custom Key"], "kept");
  EXPECT_EQ(Ini["Stored"]["Driver"], DriverName);

  // A data source that does not exist cannot be configured.
  EXPECT_FALSE(Config(nullptr, ODBC_CONFIG_DSN, "DSN=Missing"));
  EXPECT_EQ(this->Ini().count("Missing"), 0u);

  // Creating fails for a name the installer refuses: reported, not success.
  EXPECT_FALSE(Config(nullptr, ODBC_ADD_DSN, "DSN=bad[name|Server=h"));
  EXPECT_NE((";" + Error()).find(";18 "), std::string::npos) << Error();

  ASSERT_TRUE(Config(nullptr, ODBC_REMOVE_DSN, "DSN=Silent"));
  EXPECT_EQ(this->Ini().count("Silent"), 0u);
  // Removing a source that does not exist counts as success, and so does a request without a DSN.
  // Neither may touch other sources, which the check on Existing confirms.
  EXPECT_TRUE(Config(nullptr, ODBC_REMOVE_DSN, "DSN=NoSuchSource"));
  EXPECT_TRUE(Config(nullptr, ODBC_REMOVE_DSN, "Server=h"));
  EXPECT_EQ(this->Ini().count("Existing"), 1u);
  // ODBC_ADD_SYS_DSN is 4, so this sends 7, which lies past the add, configure and remove requests
  // for user and system data sources.
  EXPECT_FALSE(Config(nullptr, ODBC_ADD_SYS_DSN + 3, "DSN=Other"));
}

TEST_F(SetupInstaller, InteractiveAddOnTheTerminal) {
  std::string Seen;
  // The first lambda runs in the child and the second in the parent, so only the second can fill
  // Seen. The result is turned round because an exit code of 0 means success.
  const int Code = InChild([this] { return Config(Window(), ODBC_ADD_DSN, "DSN=Existing") ? 0 : 1; }, true,
                           [&](test::TPty &Pty) {
                             // Every answer waits for its prompt first; typed ahead, it could
                             // reach the wrong question or be missed.
                             ASSERT_TRUE(Pty.Expect("> ")) << Pty.Output();
                             // The digit picks a line of the form: 1 is the data source name and 3
                             // the server. The letter o accepts the form.
                             Pty.Type("1");
                             ASSERT_TRUE(Pty.Expect("Data Source Name"));
                             Pty.Type("Interactive");
                             ASSERT_TRUE(Pty.Expect("> "));
                             Pty.Type("3");
                             ASSERT_TRUE(Pty.Expect("Server"));
                             Pty.Type("typed-host");
                             ASSERT_TRUE(Pty.Expect("> "));
                             Pty.Type("o");
                             // The result of this wait is ignored. It comes before Seen is taken,
                             // so the failure messages can include what the child prints after the
                             // form is accepted.
                             Pty.Expect("never shown", 2);
                             Seen = Pty.Output();
                           });
  EXPECT_EQ(Code, 0) << Seen;
  // The child wrote to the same odbc.ini, so the parent sees the change by reading the file.
  TIni Ini = this->Ini();
  ASSERT_TRUE(Ini.count("Interactive")) << Seen;
  EXPECT_EQ(Ini["Interactive"]["Data Source"], "typed-host");
  EXPECT_EQ(Ini["Interactive"]["Driver"], DriverName);
  // The data source the attributes named is left alone.
  ASSERT_TRUE(Ini.count("Existing"));
  EXPECT_EQ(Ini["Existing"]["Server"], "x");
}

TEST_F(SetupInstaller, InteractiveConfigureAndCancel) {
  // Configure shows the stored keys; OK keeps the unknown one.
  int Code = InChild([this] { return Config(Window(), ODBC_CONFIG_DSN, "DSN=Stored") ? 0 : 1; }, true,
                     [&](test::TPty &Pty) {
                       ASSERT_TRUE(Pty.Expect("> ")) << Pty.Output();
                       // The form has to show the stored host before anything is typed, which
                       // proves that it was filled from the data source and not from the
                       // attributes, which hold only the DSN.
                       EXPECT_NE(Pty.Output().find("Server: " + Server().Host), std::string::npos) << Pty.Output();
                       Pty.Type("2");
                       ASSERT_TRUE(Pty.Expect("Description"));
                       Pty.Type("described");
                       ASSERT_TRUE(Pty.Expect("> "));
                       Pty.Type("o");
                       Pty.Expect("never shown", 2);
                     });
  EXPECT_EQ(Code, 0);
  // Only Description was typed, so the other keys checked below must have survived the form's
  // write.
  TIni Ini = this->Ini();
  EXPECT_EQ(Ini["Stored"]["Description"], "described");
  EXPECT_EQ(Ini["Stored"]["Custom Key"], "kept");
  EXPECT_EQ(Ini["Stored"]["Data Source"], Server().Host);

  // Cancel is no success, and writes nothing.
  Code = InChild([this] { return Config(Window(), ODBC_ADD_DSN, "DSN=Cancelled") ? 0 : 1; }, true,
                 [&](test::TPty &Pty) {
                   ASSERT_TRUE(Pty.Expect("> "));
                   Pty.Type("c");
                   Pty.Expect("never shown", 2);
                 });
  // The body returns 1 when the installer reports failure, so this shows that a cancel is not
  // passed off as success.
  EXPECT_EQ(Code, 1);
  EXPECT_EQ(this->Ini().count("Cancelled"), 0u);

  // Without a terminal the form cannot be shown: cancelled, with the reason posted.
  Code = InChild(
      [this] {
        if (Config(Window(), ODBC_ADD_DSN, "DSN=NoTerminal")) {
          return 0;
        }
        // The installer's errors live in the process that made the call, so the child has to read
        // them itself. It returns 2 for a refusal with the expected reason, 1 for any other
        // refusal and 0 for an unexpected success.
        return Error().find("No terminal") != std::string::npos ? 2 : 1;
      },
      false, nullptr);
  EXPECT_EQ(Code, 2);
  EXPECT_EQ(this->Ini().count("NoTerminal"), 0u);
}

// Connect: SQLDriverConnectW through the Driver Manager with a window; 0 when connected as
// User, 3 on SQL_NO_DATA, 4 when the output string lacks OutHas, 1 otherwise.
int Connect(const std::string &Text, SQLUSMALLINT Completion, const std::string &User, const char *OutHas = "") {
  // Callers run this in a child of InChild, so the library and the handles are left for the end of
  // that process to release.
  void *Dm = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (Dm == nullptr) {
    return 1;
  }
  // decltype does not evaluate its operand, so the header supplies the exact type while the
  // function itself comes from the loaded library.
  auto Alloc = reinterpret_cast<decltype(&::SQLAllocHandle)>(dlsym(Dm, "SQLAllocHandle"));
  auto SetEnv = reinterpret_cast<decltype(&::SQLSetEnvAttr)>(dlsym(Dm, "SQLSetEnvAttr"));
  auto DriverConnect = reinterpret_cast<decltype(&::SQLDriverConnectW)>(dlsym(Dm, "SQLDriverConnectW"));
  auto GetInfo = reinterpret_cast<decltype(&::SQLGetInfoW)>(dlsym(Dm, "SQLGetInfoW"));
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  Alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
  // The ODBC version has to be set on the environment before a connection handle can be allocated
  // from it.
  SetEnv(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Alloc(SQL_HANDLE_DBC, Env, &Dbc);
  // The string has to be a writable local: the call takes a non-const pointer and, with SQL_NTS,
  // reads up to the closing NUL.
  std::u16string In = Utf8ToString(Text);
  SQLWCHAR Out[2048];
  SQLSMALLINT Length = 0;
  SQLRETURN R =
      DriverConnect(Dbc, Window(), reinterpret_cast<SQLWCHAR *>(In.data()), SQL_NTS, Out, 2048, &Length, Completion);
  // SQL_NO_DATA is how a cancelled prompt is reported, so it gets its own code and is not mixed
  // with real errors.
  if (R == SQL_NO_DATA) {
    return 3;
  }
  if (!SQL_SUCCEEDED(R)) {
    return 1;
  }
  std::u16string Written;
  for (SQLWCHAR *P = Out; *P != 0; ++P) {
    Written.push_back(static_cast<char16_t>(*P));
  }
  // An empty OutHas is found in any string, so the default argument switches this check off.
  if (StringToUtf8(Written).find(OutHas) == std::string::npos) {
    return 4;
  }
  SQLWCHAR Name[256] = {};
  SQLSMALLINT NameLength = 0;
  // SQLGetInfoW takes its buffer size in bytes, hence sizeof, whereas SQLDriverConnectW above
  // takes a count of characters.
  GetInfo(Dbc, SQL_USER_NAME, Name, sizeof(Name), &NameLength);
  std::u16string Got;
  for (SQLWCHAR *P = Name; *P != 0; ++P) {
    Got.push_back(static_cast<char16_t>(*P));
  }
  // Asking the driver for the user name shows that the session belongs to the expected login,
  // which a successful return alone would not.
  return StringToUtf8(Got) == User ? 0 : 1;
}

TEST_F(SetupInstaller, DriverPromptFillsTheMissingPasswordOnTheTerminal) {
  std::string Seen;
  // The completed string names the data source, as the no-prompt path does, and so the
  // driver it is configured with: the prompt's own text names neither.
  int Code =
      InChild([this] { return Connect("DSN=Stored", SQL_DRIVER_PROMPT, Server().Scram.User, "DSN=Stored;"); }, true,
              [&](test::TPty &Pty) {
                // The stored data source holds no password, so the prompt asks for it first and
                // shows the menu afterwards.
                ASSERT_TRUE(Pty.Expect("Password: ")) << Pty.Output();
                Pty.Type(Server().Scram.Password);
                ASSERT_TRUE(Pty.Expect("> ")) << Pty.Output();
                Pty.Type("o");
                Pty.Expect("never shown", 3);
                Seen = Pty.Output();
              });
  EXPECT_EQ(Code, 0) << Seen;
  // The terminal output contains whatever was echoed, so the typed password appearing anywhere in
  // it would be a leak.
  EXPECT_EQ(Seen.find(Server().Scram.Password), std::string::npos) << "echoed";
  EXPECT_NE(Seen.find("Server: " + Server().Host), std::string::npos) << Seen;

  // Without a terminal the prompt ends as the user's cancel.
  Code = InChild([this] { return Connect("DSN=Stored", SQL_DRIVER_PROMPT, Server().Scram.User); }, false, nullptr);
  // Here 3 is the code that Connect returns for SQL_NO_DATA.
  EXPECT_EQ(Code, 3);
}

TEST_F(SetupInstaller, ConnectionTestThroughTheDriverManager) {
  // The string ends with an open "Password=", so each case completes it by appending the password
  // it wants to try.
  const std::string Base = std::string("DRIVER={") + DriverName + "};Server=" + Server().Host +
                           ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database +
                           ";User ID=" + Server().Scram.User + ";SSL Mode=disable;Password=";
  {
    TRedshiftConnectionForm Form;
    Form.SetConnectionString(Utf8ToString(Base + Server().Scram.Password));
    Form.Control(u"cbAllowSavePassword").Checked = false;  // a test always passes it
    Form.TestConnection();
    EXPECT_EQ(StringToUtf8(Form.LastMessage()), "Connection successful");
  }
  {
    TRedshiftConnectionForm Form;
    // The prefix makes the password wrong for certain while host, port and user stay valid, so
    // only the login can fail.
    Form.SetConnectionString(Utf8ToString(Base + "not-" + Server().Scram.Password));
    Form.TestConnection();
    const std::string Msg = StringToUtf8(Form.LastMessage());
    // The text has to come from the failed login; a generic message would mean that the diagnostic
    // was lost on its way to the form.
    EXPECT_NE(Msg, "Unknown error.");
    EXPECT_NE(Msg.find("password"), std::string::npos) << Msg;
  }
  {
    // A form for a data source connects through the driver the data source is configured
    // with, or the one the installer names, not through the product's name.
    TRedshiftConnectionForm Form;
    // The string has a DSN and no DRIVER pair, so the driver can only come from the data source
    // Stored in odbc.ini.
    Form.SetConnectionString(Utf8ToString("DSN=Stored;Server=" + Server().Host +
                                          ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database +
                                          ";User ID=" + Server().Scram.User +
                                          ";SSL Mode=disable;Password=" + Server().Scram.Password));
    Form.TestConnection();
    EXPECT_EQ(StringToUtf8(Form.LastMessage()), "Connection successful");
    TRedshiftConnectionForm Named;
    // Cutting after the first semicolon drops the DRIVER={...} pair, leaving "Server=...;Port=..."
    // with no driver at all. SetDriverName on the next line is then the one source for it.
    Named.SetConnectionString(Utf8ToString(Base.substr(Base.find(';') + 1) + Server().Scram.Password));
    Named.SetDriverName(Utf8ToString(DriverName));
    Named.TestConnection();
    EXPECT_EQ(StringToUtf8(Named.LastMessage()), "Connection successful");
  }
  {
    // A driver the Driver Manager does not know: its own diagnostic.
    TRedshiftConnectionForm Form;
    Form.SetConnectionString(u"DRIVER={No Such Driver};Server=h");
    Form.TestConnection();
    const std::string Msg = StringToUtf8(Form.LastMessage());
    EXPECT_NE(Msg, "Unknown error.");
    EXPECT_NE(Msg.find("No Such Driver"), std::string::npos) << Msg;
  }
}

// A data source as unixODBC's configuration tools write it: every property the setup
// library lists, each with the value listed, then the user's own choices. Under verify-ca and
// verify-full it checks the certificate as a connection string without those keys does (an
// expired one is refused); under require it takes the certificate without judging it.
TEST_F(SetupInstaller, DataSourceWrittenFromThePropertyListChecksAsTheModeSays) {
  if (Server().Tls.ExpiredPort == 0) {
    const char *Ci = std::getenv("CI");
    // Where CI is "true" the missing cluster is a failure, so the skip below cannot hide it there;
    // elsewhere the test is only skipped.
    EXPECT_FALSE(Ci != nullptr && std::string(Ci) == "true") << "the test server started no side clusters";
    GTEST_SKIP() << "no side cluster with an expired certificate";
  }
  auto Construct =
      reinterpret_cast<int (*)(char *, HODBCINSTPROPERTY *)>(dlsym(Installer, "ODBCINSTConstructProperties"));
  auto Destruct = reinterpret_cast<int (*)(HODBCINSTPROPERTY *)>(dlsym(Installer, "ODBCINSTDestructProperties"));
  auto WriteDSN = reinterpret_cast<BOOL (*)(LPCSTR, LPCSTR)>(dlsym(Installer, "SQLWriteDSNToIni"));
  auto WriteKey =
      reinterpret_cast<BOOL (*)(LPCSTR, LPCSTR, LPCSTR, LPCSTR)>(dlsym(Installer, "SQLWritePrivateProfileString"));
  ASSERT_TRUE(Construct != nullptr && Destruct != nullptr && WriteDSN != nullptr && WriteKey != nullptr);
  void *Dm = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Dm, nullptr) << "Debian package unixodbc";
  auto AllocHandle = reinterpret_cast<decltype(&::SQLAllocHandle)>(dlsym(Dm, "SQLAllocHandle"));
  auto SetEnvAttr = reinterpret_cast<decltype(&::SQLSetEnvAttr)>(dlsym(Dm, "SQLSetEnvAttr"));
  auto Connect = reinterpret_cast<decltype(&::SQLConnect)>(dlsym(Dm, "SQLConnect"));
  auto GetDiagRec = reinterpret_cast<decltype(&::SQLGetDiagRec)>(dlsym(Dm, "SQLGetDiagRec"));
  auto Disconnect = reinterpret_cast<decltype(&::SQLDisconnect)>(dlsym(Dm, "SQLDisconnect"));
  auto FreeHandle = reinterpret_cast<decltype(&::SQLFreeHandle)>(dlsym(Dm, "SQLFreeHandle"));

  HODBCINSTPROPERTY First = nullptr;
  // The property function takes a non-const char pointer, so the name is copied into a writable
  // string.
  std::string Driver = DriverName;
  ASSERT_EQ(Construct(Driver.data(), &First), ODBCINST_SUCCESS);
  std::vector<std::pair<std::string, std::string>> Listed;
  for (HODBCINSTPROPERTY P = First; P != nullptr; P = P->pNext) {
    const std::string Name = P->szName;
    // These two are left out because SQLWriteDSNToIni already covers them: the name is the section
    // and the driver is its Driver key.
    if (Name != "Name" && Name != "Driver") {
      Listed.emplace_back(Name, P->szValue);
    }
  }
  // This releases the whole list, so names and values had to be copied into Listed before it.
  Destruct(&First);
  // These replace the listed values, as a user's own entries would. Everything not named here
  // keeps the value from the list.
  const std::map<std::string, std::string> Chosen = {
      {"Data Source", "localhost"},
      {"Port", std::to_string(Server().Tls.ExpiredPort)},
      {"Database", Server().Database},
      {"User ID", Server().Scram.User},
      {"Use SSL", "true"},
  };
  // User name and password go to SQLConnect empty, so the login rests on what the data source
  // holds.
  const SQLCHAR *const NoText = reinterpret_cast<const SQLCHAR *>("");
  SQLHANDLE Env = nullptr;
  ASSERT_TRUE(SQL_SUCCEEDED(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env)));
  SetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC3}), 0);
  struct TCase {
    const char *Name;
    std::string Mode;
    std::string CA;
    const char *Error;  // nullptr: connects
  } Cases[] = {
      {"ListedVerifyFull", "verify-full", Server().Tls.CA, "validity period"},
      {"ListedVerifyCA", "verify-ca", Server().Tls.CA, "validity period"},
      {"ListedRequire", "require", "", nullptr},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(WriteDSN(C.Name, DriverName));
    for (const auto &[Key, Value] : Listed) {
      const auto Own = Chosen.find(Key);
      // The order decides which value is written: the mode and the CA of the case come first, then
      // the chosen values, then the listed one. For ListedRequire the CA key is still written,
      // with an empty value.
      const std::string Text = Key == "SSL Mode"      ? C.Mode
                               : Key == "SSL CA Cert" ? C.CA
                               : Own != Chosen.end()  ? Own->second
                                                      : Value;
      ASSERT_TRUE(WriteKey(C.Name, Key.c_str(), Text.c_str(), "odbc.ini")) << Key;
    }
    SQLHANDLE Dbc = nullptr;
    // Each case has its own connection handle, so the diagnostics read below cannot come from an
    // earlier case.
    ASSERT_TRUE(SQL_SUCCEEDED(AllocHandle(SQL_HANDLE_DBC, Env, &Dbc)));
    const SQLRETURN R = Connect(Dbc, reinterpret_cast<SQLCHAR *>(const_cast<char *>(C.Name)), SQL_NTS,
                                const_cast<SQLCHAR *>(NoText), 0, const_cast<SQLCHAR *>(NoText), 0);
    std::string Records;
    SQLCHAR State[6] = {};
    SQLCHAR Message[1024] = {};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    // Records are numbered from 1, and the call stops succeeding after the last one, which ends
    // the loop.
    for (SQLSMALLINT I = 1; SQL_SUCCEEDED(GetDiagRec(SQL_HANDLE_DBC, Dbc, I, State, &Native, Message, 1024, &Length));
         ++I) {
      Records += std::string(reinterpret_cast<char *>(State)) + " " + reinterpret_cast<char *>(Message) + "\n";
    }
    if (C.Error == nullptr) {
      EXPECT_TRUE(SQL_SUCCEEDED(R)) << Records;
    } else {
      EXPECT_EQ(R, SQL_ERROR);
      // Each record starts with its five-character state and a space, so six characters compare
      // the state of the first record.
      EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
      EXPECT_NE(Records.find(C.Error), std::string::npos) << Records;
    }
    // A connection has to be closed before its handle can be freed.
    if (SQL_SUCCEEDED(R)) {
      Disconnect(Dbc);
    }
    FreeHandle(SQL_HANDLE_DBC, Dbc);
  }
  FreeHandle(SQL_HANDLE_ENV, Env);
}

// A data source written from the property list, each property with the value it is listed
// with, connects exactly as one without that property does: the same settings come back and
// the session is encrypted alike. Each property alone, then all together.
TEST_F(SetupInstaller, DataSourceWrittenFromThePropertyListConnectsAsOneWithoutIt) {
  auto Construct =
      reinterpret_cast<int (*)(char *, HODBCINSTPROPERTY *)>(dlsym(Installer, "ODBCINSTConstructProperties"));
  auto Destruct = reinterpret_cast<int (*)(HODBCINSTPROPERTY *)>(dlsym(Installer, "ODBCINSTDestructProperties"));
  auto WriteDSN = reinterpret_cast<BOOL (*)(LPCSTR, LPCSTR)>(dlsym(Installer, "SQLWriteDSNToIni"));
  auto WriteKey =
      reinterpret_cast<BOOL (*)(LPCSTR, LPCSTR, LPCSTR, LPCSTR)>(dlsym(Installer, "SQLWritePrivateProfileString"));
  ASSERT_TRUE(Construct != nullptr && Destruct != nullptr && WriteDSN != nullptr && WriteKey != nullptr);
  void *Dm = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(Dm, nullptr) << "Debian package unixodbc";
  auto AllocHandle = reinterpret_cast<decltype(&::SQLAllocHandle)>(dlsym(Dm, "SQLAllocHandle"));
  auto SetEnvAttr = reinterpret_cast<decltype(&::SQLSetEnvAttr)>(dlsym(Dm, "SQLSetEnvAttr"));
  auto DriverConnect = reinterpret_cast<decltype(&::SQLDriverConnect)>(dlsym(Dm, "SQLDriverConnect"));
  auto ExecDirect = reinterpret_cast<decltype(&::SQLExecDirect)>(dlsym(Dm, "SQLExecDirect"));
  auto GetDiagRec = reinterpret_cast<decltype(&::SQLGetDiagRec)>(dlsym(Dm, "SQLGetDiagRec"));
  auto Disconnect = reinterpret_cast<decltype(&::SQLDisconnect)>(dlsym(Dm, "SQLDisconnect"));
  auto FreeHandle = reinterpret_cast<decltype(&::SQLFreeHandle)>(dlsym(Dm, "SQLFreeHandle"));

  HODBCINSTPROPERTY First = nullptr;
  std::string Driver = DriverName;
  ASSERT_EQ(Construct(Driver.data(), &First), ODBCINST_SUCCESS);
  std::vector<std::pair<std::string, std::string>> Listed;
  for (HODBCINSTPROPERTY P = First; P != nullptr; P = P->pNext) {
    const std::string Name = P->szName;
    if (Name != "Name" && Name != "Driver") {
      Listed.emplace_back(Name, P->szValue);
    }
  }
  Destruct(&First);
  // Guards against a short or empty list, with which the loop over the properties would pass
  // without testing much.
  ASSERT_GT(Listed.size(), 40u);
  // The keys a data source needs to reach the test server; the password comes at connect time.
  const std::vector<std::pair<std::string, std::string>> Own = {
      {"Data Source", Server().Host},
      {"Port", std::to_string(Server().Port)},
      {"Database", Server().Database},
      {"User ID", Server().Scram.User},
  };
  auto Write = [&](const std::string &Name, const std::vector<std::pair<std::string, std::string>> &Keys) {
    // SQLWriteDSNToIni replaces a section that already exists. The name One is used for property
    // after property, and without this the keys of earlier rounds would pile up in it.
    EXPECT_TRUE(WriteDSN(Name.c_str(), DriverName));
    for (const auto &[Key, Value] : Keys) {
      EXPECT_TRUE(WriteKey(Name.c_str(), Key.c_str(), Value.c_str(), "odbc.ini")) << Key;
    }
  };
  SQLHANDLE Env = nullptr;
  ASSERT_TRUE(SQL_SUCCEEDED(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env)));
  SetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_OV_ODBC3}), 0);
  // ConnectTo: the output string without its DSN pair and whether the session is
  // encrypted, or the diagnostics as the text when the connect fails.
  auto ConnectTo = [&](const std::string &Name) {
    SQLHANDLE Dbc = nullptr;
    EXPECT_TRUE(SQL_SUCCEEDED(AllocHandle(SQL_HANDLE_DBC, Env, &Dbc)));
    // The password is given here and not stored, so the sources differ only in the properties
    // under test.
    std::string In = "DSN=" + Name + ";PWD=" + Server().Scram.Password;
    SQLCHAR Out[4096] = {};
    SQLSMALLINT Length = 0;
    const SQLRETURN R = DriverConnect(Dbc, nullptr, reinterpret_cast<SQLCHAR *>(In.data()), SQL_NTS, Out, sizeof Out,
                                      &Length, SQL_DRIVER_NOPROMPT);
    std::string Result;
    if (SQL_SUCCEEDED(R)) {
      std::string Text = reinterpret_cast<char *>(Out);
      // The sources have different names, so the DSN pair is cut off to make their output strings
      // comparable: "DSN=One;" goes and the rest stays.
      const std::string Prefix = "DSN=" + Name + ";";
      if (Text.rfind(Prefix, 0) == 0) {
        Text = Text.substr(Prefix.size());
      } else {
        // The marker makes the comparison with a result that did start with its DSN fail, and
        // shows the reason in the message.
        Text = "no DSN first: " + Text;
      }
      SQLHANDLE Stmt = nullptr;
      AllocHandle(SQL_HANDLE_STMT, Dbc, &Stmt);
      // The query turns the answer into success or failure: on an encrypted session it computes 1
      // / 1, otherwise 1 / 0, which the server refuses. No row has to be fetched.
      std::string Sql = "SELECT 1 / (CASE WHEN ssl THEN 1 ELSE 0 END) FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
      const bool Tls = SQL_SUCCEEDED(ExecDirect(Stmt, reinterpret_cast<SQLCHAR *>(Sql.data()), SQL_NTS));
      // The statement goes first, before its connection is closed.
      FreeHandle(SQL_HANDLE_STMT, Stmt);
      Result = Text + (Tls ? " [tls]" : " [clear]");
      Disconnect(Dbc);
    } else {
      SQLCHAR State[6] = {};
      SQLCHAR Message[1024] = {};
      SQLINTEGER Native = 0;
      SQLSMALLINT MessageLength = 0;
      for (SQLSMALLINT I = 1;
           SQL_SUCCEEDED(GetDiagRec(SQL_HANDLE_DBC, Dbc, I, State, &Native, Message, 1024, &MessageLength)); ++I) {
        // The prefix on each record lets the caller tell a failed connect from an output string.
        Result +=
            "failed: " + std::string(reinterpret_cast<char *>(State)) + " " + reinterpret_cast<char *>(Message) + "\n";
      }
    }
    FreeHandle(SQL_HANDLE_DBC, Dbc);
    return Result;
  };
  Write("Bare", Own);
  const std::string Expected = ConnectTo("Bare");
  // The baseline has to be a real connection; otherwise two equal failures would count as
  // agreement in the comparisons below.
  ASSERT_EQ(Expected.find("failed: "), std::string::npos) << Expected;
  EXPECT_NE(Expected.find("[tls]"), std::string::npos) << "TLS first without TLS keys: " << Expected;
  // Starts with the keys that reach the server and gathers each tested property, for the final
  // source that holds them all.
  std::vector<std::pair<std::string, std::string>> All = Own;
  for (const auto &Property : Listed) {
    SCOPED_TRACE(Property.first + " = " + Property.second);
    // Properties already in Own are passed over, since their listed values would lead away from
    // the test server: Port, for instance, is listed as 5439.
    if (std::find_if(Own.begin(), Own.end(), [&](const auto &K) { return K.first == Property.first; }) != Own.end()) {
      continue;
    }
    // A fresh copy for each round, so that a mismatch points to the single property named in the
    // trace.
    std::vector<std::pair<std::string, std::string>> Keys = Own;
    Keys.push_back(Property);
    All.push_back(Property);
    Write("One", Keys);
    EXPECT_EQ(ConnectTo("One"), Expected);
  }
  SCOPED_TRACE("every listed property");
  // The combined source catches properties that are harmless alone but change the connection
  // together.
  Write("Listed", All);
  EXPECT_EQ(ConnectTo("Listed"), Expected);
  FreeHandle(SQL_HANDLE_ENV, Env);
}

TEST_F(SetupInstaller, PropertyListAndDriverListing) {
  auto Construct =
      reinterpret_cast<int (*)(char *, HODBCINSTPROPERTY *)>(dlsym(Installer, "ODBCINSTConstructProperties"));
  auto Destruct = reinterpret_cast<int (*)(HODBCINSTPROPERTY *)>(dlsym(Installer, "ODBCINSTDestructProperties"));
  ASSERT_NE(Construct, nullptr);
  ASSERT_NE(Destruct, nullptr);
  HODBCINSTPROPERTY First = nullptr;
  std::string Name = DriverName;
  ASSERT_EQ(Construct(Name.data(), &First), ODBCINST_SUCCESS);
  // The map holds pointers into the property list, so it can be used only until Destruct is called
  // at the end of these checks.
  std::map<std::string, HODBCINSTPROPERTY> Props;
  for (HODBCINSTPROPERTY P = First; P != nullptr; P = P->pNext) {
    Props[P->szName] = P;
  }
  for (const char *Key : {"Data Source", "Port", "Database", "User ID", "Password", "SSL Mode", "Use SSL",
                          "Authentication", "SSH Password", "IAMPassword"}) {
    SCOPED_TRACE(Key);
    // A fatal check, because operator[] on a missing key would insert a null pointer and the next
    // line would follow it.
    ASSERT_TRUE(Props.count(Key));
    ASSERT_NE(Props[Key]->pszHelp, nullptr);
    EXPECT_STRNE(Props[Key]->pszHelp, "");
  }
  EXPECT_EQ(Props["Password"]->nPromptType, ODBCINST_PROMPTTYPE_TEXTEDIT_PASSWORD);
  EXPECT_STREQ(Props["Port"]->szValue, "5439");
  // Fatal as well, since the choices walked below belong to a list box.
  ASSERT_EQ(Props["SSL Mode"]->nPromptType, ODBCINST_PROMPTTYPE_LISTBOX);
  std::string Choices;
  // The choices are an array ended by a null pointer, and the array itself may be null. The comma
  // after each one lets the search match the end of a choice as well.
  for (char **C = Props["SSL Mode"]->aPromptData; C != nullptr && *C != nullptr; ++C) {
    Choices += std::string(*C) + ",";
  }
  EXPECT_NE(Choices.find("smVerifyFull,"), std::string::npos) << Choices;
  // Every listed value is one of its choices, as the builder writes it.
  for (HODBCINSTPROPERTY P = First; P != nullptr; P = P->pNext) {
    if (P->nPromptType != ODBCINST_PROMPTTYPE_LISTBOX) {
      continue;
    }
    SCOPED_TRACE(P->szName);
    bool Offered = false;
    std::string Items;
    for (char **C = P->aPromptData; C != nullptr && *C != nullptr; ++C) {
      // The value has to equal a choice exactly, an empty one included: SSL Mode is a list box
      // listed with "", so its choices must contain an empty string.
      Offered = Offered || std::string(*C) == P->szValue;
      Items += std::string(*C) + ",";
    }
    EXPECT_TRUE(Offered) << "\"" << P->szValue << "\" not among " << Items;
  }
  // Switches whose presence decides TLS are listed empty.
  EXPECT_STREQ(Props["SSL Mode"]->szValue, "");
  EXPECT_STREQ(Props["Use SSL"]->szValue, "");
  EXPECT_STREQ(Props["Authentication"]->szValue, "Default");
  // From here on the pointers in Props and First's entries are gone, so the remaining checks use
  // only the command's output.
  Destruct(&First);

  // odbcinst lists the driver with its setup library.
  FILE *Pipe = popen("odbcinst -q -d 2>&1", "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Out;
  char Buf[512];
  while (fgets(Buf, sizeof(Buf), Pipe) != nullptr) {
    Out += Buf;
  }
  // pclose returns the command's wait status, which is 0 only for a normal exit with code 0. Error
  // output was merged into Out, so the message explains a failure.
  EXPECT_EQ(pclose(Pipe), 0) << Out << " (Debian package odbcinst)";
  EXPECT_NE(Out.find(std::string("[") + DriverName + "]"), std::string::npos) << Out;
  // The quotes keep the driver name, which contains spaces, as one argument for the shell.
  Pipe = popen((std::string("odbcinst -q -d -n '") + DriverName + "' 2>&1").c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  Out.clear();
  while (fgets(Buf, sizeof(Buf), Pipe) != nullptr) {
    Out += Buf;
  }
  pclose(Pipe);
  EXPECT_NE(Out.find("libQuillonarSetup.so"), std::string::npos) << Out;
}

}  // namespace
}  // namespace qn
