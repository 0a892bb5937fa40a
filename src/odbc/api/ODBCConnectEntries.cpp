#include "odbc/api/ODBCConnectEntries.h"

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCCall.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "runtime/SysUtils.h"
#include "session/RkProps.h"

namespace qn {

namespace {

// ReadDataSource: the stored pairs of data source Name; false with IM002 (or HY000 when
// the installer library itself is missing) recorded on C.
bool ReadDataSource(TODBCConnection &C, StringView Name, String &Pairs) {
  TODBCDSN &Reader = C.Environment().ODBCDSN();
  if (Reader.GetDSNConnectionString(Name, Pairs, C.ConnectionStringBuilder())) {
    return true;
  }
  if (Reader.GetLibrary() != nullptr) {
    C.AddError(TSQLState::ssIM002);
  } else {
    C.AddError(TSQLState::ssHY000, u"Cannot load library: " + Utf8ToString(Reader.DefaultLibraryName()));
  }
  return false;
}

// ValueErrorMessage: the text of a value Keyword cannot take. It names the keyword and what
// the keyword accepts, never the value: a keyword written without "=" takes the next pair
// (a password, say) as its value.
String ValueErrorMessage(const TODBCConnection &C, const String &Keyword) {
  String Text = u"Invalid value for the connection string keyword \"" + Keyword + u"\"";
  const TConnectionStringParam *Param = C.ConnectionStringBuilder().FindParamByName(Keyword);
  if (Param == nullptr) {
    return Text;
  }
  String Accepted;
  if (Param->DataType() == TConnectionStringParamType::ptBoolean) {
    Accepted = u"true, false";
  } else if (Param->DataType() == TConnectionStringParamType::ptEnumeration && Param->TypeInfo() != nullptr &&
             Param->TypeInfo()->Strict) {
    for (const auto &[Alias, Ordinal] : Param->TypeInfo()->Aliases) {
      Accepted += (Accepted.empty() ? u"" : u", ") + Alias;
    }
  }
  return Accepted.empty() ? Text : Text + u"; accepted values are: " + Accepted;
}

// ReadFailed: records why a connection string could not be read. The connect stops: going
// on with the defaults would reach another server as another user.
void ReadFailed(TODBCConnection &C, const Exception &E) {
  if (const auto *Value = dynamic_cast<const EConnectionStringValueError *>(&E)) {
    C.AddError(TSQLState::ss08001, ValueErrorMessage(C, Value->Keyword()));
  } else {
    C.AddError(TSQLState::ss08001, ExceptionMessage(E));
  }
}

// ApplyConnectionString: sets Text; False, with the failure recorded, when it cannot be read.
bool ApplyConnectionString(TODBCConnection &C, StringView Text) {
  try {
    C.SetConnectionString(Text);
    return true;
  } catch (const Exception &E) {
    ReadFailed(C, E);
    return false;
  }
}

bool HasError(const TODBCConnection &C) { return IsErrorState(C.MaxErrorCode()); }

// EndTran: ends the open transaction of C.
void EndTran(TODBCConnection &C, SQLSMALLINT CompletionType) {
  if (!C.InTransaction()) {
    return;
  }
  if (CompletionType == SQL_COMMIT) {
    C.Commit();
  } else {
    C.Rollback();
  }
}

}  // namespace

SQLRETURN OdbcConnect(SQLHDBC ConnectionHandle, const SQLWCHAR *ServerName, SQLSMALLINT NameLength1,
                      const SQLWCHAR *UserName, SQLSMALLINT NameLength2, const SQLWCHAR *Authentication,
                      SQLSMALLINT NameLength3) noexcept {
  return OdbcCall(
      ConnectionHandle,
      [&](TODBCConnection &C) -> SQLRETURN {
        String DSN;
        if (C.CheckError(GetWideStringArg(ServerName, NameLength1, DSN, false))) {
          return SQL_ERROR;
        }
        String Pairs;
        if (!ReadDataSource(C, DSN, Pairs)) {
          return SQL_ERROR;
        }
        String User;
        String Password;
        if (UserName != nullptr && C.CheckError(GetWideStringArg(UserName, NameLength2, User, false))) {
          return SQL_ERROR;
        }
        if (Authentication != nullptr && C.CheckError(GetWideStringArg(Authentication, NameLength3, Password, false))) {
          return SQL_ERROR;
        }
        // The data source's name is not part of the string: the connection reports no
        // data-source name afterwards.
        try {
          C.SetConnectionString(Pairs);
          if (!User.empty()) {
            C.SetProp(prUsername, User);
          }
          if (!Password.empty()) {
            C.SetProp(prPassword, Password);
          }
        } catch (const Exception &E) {
          ReadFailed(C, E);
        }
        if (HasError(C)) {
          return SQL_ERROR;
        }
        C.Connect();
        return C.ReturnCode();
      },
      TApiFrame::Connect);
}

SQLRETURN OdbcDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle, const SQLWCHAR *InConnectionString,
                            SQLSMALLINT StringLength1, SQLWCHAR *OutConnectionString, SQLSMALLINT BufferLength,
                            SQLSMALLINT *StringLength2, SQLUSMALLINT DriverCompletion) noexcept {
  return OdbcCall(
      ConnectionHandle,
      [&](TODBCConnection &C) -> SQLRETURN {
        String In;
        if (C.CheckError(GetWideStringArg(InConnectionString, StringLength1, In, false))) {
          return SQL_ERROR;
        }
        String Driver;
        String DSN;
        String FileDSN;
        String SaveFile;
        String Rest;
        bool Split = true;
        try {
          C.ConnectionStringBuilder().DetectConnectionStringType(In, Driver, DSN, FileDSN, SaveFile, Rest);
        } catch (const Exception &E) {
          ReadFailed(C, E);
          Split = false;
        }
        if (Split) {
          // Stored keys first: the application's own keys come later and win.
          String Text = In;
          bool Read = true;
          if (!DSN.empty() || !FileDSN.empty()) {
            const bool ByDSN = !DSN.empty();
            const String &Name = ByDSN ? DSN : FileDSN;
            String Pairs;
            Read = ReadDataSource(C, Name, Pairs);
            Text = (ByDSN ? u"DSN=" : u"FILEDSN=") + C.ConnectionStringBuilder().QuoteValue(Name) + u";" + Pairs +
                   u";" + Rest;
          }
          if (Read) {
            ApplyConnectionString(C, Text);
          }
        }
        if (HasError(C)) {
          return SQL_ERROR;
        }
        bool Prompt = false;
        switch (DriverCompletion) {
          case SQL_DRIVER_PROMPT:
            Prompt = true;
            break;
          case SQL_DRIVER_COMPLETE:
          case SQL_DRIVER_COMPLETE_REQUIRED:
            Prompt = C.ConnectionStringBuilder().NeedRequiredParams();
            break;
          default:
            break;
        }
        if (!Prompt) {
          if (const String Why = C.NoPromptRefusal(); !Why.empty()) {
            C.AddError(TSQLState::ss08001, Why);
            return SQL_ERROR;
          }
        }
        if (Prompt) {
          String Answer;
          if (!C.Environment().ODBCSetup().ShowLoginPrompt(WindowHandle, C.GetConnectionString(), Answer)) {
            return SQL_NO_DATA;
          }
          if (!ApplyConnectionString(C, Answer)) {
            return SQL_ERROR;
          }
        }
        // The settings are reported also when the connect then fails.
        Int64 Length = 0;
        TSQLState State = PutWideStringArg(C.GetConnectionString(), OutConnectionString, BufferLength, Length, false);
        if (StringLength2 != nullptr) {
          *StringLength2 = ClampToSmallInt(Length);
        }
        C.CheckError(State);
        if (HasError(C)) {
          return SQL_ERROR;
        }
        C.Connect();
        return C.ReturnCode();
      },
      TApiFrame::Connect);
}

SQLRETURN OdbcDisconnect(SQLHDBC ConnectionHandle) noexcept {
  return OdbcCall(ConnectionHandle, [](TODBCConnection &C) {
    C.PrepareDisconnect();
    // A session that ended took its transaction with it: nothing is left to hold the
    // disconnect for.
    if (!C.ConnectionDead() && C.InTransaction()) {
      C.AddError(TSQLState::ss25000);
      return;
    }
    C.Disconnect();
  });
}

SQLRETURN OdbcGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value, SQLINTEGER BufferLength,
                             SQLINTEGER *StringLength) noexcept {
  return OdbcCall(ConnectionHandle,
                  [&](TODBCConnection &C) { C.GetAttr(Attribute, Value, BufferLength, StringLength); });
}

SQLRETURN OdbcSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                             SQLINTEGER StringLength) noexcept {
  return OdbcCall(ConnectionHandle, [&](TODBCConnection &C) -> SQLRETURN {
    return C.SetAttr(Attribute, Value, StringLength) ? C.ReturnCode() : SQL_ERROR;
  });
}

SQLRETURN OdbcEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) noexcept {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return OdbcCall(
          Handle,
          [&](TODBCEnvironment &E) {
            E.ForEachChild([&](TODBCObject &Child) { EndTran(static_cast<TODBCConnection &>(Child), CompletionType); });
          },
          TApiFrame::EndTran);
    case SQL_HANDLE_DBC:
      return OdbcCall(
          Handle, [&](TODBCConnection &C) { EndTran(C, CompletionType); }, TApiFrame::EndTran);
    default:
      return SQL_ERROR;
  }
}

}  // namespace qn
