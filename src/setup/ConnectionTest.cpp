// The form's connection test: the Driver Manager is loaded by name and connects with a
// DRIVER= text, so it loads the driver exactly as an application would; the setup library
// never links the driver.
#include <dlfcn.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "setup/ConnectionForm.h"

namespace qn {

namespace {

constexpr const char *DriverManagerLibrary = "libodbc.so.2";
constexpr SQLSMALLINT DiagMessageLength = 8192;

class TTestFailure : public Exception {
 public:
  using Exception::Exception;
};

// TDriverManager: the library and the seven entry points, for one test.
class TDriverManager {
 public:
  TDriverManager() {
    // The Driver Manager keeps what it read and loaded for the process: it stays mapped.
    FLibrary = dlopen(DriverManagerLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (FLibrary == nullptr) {
      throw TTestFailure(u"Can not load " + Utf8ToString(DriverManagerLibrary) + u" library");
    }
  }
  ~TDriverManager() {
    if (Dbc != nullptr && FreeHandle != nullptr) {
      FreeHandle(SQL_HANDLE_DBC, Dbc);
    }
    if (Env != nullptr && FreeHandle != nullptr) {
      FreeHandle(SQL_HANDLE_ENV, Env);
    }
    dlclose(FLibrary);
  }
  TDriverManager(const TDriverManager &) = delete;
  TDriverManager &operator=(const TDriverManager &) = delete;

  template <class F>
  F Bind(const char *Name) {
    void *P = dlsym(FLibrary, Name);
    if (P == nullptr) {
      throw TTestFailure(u"API method " + Utf8ToString(Name) + u" is not linked");
    }
    return reinterpret_cast<F>(P);
  }

  // Check: SQL_SUCCESS and SQL_SUCCESS_WITH_INFO pass; otherwise the first diagnostic of the
  // connection, else of the environment, is thrown.
  void Check(SQLRETURN R) {
    if (R == SQL_SUCCESS || R == SQL_SUCCESS_WITH_INFO) {
      return;
    }
    String Msg;
    if (!(Dbc != nullptr && Diag(SQL_HANDLE_DBC, Dbc, Msg)) && !(Env != nullptr && Diag(SQL_HANDLE_ENV, Env, Msg))) {
      Msg = u"Unknown error.";
    }
    throw TTestFailure(Msg);
  }

  decltype(&::SQLGetDiagRecW) GetDiagRecW = nullptr;
  decltype(&::SQLFreeHandle) FreeHandle = nullptr;
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;

 private:
  bool Diag(SQLSMALLINT Type, SQLHANDLE Handle, String &Msg) {
    SQLWCHAR State[6] = {};
    SQLINTEGER Native = 0;
    std::vector<SQLWCHAR> Text(DiagMessageLength, 0);
    SQLSMALLINT Length = 0;
    SQLRETURN R = GetDiagRecW(Type, Handle, 1, State, &Native, Text.data(), DiagMessageLength, &Length);
    if (R != SQL_SUCCESS && R != SQL_SUCCESS_WITH_INFO) {
      return false;
    }
    size_t N = std::min<size_t>(Length < 0 ? 0 : static_cast<size_t>(Length), DiagMessageLength - 1);
    Msg.assign(reinterpret_cast<const char16_t *>(Text.data()), N);
    if (size_t Nul = Msg.find(u'\0'); Nul != String::npos) {
      Msg.resize(Nul);
    }
    return true;
  }

  void *FLibrary = nullptr;
};

}  // namespace

void TRedshiftConnectionForm::TestConnection() {
  FIsTestConnection = true;
  try {
    TDriverManager Dm;
    Dm.GetDiagRecW = Dm.Bind<decltype(&::SQLGetDiagRecW)>("SQLGetDiagRecW");
    Dm.FreeHandle = Dm.Bind<decltype(&::SQLFreeHandle)>("SQLFreeHandle");
    auto AllocHandle = Dm.Bind<decltype(&::SQLAllocHandle)>("SQLAllocHandle");
    Dm.Check(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Dm.Env));
    auto SetEnvAttr = Dm.Bind<decltype(&::SQLSetEnvAttr)>("SQLSetEnvAttr");
    Dm.Check(SetEnvAttr(Dm.Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    Dm.Check(AllocHandle(SQL_HANDLE_DBC, Dm.Env, &Dm.Dbc));
    auto SetConnectAttrW = Dm.Bind<decltype(&::SQLSetConnectAttrW)>("SQLSetConnectAttrW");
    Dm.Check(SetConnectAttrW(Dm.Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0));
    auto Disconnect = Dm.Bind<decltype(&::SQLDisconnect)>("SQLDisconnect");
    auto DriverConnectW = Dm.Bind<decltype(&::SQLDriverConnectW)>("SQLDriverConnectW");
    String Text = ConnectionString();
    SQLSMALLINT OutLength = 0;
    Dm.Check(DriverConnectW(Dm.Dbc, nullptr, reinterpret_cast<SQLWCHAR *>(Text.data()),
                            static_cast<SQLSMALLINT>(Text.size()), nullptr, 0, &OutLength, SQL_DRIVER_NOPROMPT));
    ShowMessageBox(u"Connection successful", TMessageKind::Information);
    Disconnect(Dm.Dbc);
  } catch (const Exception &E) {
    ShowMessageBox(E.Message(), TMessageKind::Error);
  } catch (const std::exception &E) {
    ShowMessageBox(Utf8ToString(E.what()), TMessageKind::Error);
  }
}

}  // namespace qn
