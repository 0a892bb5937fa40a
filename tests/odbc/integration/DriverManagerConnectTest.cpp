// Connecting to the test server through the real unixODBC Driver Manager with a
// connection string, registered in a private odbcinst.ini (ODBCSYSINI).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "odbc/support/OdbcTestSupport.h"
#include "runtime/SysUtils.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

using test::FromWide;
using test::TLoadedLibrary;
using test::Utf8;
using test::Wide;

// Kept loaded for the process: the Driver Manager's caches are never freed.
const TLoadedLibrary &DriverManagerLibrary() {
  static const auto *Library = new TLoadedLibrary("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  return *Library;
}

// ConfigFolder: the private odbcinst.ini, written and pointed to once per process.
const std::filesystem::path &ConfigFolder() {
  static const std::filesystem::path Folder = [] {
    std::string Pattern = (std::filesystem::temp_directory_path() / "quillonar-odbc-XXXXXX").string();
    if (mkdtemp(Pattern.data()) == nullptr) {
      return std::filesystem::path();
    }
    std::filesystem::path Path = Pattern;
    std::ofstream(Path / "odbcinst.ini") << "[Quillonar Test]\nDriver = " << QN_DRIVER_PATH << "\n";
    std::ofstream(Path / "odbc.ini") << "";
    setenv("ODBCSYSINI", Path.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (Path / "odbc.ini").c_str(), 1);
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(ConfigFolder(), Ignored);
    });
    return Path;
  }();
  return Folder;
}

class TDriverManagerConnectTest : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_FALSE(ConfigFolder().empty());
    ASSERT_TRUE(Dm.Loaded()) << Dm.Error() << " (Debian package unixodbc)";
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
  std::u16string ConnectionString(const std::string &User, const std::string &Password) const {
    return Utf8ToString("DRIVER={Quillonar Test};Server=" + Server().Host + ";Port=" + std::to_string(Server().Port) +
                        ";Database=" + Server().Database + ";User ID=" + User + ";Password=" + Password +
                        ";SSL Mode=disable");
  }
  std::string Diag() const {
    std::string Out;
    for (SQLSMALLINT I = 1;; ++I) {
      SQLWCHAR State[6] = {0};
      SQLWCHAR Message[1024] = {0};
      SQLINTEGER Native = 0;
      SQLSMALLINT Length = 0;
      SQLRETURN R = GetDiagRecW(SQL_HANDLE_DBC, Dbc, I, State, &Native, Message, 1024, &Length);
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
  decltype(&::SQLDisconnect) Disconnect = Dm.Get<decltype(&::SQLDisconnect)>("SQLDisconnect");
  decltype(&::SQLGetDiagRecW) GetDiagRecW = Dm.Get<decltype(&::SQLGetDiagRecW)>("SQLGetDiagRecW");
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
};

TEST_F(TDriverManagerConnectTest, ConnectsWithAConnectionStringAndDisconnects) {
  std::vector<SQLWCHAR> In = Wide(ConnectionString(Server().Scram.User, Server().Scram.Password));
  SQLWCHAR Out[1024] = {0};
  SQLSMALLINT OutLength = 0;
  SQLRETURN R = DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Out, 1024, &OutLength, SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(SQL_SUCCEEDED(R)) << Diag();
  std::string Written = Utf8(FromWide(Out));
  EXPECT_EQ(static_cast<size_t>(OutLength), FromWide(Out).size());
  EXPECT_NE(Written.find(Server().Database), std::string::npos) << Written;
  // The password never comes back in clear.
  EXPECT_EQ(Written.find(Server().Scram.Password), std::string::npos) << Written;
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();

  // A buffer too small for the completed string: connected, the text cut, 01004.
  SQLWCHAR Small[8] = {0};
  R = DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, Small, 8, &OutLength, SQL_DRIVER_NOPROMPT);
  EXPECT_EQ(R, SQL_SUCCESS_WITH_INFO);
  EXPECT_NE(Diag().find("01004 "), std::string::npos) << Diag();
  EXPECT_GT(OutLength, 7);
  EXPECT_EQ(FromWide(Small).size(), 7u);
  EXPECT_EQ(Disconnect(Dbc), SQL_SUCCESS) << Diag();
}

TEST_F(TDriverManagerConnectTest, WrongPasswordGives08001WithTheServersMessage) {
  std::vector<SQLWCHAR> In = Wide(ConnectionString(Server().Md5.User, "not-the-password"));
  SQLSMALLINT OutLength = 0;
  EXPECT_EQ(DriverConnectW(Dbc, nullptr, In.data(), SQL_NTS, nullptr, 0, &OutLength, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  std::string Records = Diag();
  EXPECT_EQ(Records.substr(0, 6), "08001 ") << Records;
  EXPECT_NE(Records.find("password authentication failed"), std::string::npos) << Records;
}

}  // namespace
}  // namespace qn
