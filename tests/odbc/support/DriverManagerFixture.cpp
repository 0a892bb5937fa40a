/*
 * Builds a private unixODBC configuration in a temporary folder and calls the Driver Manager
 * through function pointers. PrivateOdbcConfig writes the two ini files and points the environment
 * at them; PrepareDriverCopies then puts in place the driver copies those files already name.
 * SetUp stops at an allocated, unconnected Dbc and leaves connecting to the test. The folder, the
 * copies and the library are made once per process and shared by its tests.
 */
#include "DriverManagerFixture.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>

#include "runtime/SysUtils.h"

namespace qn::test {

namespace {

// Kept loaded for the process: the Driver Manager's caches are never freed.
const TLoadedLibrary &DriverManagerLibrary() {
  static const auto *Library = new TLoadedLibrary("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  return *Library;
}

// CopyDriver: the driver copied into Folder as Name (the setup library it looks for is
// Name with "Setup" before the first dot); with a setup library when Setup is given.
bool CopyDriver(const std::filesystem::path &Folder, const std::string &Name, const char *Setup) {
  std::error_code Error;
  std::filesystem::create_directories(Folder, Error);
  // One check covers both calls: if the folder could not be made, the copy into it fails as well.
  std::filesystem::copy_file(QN_DRIVER_PATH, Folder / Name, Error);
  if (Error) {
    return false;
  }
  if (Setup != nullptr) {
    std::string SetupName = Name;
    // libQuillonar.prompt.so becomes libQuillonarSetup.prompt.so. Name must contain a dot, or
    // insert throws.
    SetupName.insert(SetupName.find('.'), "Setup");
    std::filesystem::copy_file(Setup, Folder / SetupName, Error);
  }
  return !Error;
}

// Login holds whole lines, each with its newline, or nothing, because the SSL Mode line follows it
// directly.
std::string Section(const char *Name, const char *Driver, const TTestServerEnv &Server, const std::string &Login,
                    const char *SSLMode = "disable") {
  return std::string("[") + Name + "]\nDriver = " + Driver + "\nServer = " + Server.Host +
         "\nPort = " + std::to_string(Server.Port) + "\nDatabase = " + Server.Database + "\n" + Login +
         "SSL Mode = " + SSLMode + "\n\n";
}

}  // namespace

// Writes the files on the first call only, so the first Server decides their contents. If the
// folder cannot be made, the empty path is kept and returned by later calls too, and the
// environment stays as it was.
const std::filesystem::path &PrivateOdbcConfig(const TTestServerEnv &Server) {
  // Never destroyed: the removal at exit still needs it.
  static const std::filesystem::path *Folder = new std::filesystem::path([&Server] {
    std::string Pattern = (std::filesystem::temp_directory_path() / "quillonar-odbc-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) {
      return std::filesystem::path();
    }
    std::filesystem::path Path = Pattern;
    // atexit takes a plain function, so the lambda captures nothing and reaches the path through
    // the static Folder, which is set by the time it runs.
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(*Folder, Ignored);
    });
    // Threading 0 on the test driver: SQLCancel reaches it while another thread executes.
    std::ofstream(Path / "odbcinst.ini") << "[" << TestDriverName << "]\nDriver = " << QN_DRIVER_PATH
                                         << "\nThreading = 0\n\n"
                                         << "[" << PromptDriverName
                                         << "]\nDriver = " << (Path / "prompt" / "libQuillonar.prompt.so").string()
                                         << "\n\n"
                                         << "[" << NoSetupDriverName
                                         << "]\nDriver = " << (Path / "nosetup" / "libQuillonar.nosetup.so").string()
                                         << "\n";
    // The wrong password is the real one with not- in front, so the two always differ. PromptDSN
    // and NoSetupDSN carry no login. PairsDSN is spelled out for its lower-case key, its value
    // with a semicolon and its empty value. The temporary stream closes at the end of the
    // statement, so the file is complete before ODBCINI names it.
    std::ofstream(Path / "odbc.ini")
        << Section(ScramDSN, TestDriverName, Server,
                   "User ID = " + Server.Scram.User + "\nPassword = " + Server.Scram.Password + "\n")
        << Section(Md5WrongPasswordDSN, TestDriverName, Server,
                   "User ID = " + Server.Md5.User + "\nPassword = not-" + Server.Md5.Password + "\n")
        << Section(PromptDSN, PromptDriverName, Server, "") << Section(NoSetupDSN, NoSetupDriverName, Server, "") << "["
        << PairsDSN << "]\nDriver = " << TestDriverName << "\nServer = x\nlower key = kept\nSemi = a;b\nEmpty =\n\n"
        << Section(BadValueDSN, TestDriverName, Server,
                   "User ID = " + Server.Md5.User + "\nPassword = " + Server.Md5.Password + "\n", "bogus")
        << Section(RequireInClearDSN, TestDriverName, Server,
                   "User ID = " + Server.Scram.User + "\nPassword = " + Server.Scram.Password + "\n", "require");
    // unixODBC joins the folder in ODBCSYSINI with the file name in ODBCINSTINI, while ODBCINI is
    // a full path. The 1 replaces values already set.
    setenv("ODBCSYSINI", Path.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (Path / "odbc.ini").c_str(), 1);
    return Path;
  }());
  return *Folder;
}

bool PrepareDriverCopies(const TTestServerEnv &Server) {
  // The outcome is kept because copy_file refuses an existing target, so a second run would fail.
  // The names must match the Driver lines in odbcinst.ini.
  static const bool Copied = [&Server] {
    const std::filesystem::path &Path = PrivateOdbcConfig(Server);
    return !Path.empty() && CopyDriver(Path / "prompt", "libQuillonar.prompt.so", QN_TEST_SETUP_LIBRARY_PATH) &&
           CopyDriver(Path / "nosetup", "libQuillonar.nosetup.so", nullptr);
  }();
  return Copied;
}

// Dm has to be declared before the function pointers, since members are initialised in declaration
// order and each pointer is looked up through it. A failed load is reported in SetUp, as ASSERT
// macros cannot be used in a constructor.
TDriverManagerTest::TDriverManagerTest()
    : Dm(DriverManagerLibrary()), AllocHandle(Dm.Get<decltype(&::SQLAllocHandle)>("SQLAllocHandle")),
      FreeHandle(Dm.Get<decltype(&::SQLFreeHandle)>("SQLFreeHandle")),
      SetEnvAttr(Dm.Get<decltype(&::SQLSetEnvAttr)>("SQLSetEnvAttr")),
      ConnectW(Dm.Get<decltype(&::SQLConnectW)>("SQLConnectW")),
      DriverConnectW(Dm.Get<decltype(&::SQLDriverConnectW)>("SQLDriverConnectW")),
      Disconnect(Dm.Get<decltype(&::SQLDisconnect)>("SQLDisconnect")),
      GetDiagRecW(Dm.Get<decltype(&::SQLGetDiagRecW)>("SQLGetDiagRecW")),
      GetInfoW(Dm.Get<decltype(&::SQLGetInfoW)>("SQLGetInfoW")),
      GetConnectAttrW(Dm.Get<decltype(&::SQLGetConnectAttrW)>("SQLGetConnectAttrW")),
      SetConnectAttrW(Dm.Get<decltype(&::SQLSetConnectAttrW)>("SQLSetConnectAttrW")),
      EndTran(Dm.Get<decltype(&::SQLEndTran)>("SQLEndTran")) {}

void TDriverManagerTest::SetUp() {
  TTestServerTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  // Before the Driver Manager reads any configuration.
  ASSERT_FALSE(PrivateOdbcConfig(Server()).empty());
  ASSERT_TRUE(Dm.Loaded()) << Dm.Error() << " (Debian package unixodbc)";
  ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
  ASSERT_EQ(SetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
}

void TDriverManagerTest::TearDown() {
  if (Dbc != nullptr) {
    // Fails when the test left Dbc unconnected, which is no error here.
    Disconnect(Dbc);
    EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
  }
  if (Env != nullptr) {
    EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
  }
}

std::u16string TDriverManagerTest::ConnectionString(const std::string &User, const std::string &Password,
                                                    const char *Driver) const {
  return Utf8ToString("DRIVER={" + std::string(Driver) + "};Server=" + Server().Host +
                      ";Port=" + std::to_string(Server().Port) + ";Database=" + Server().Database + ";User ID=" + User +
                      ";Password=" + Password + ";SSL Mode=disable");
}

std::string TDriverManagerTest::Diag(SQLSMALLINT Type, SQLHANDLE Handle) const {
  std::string Out;
  for (SQLSMALLINT I = 1;; ++I) {
    SQLWCHAR State[6] = {0};
    SQLWCHAR Message[1024] = {0};
    SQLINTEGER Native = 0;
    SQLSMALLINT Length = 0;
    SQLRETURN R = GetDiagRecW(Type, Handle, I, State, &Native, Message, 1024, &Length);
    if (R != SQL_SUCCESS && R != SQL_SUCCESS_WITH_INFO) {
      return Out;
    }
    Out += Utf8(FromWide(State)) + " " + Utf8(FromWide(Message)) + "\n";
  }
}

std::string TDriverManagerTest::InfoText(SQLHANDLE Connection, SQLUSMALLINT Type) const {
  SQLWCHAR Text[512] = {0};
  SQLSMALLINT Length = 0;
  // SQLGetInfoW takes the buffer size in bytes, hence sizeof, where SQLGetDiagRecW takes
  // characters. Type must be one that answers with text. On failure the diagnostics become the
  // result, so a failed comparison shows them.
  if (!SQL_SUCCEEDED(GetInfoW(Connection, Type, Text, sizeof(Text), &Length))) {
    return "<error " + Diag(SQL_HANDLE_DBC, Connection) + ">";
  }
  return Utf8(FromWide(Text));
}

SQLRETURN TDriverManagerTest::DriverConnect(SQLHANDLE Connection, std::u16string_view Text,
                                            SQLUSMALLINT Completion) const {
  std::vector<SQLWCHAR> In = Wide(Text);
  SQLSMALLINT Length = 0;
  // No output buffer is given: the completed connection string is dropped and the caller gets only
  // the return code.
  return DriverConnectW(Connection, nullptr, In.data(), SQL_NTS, nullptr, 0, &Length, Completion);
}

}  // namespace qn::test

// The Driver Manager (not built with the sanitizers) keeps allocations it never frees.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  // LeakSanitizer finds this function by its name and ignores leaks whose stack matches one of the
  // lines. Matching is by substring, so libodbc.so also covers libodbc.so.2.
  return "leak:libodbc.so\nleak:libodbcinst.so\nleak:libltdl.so\n";
}
