// The driver under the real unixODBC Driver Manager, registered in a private odbcinst.ini
// (ODBCSYSINI) with a private data source (ODBCINI). No server is needed: the Driver Manager
// loads the driver, allocates its handles and hands on the driver's own diagnostics.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string>

#include "odbc/support/OdbcTestSupport.h"

namespace qn {
namespace {

using test::FromWide;
using test::TLoadedLibrary;
using test::Utf8;
using test::Wide;

// The Driver Manager stays loaded for the life of the process: it keeps caches that it
// never frees, and LeakSanitizer can only attribute (and so suppress) them while the
// library is still mapped.
const TLoadedLibrary &DriverManagerLibrary() {
  static const auto *Library = new TLoadedLibrary("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  return *Library;
}

constexpr const char *DriverName = "Quillonar Test";
constexpr const char *DataSource = "QuillonarTestDSN";

// TConfigFolder: a temporary folder with the two configuration files, removed at the end.
class TConfigFolder {
 public:
  TConfigFolder() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "quillonar-odbc-XXXXXX").string();
    if (mkdtemp(Pattern.data()) != nullptr) {
      FPath = Pattern;
    }
  }
  TConfigFolder(const TConfigFolder &) = delete;
  TConfigFolder &operator=(const TConfigFolder &) = delete;
  ~TConfigFolder() {
    if (!FPath.empty()) {
      std::error_code Ignored;
      std::filesystem::remove_all(FPath, Ignored);
    }
  }
  const std::filesystem::path &Path() const { return FPath; }
  void Write(const char *Name, const std::string &Text) const { std::ofstream(FPath / Name) << Text; }

 private:
  std::filesystem::path FPath;
};

// PrivateConfiguration: the configuration files, written and pointed to once per process
// (the Driver Manager caches what it read).
const TConfigFolder &PrivateConfiguration() {
  static const TConfigFolder Folder;
  static const bool Written = [] {
    Folder.Write("odbcinst.ini", std::string("[") + DriverName +
                                     "]\nDescription = Quillonar under test\nDriver = " + QN_DRIVER_PATH + "\n");
    Folder.Write("odbc.ini", std::string("[") + DataSource + "]\nDriver = " + DriverName + "\nServer = 127.0.0.1\n");
    setenv("ODBCSYSINI", Folder.Path().c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (Folder.Path() / "odbc.ini").c_str(), 1);
    return true;
  }();
  (void)Written;
  return Folder;
}

class DriverManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the Driver Manager reads any configuration.
    ASSERT_FALSE(PrivateConfiguration().Path().empty());
    ASSERT_TRUE(Dm.Loaded()) << Dm.Error() << " (Debian package unixodbc)";
    ASSERT_NE(AllocHandle, nullptr);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env), SQL_SUCCESS);
    ASSERT_EQ(SetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
  }
  void TearDown() override {
    if (Dbc != nullptr) {
      EXPECT_EQ(FreeHandle(SQL_HANDLE_DBC, Dbc), SQL_SUCCESS);
    }
    if (Env != nullptr) {
      EXPECT_EQ(FreeHandle(SQL_HANDLE_ENV, Env), SQL_SUCCESS);
    }
  }

  // Diag: every record on the handle as "STATE message" lines.
  std::string Diag(SQLSMALLINT Type, SQLHANDLE Handle) const {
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

  const TLoadedLibrary &Dm = DriverManagerLibrary();
  decltype(&::SQLAllocHandle) AllocHandle = Dm.Get<decltype(&::SQLAllocHandle)>("SQLAllocHandle");
  decltype(&::SQLFreeHandle) FreeHandle = Dm.Get<decltype(&::SQLFreeHandle)>("SQLFreeHandle");
  decltype(&::SQLSetEnvAttr) SetEnvAttr = Dm.Get<decltype(&::SQLSetEnvAttr)>("SQLSetEnvAttr");
  decltype(&::SQLDriverConnectW) DriverConnectW = Dm.Get<decltype(&::SQLDriverConnectW)>("SQLDriverConnectW");
  decltype(&::SQLConnectW) ConnectW = Dm.Get<decltype(&::SQLConnectW)>("SQLConnectW");
  decltype(&::SQLGetDiagRecW) GetDiagRecW = Dm.Get<decltype(&::SQLGetDiagRecW)>("SQLGetDiagRecW");
  decltype(&::SQLGetInfoW) GetInfoW = Dm.Get<decltype(&::SQLGetInfoW)>("SQLGetInfoW");
  decltype(&::SQLDriversW) DriversW = Dm.Get<decltype(&::SQLDriversW)>("SQLDriversW");
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
};

TEST_F(DriverManager, SeesThePrivateRegistration) {
  bool Found = false;
  SQLUSMALLINT Direction = SQL_FETCH_FIRST;
  SQLWCHAR Name[256];
  SQLWCHAR Attributes[1024];
  SQLSMALLINT NameLength = 0;
  SQLSMALLINT AttributesLength = 0;
  while (DriversW(Env, Direction, Name, 256, &NameLength, Attributes, 1024, &AttributesLength) == SQL_SUCCESS) {
    Found = Found || Utf8(FromWide(Name)) == DriverName;
    Direction = SQL_FETCH_NEXT;
  }
  EXPECT_TRUE(Found);
}

TEST_F(DriverManager, LoadsTheDriverAndHandsOnItsDiagnostics) {
  // The Driver Manager loads the library, allocates the driver's environment and
  // connection, sets the ODBC version and calls the driver's connect, whose answer comes
  // back through the driver's SQLGetDiagRecW.
  std::vector<SQLWCHAR> In = Wide(u"DRIVER={Quillonar Test};SERVER=127.0.0.1;PORT=5439");
  SQLWCHAR Out[256];
  SQLSMALLINT OutLength = 0;
  // No server listens there: the driver's connect failure comes back as 08001.
  EXPECT_EQ(DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 256, &OutLength, SQL_DRIVER_NOPROMPT), SQL_ERROR);
  std::string Records = Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;

  // Through a data source of the private odbc.ini: the driver reads its keys itself and
  // fails the same way.
  std::vector<SQLWCHAR> Dsn = Wide(u"QuillonarTestDSN");
  std::vector<SQLWCHAR> User = Wide(u"someone");
  EXPECT_EQ(ConnectW(Dbc, Dsn.data(), SQL_NTS, User.data(), SQL_NTS, nullptr, 0), SQL_ERROR);
  Records = Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
  EXPECT_NE(Records.find("[Mavrel]"), std::string::npos) << Records;

  // A data source that is not there is the Driver Manager's own refusal: the driver's
  // answer above really came from the driver.
  std::vector<SQLWCHAR> Missing = Wide(u"NoSuchQuillonarDSN");
  EXPECT_EQ(ConnectW(Dbc, Missing.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_ERROR);
  Records = Diag(SQL_HANDLE_DBC, Dbc);
  EXPECT_NE(Records.find("IM002"), std::string::npos) << Records;
  EXPECT_EQ(Records.find("[Mavrel]"), std::string::npos) << Records;
}

TEST_F(DriverManager, AnswersGetInfoItselfBeforeAConnect) {
  // Before a connect the Driver Manager refuses SQLGetInfoW on its own: such calls never
  // reach the driver, so they can neither complete nor spoil a client detection.
  SQLWCHAR Text[64];
  SQLSMALLINT Length = 0;
  for (SQLUSMALLINT Type : {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_DBMS_NAME, SQL_DRIVER_ODBC_VER}) {
    SCOPED_TRACE(Type);
    EXPECT_EQ(GetInfoW(Dbc, Type, Text, sizeof(Text), &Length), SQL_ERROR);
    const std::string Records = Diag(SQL_HANDLE_DBC, Dbc);
    EXPECT_NE(Records.find("08003"), std::string::npos) << Records;
    EXPECT_EQ(Records.find("[Mavrel]"), std::string::npos) << Records;
  }
}

}  // namespace
}  // namespace qn
