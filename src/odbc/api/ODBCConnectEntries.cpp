#include "odbc/api/ODBCConnectEntries.h"

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCCall.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "odbc/handles/ODBCProps.h"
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
    Accepted = u"true, false, 1, 0";
  } else if (Param->DataType() == TConnectionStringParamType::ptEnumeration && Param->TypeInfo() != nullptr &&
             Param->TypeInfo()->Strict) {
    // The spellings users write; the member names where there are none.
    for (const auto &[Alias, Ordinal] : Param->TypeInfo()->Aliases) {
      Accepted += (Accepted.empty() ? u"" : u", ") + Alias;
    }
    if (Accepted.empty()) {
      for (const String &Member : Param->TypeInfo()->Members) {
        Accepted += (Accepted.empty() ? u"" : u", ") + Member;
      }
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

// ReportedConnectionString: the settings of C for the application. The password goes as PWD,
// the one key the Driver Manager leaves out of a file it saves; when the application asked
// for a saved file (Saving) no secret goes at all. SAVEFILE itself is the Driver Manager's
// to add.
String ReportedConnectionString(TODBCConnection &C, bool Saving) {
  const TODBCConnectionStringBuilder &B = C.ConnectionStringBuilder();
  std::unique_ptr<TStrValueStringList> Pairs = B.Parse(C.GetConnectionString(), true);
  String Out;
  for (Integer I = 0; I < Pairs->Count(); ++I) {
    const TConnectionStringParam *P = B.FindParamByName(Pairs->Keys(I));
    if (P != nullptr && (P->Code() == prODBCSaveFile || (Saving && B.IsSecretParam(P->Code())))) {
      continue;
    }
    B.AppendParamStr(Out, P != nullptr && P->Code() == prPassword ? StringView(u"PWD") : StringView(Pairs->Keys(I)),
                     Pairs->Values(I));
  }
  return Out;
}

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
          String Text = In;
          bool Read = true;
          if (!DSN.empty() || !FileDSN.empty()) {
            const bool ByDSN = !DSN.empty();
            const String &Name = ByDSN ? DSN : FileDSN;
            String Pairs;
            Read = ReadDataSource(C, Name, Pairs);
            // The first pair of a keyword wins: the application's own keys go before the
            // stored ones.
            Text = (ByDSN ? u"DSN=" : u"FILEDSN=") + C.ConnectionStringBuilder().QuoteValue(Name) + u";" + Rest + u";" +
                   Pairs;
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
          // The prompt names no data source and a driver of its own: the connection keeps
          // the ones it was given, under which the Driver Manager finds it again.
          const Variant Source[] = {C.GetProp(prODBCDriver), C.GetProp(prODBCDSN), C.GetProp(prODBCFileDSN)};
          if (!ApplyConnectionString(C, Answer)) {
            return SQL_ERROR;
          }
          C.SetProp(prODBCDriver, Source[0]);
          C.SetProp(prODBCDSN, Source[1]);
          C.SetProp(prODBCFileDSN, Source[2]);
        }
        // The settings are reported also when the connect then fails.
        Int64 Length = 0;
        TSQLState State = PutWideStringArg(ReportedConnectionString(C, !SaveFile.empty()), OutConnectionString,
                                           BufferLength, Length, false);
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
    // Disconnecting frees the transport and the statements: not under a running call.
    if (!C.BeginClose()) {
      C.AddError(TSQLState::ssHY010, u"A statement of the connection is running on another thread");
      return;
    }
    struct TEndClose {
      TODBCConnection &C;
      ~TEndClose() { C.EndClose(); }
    } EndClose{C};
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
