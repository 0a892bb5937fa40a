#include "session/RkConnection.h"

#include "session/RkProps.h"

namespace qn {

namespace {

[[noreturn]] void RaiseNoDtc() { throw Exception(u"MS DTC transactions not supported"); }

String TextOf(const Variant &Value) { return VarToStr(Value); }

}  // namespace

TRkConnection::TRkConnection(const TRkConnectionClass &Class) : FClass(&Class) {
  FInternalTransaction = Class.GetTransactionClass()();
  FInternalTransaction->AddConnection(this);
  FSSLOptions = std::make_unique<TSSLOptions>();
  FSSHOptions = std::make_unique<TSSHOptions>();
  FHttpOptions = std::make_unique<THttpOptions>();
  FProxyOptions = std::make_unique<TProxyOptions>();
  FDataTypeMap = CreateMapRules();
}

TRkConnection::~TRkConnection() {
  FInternalTransaction.reset();
  FSQLInfo.reset();
  FSSLOptions.reset();
  FSSHOptions.reset();
  FHttpOptions.reset();
  FProxyOptions.reset();
  FDataTypeMap.reset();
  FCommand.reset();
  FRecordSet.reset();
}

std::unique_ptr<TSQLInfo> TRkConnection::CreateSQLInfo() {
  const TRkCommandClass &Command = ClassType().GetCommandClass();
  return Command.GetSQLInfoClass()(Command.GetParserClass());
}

std::unique_ptr<TRkMapRules> TRkConnection::CreateMapRules() { return ClassType().GetMapRulesClass()(); }

void TRkConnection::Enlist(TRkTransaction *) { RaiseNoDtc(); }

void TRkConnection::UnEnlist(TRkTransaction *) { RaiseNoDtc(); }

void TRkConnection::InitRecordSetProp(TRkRecordSet &RecordSet) {
  RecordSet.SetProp(prFlatBuffers, false);
  RecordSet.SetProp(prLongStrings, true);
  RecordSet.SetProp(prFetchAll, true);
}

TDBObject *TRkConnection::CreateObject(Word, TRkTransaction *) {
  throw Exception(u"Operation is not supported by the database");
}

void TRkConnection::Connect(const String &) {
  FConnectionTime = GetTickCount();
  FIsValid = true;
}

void TRkConnection::SetConnected(bool Value) {
  if (Value) {
    Connect(String());
  } else {
    Disconnect();
  }
}

void TRkConnection::Assign(const TRkConnection &Source) {
  FServer = Source.FServer;
  FUsername = Source.FUsername;
  FPassword = Source.FPassword;
  FEnableBCD = Source.FEnableBCD;
  FEnableFMTBCD = Source.FEnableFMTBCD;
  FUuidWithBraces = Source.FUuidWithBraces;
  FTimeKind = Source.FTimeKind;
  FOnError = Source.FOnError;
  FIOHandler = Source.FIOHandler;
  FHttpOptions->Assign(Source.FHttpOptions.get());
  FProxyOptions->Assign(Source.FProxyOptions.get());
  FSSHOptions->Assign(Source.FSSHOptions.get());
  FSSLOptions->Assign(Source.FSSLOptions.get());
}

const TSQLInfo &TRkConnection::GetSQLInfo() {
  if (!FSQLInfo) {
    FSQLInfo = CreateSQLInfo();
  }
  return *FSQLInfo;
}

// ---- Error and reconnect protocol ------------------------------------------------------

void TRkConnection::DoError(const Exception &E, bool &Fail) {
  Integer Attempt = 0;
  while (!FInProcessError) {
    bool Reconnect = Attempt > 0;
    bool Reexecute = false;
    TConnLostCause Cause = TConnLostCause::clUnknown;
    if (FOnError) {
      FInProcessError = true;
      try {
        FOnError(E, Fail, Reconnect, Reexecute, Attempt, Cause);
      } catch (...) {
        FInProcessError = false;
        throw;
      }
      FInProcessError = false;
    }

    if (Reconnect) {
      FReconnected = false;
      FInProcessError = true;
      if (Attempt == 0) {
        // A dead server must not hold the disconnect for the whole connect time-out.
        try {
          Variant Timeout;
          GetProp(prConnectionTimeout, Timeout);
          SetProp(prConnectionTimeout, 1);
          try {
            Disconnect();
          } catch (...) {
            SetProp(prConnectionTimeout, Timeout);
            throw;
          }
          SetProp(prConnectionTimeout, Timeout);
        } catch (...) {
        }
      }
      try {
        Connect(String());
        if (FOnReconnectSuccess) {
          FOnReconnectSuccess();
        }
        FReconnected = true;
      } catch (...) {
      }
      FInProcessError = false;
      if (FReconnected && Reexecute) {
        throw EFailOver(Cause);
      }
      ++Attempt;
    }

    if (!Reconnect && Attempt > 0 && !FReconnected && FOnReconnectError) {
      FInProcessError = true;
      FConnected = true;
      try {
        FOnReconnectError();
      } catch (...) {
      }
      FInProcessError = false;
      FConnected = false;
    }

    if (!Reconnect || FReconnected) {
      break;
    }
  }
}

// ---- Internal command and record set ---------------------------------------------------

std::unique_ptr<TRkCommand> TRkConnection::CreateCommand() {
  const TRkCommandClass &Class = GetInternalCommandClass();
  QN_ASSERT(Class.Create != nullptr, u"Abstract command class");
  std::unique_ptr<TRkCommand> Command = Class.Create();
  Command->SetConnection(this);
  Command->SetComponent(FComponent);
  InitCommandProp(*Command);
  return Command;
}

std::unique_ptr<TRkCommand> TRkConnection::GetCommand() {
  TCriticalSectionGuard Guard(FCommandLock);
  if (FCommand) {
    if (IsCommandReusable(*FCommand)) {
      return std::move(FCommand);
    }
    FCommand.reset();
  }
  return CreateCommand();
}

void TRkConnection::ReleaseCommand(std::unique_ptr<TRkCommand> &Command) {
  if (!Command) {
    return;
  }
  TCriticalSectionGuard Guard(FCommandLock);
  if (FCommand) {
    Command.reset();
  } else {
    FCommand = std::move(Command);
  }
}

void TRkConnection::ExecuteSQL(const String &SQL) {
  std::unique_ptr<TRkCommand> Command = GetCommand();
  try {
    Command->SetSQL(SQL);
    Command->Execute();
  } catch (...) {
    ReleaseCommand(Command);
    throw;
  }
  ReleaseCommand(Command);
}

std::unique_ptr<TRkRecordSet> TRkConnection::CreateRecordSet() {
  TRkRecordSetClass Class = ClassType().GetRecordSetClass();
  std::unique_ptr<TRkRecordSet> RecordSet = Class();
  RecordSet->SetConnection(this);
  InitRecordSetProp(*RecordSet);
  return RecordSet;
}

std::unique_ptr<TRkRecordSet> TRkConnection::GetRecordSet() {
  TCriticalSectionGuard Guard(FCommandLock);
  if (FRecordSet) {
    if (IsRecordSetReusable(*FRecordSet)) {
      return std::move(FRecordSet);
    }
    FRecordSet.reset();
  }
  return CreateRecordSet();
}

void TRkConnection::ReleaseRecordSet(std::unique_ptr<TRkRecordSet> &RecordSet) {
  if (!RecordSet) {
    return;
  }
  try {
    RecordSet->Close();
  } catch (...) {
    RecordSet.reset();
    throw;
  }
  TCriticalSectionGuard Guard(FCommandLock);
  if (FRecordSet) {
    RecordSet.reset();
  } else {
    FRecordSet = std::move(RecordSet);
  }
}

std::unique_ptr<TRkRecordSet> TRkConnection::OpenRecordSet(const String &SQL) {
  std::unique_ptr<TRkRecordSet> RecordSet = GetRecordSet();
  try {
    RecordSet->SetSQL(SQL);
    RecordSet->Open();
  } catch (...) {
    RecordSet.reset();
    throw;
  }
  if (RecordSet->GetRecordCount() == 0) {
    ReleaseRecordSet(RecordSet);
    return nullptr;
  }
  return RecordSet;
}

// ---- Properties ------------------------------------------------------------------------

bool TRkConnection::SetProp(Integer Prop, const Variant &Value) {
  switch (Prop) {
    case prUsername:
      SetUsername(TextOf(Value));
      return true;
    case prPassword:
      SetPassword(TextOf(Value));
      return true;
    case prServer:
      SetServer(TextOf(Value));
      return true;
    case prConnectionTimeout:
    case prDatabase:
    case prPort:
      return true;
    case prAutoCommit:
      FAutoCommit = Value.AsBoolean();
      return true;
    case prConvertEOL:
      FConvertEOL = Value.AsBoolean();
      return true;
    case prDisconnectedMode:
      FDisconnectedMode = Value.AsBoolean();
      return true;
    case prIsolationLevel:
      SetIsolationLevel(static_cast<TRkIsolationLevel>(Value.AsInteger()));
      return true;
    case prEnableBCD:
      FEnableBCD = Value.AsBoolean();
      return true;
    case prEnableFMTBCD:
      FEnableFMTBCD = Value.AsBoolean();
      return true;
    case prDefaultSortType:
      FDefaultSortType = static_cast<TSortType>(Value.AsInteger());
      return true;
    case prUuidWithBraces:
      FUuidWithBraces = Value.AsBoolean();
      return true;
    case prUseHttp:
      FHttpOptions->SetEnabled(Value.AsBoolean());
      return true;
    case prHttpUrl:
      FHttpOptions->SetUrl(TextOf(Value));
      return true;
    case prHttpUsername:
      FHttpOptions->SetUsername(TextOf(Value));
      return true;
    case prHttpPassword:
      FHttpOptions->SetPassword(TextOf(Value));
      return true;
    case prHttpTrustServerCertificate:
      FHttpOptions->SetTrustServerCertificate(Value.AsBoolean());
      return true;
    case prProxyHostname:
      FProxyOptions->SetHostname(TextOf(Value));
      return true;
    case prProxyPort:
      FProxyOptions->SetPort(Value.AsInteger());
      return true;
    case prProxyUsername:
      FProxyOptions->SetUsername(TextOf(Value));
      return true;
    case prProxyPassword:
      FProxyOptions->SetPassword(TextOf(Value));
      return true;
    case prProxySocksVersion:
      FProxyOptions->SetSocksVersion(static_cast<TRkSocksVersion>(Value.AsInteger()));
      return true;
    case prProxyResolveDNS:
      FProxyOptions->SetResolveDNS(Value.AsBoolean());
      return true;
    case prUseSSL:
      FSSLOptions->SetEnabled(Value.AsBoolean());
      return true;
    case prSSLCACert:
      FSSLOptions->SetCA(TextOf(Value));
      return true;
    case prSSLCert:
      FSSLOptions->SetCert(TextOf(Value));
      return true;
    case prSSLKey:
      FSSLOptions->SetKey(TextOf(Value));
      return true;
    case prSSLCipher:
      FSSLOptions->SetCipher(TextOf(Value));
      return true;
    case prSSLIgnoreServerCertificateValidity:
      FSSLOptions->SetIgnoreServerCertificateValidity(Value.AsBoolean());
      return true;
    case prSSLIgnoreServerCertificateConstraints:
      FSSLOptions->SetIgnoreServerCertificateConstraints(Value.AsBoolean());
      return true;
    case prSSLTrustServerCertificate:
      FSSLOptions->SetTrustServerCertificate(Value.AsBoolean());
      return true;
    case prSSLIgnoreServerCertificateInsecurity:
      FSSLOptions->SetIgnoreServerCertificateInsecurity(Value.AsBoolean());
      return true;
    case prUseSSH:
      FSSHOptions->SetEnabled(Value.AsBoolean());
      return true;
    case prSSHHostname:
      FSSHOptions->SetHostname(TextOf(Value));
      return true;
    case prSSHPort:
      FSSHOptions->SetPort(Value.AsInteger());
      return true;
    case prSSHUsername:
      FSSHOptions->SetUsername(TextOf(Value));
      return true;
    case prSSHPassword:
      FSSHOptions->SetPassword(TextOf(Value));
      return true;
    case prSSHClientKey:
      FSSHOptions->SetClientKey(TextOf(Value));
      return true;
    case prSSHServerKey:
      FSSHOptions->SetServerKey(TextOf(Value));
      return true;
    case prSSHStoragePath:
      FSSHOptions->SetPath(TextOf(Value));
      return true;
    case prSSHClientKeyPassword:
      FSSHOptions->SetClientKeyPassword(TextOf(Value));
      return true;
    case prTimeKind:
      FTimeKind = static_cast<TTimeKind>(Value.AsInteger());
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

bool TRkConnection::GetProp(Integer Prop, Variant &Value) {
  switch (Prop) {
    case prUsername:
      Value = FUsername;
      return true;
    case prPassword:
      Value = FPassword;
      return true;
    case prServer:
      Value = FServer;
      return true;
    case prConnectionTimeout:
    case prMaxStringSize:
    case prLastInsertId:
      Value = 0;
      return true;
    case prAutoCommit:
      Value = FAutoCommit;
      return true;
    case prIsolationLevel:
      Value = static_cast<Integer>(FIsolationLevel);
      return true;
    case prUuidWithBraces:
      Value = FUuidWithBraces;
      return true;
    case prUseHttp:
      Value = FHttpOptions->Enabled();
      return true;
    case prHttpUrl:
      Value = FHttpOptions->Url();
      return true;
    case prHttpUsername:
      Value = FHttpOptions->Username();
      return true;
    case prHttpPassword:
      Value = FHttpOptions->Password();
      return true;
    case prHttpTrustServerCertificate:
      Value = FHttpOptions->TrustServerCertificate();
      return true;
    case prProxyHostname:
      Value = FProxyOptions->Hostname();
      return true;
    case prProxyPort:
      Value = FProxyOptions->Port();
      return true;
    case prProxyUsername:
      Value = FProxyOptions->Username();
      return true;
    case prProxyPassword:
      Value = FProxyOptions->Password();
      return true;
    case prProxySocksVersion:
      Value = static_cast<Integer>(FProxyOptions->SocksVersion());
      return true;
    case prProxyResolveDNS:
      Value = FProxyOptions->ResolveDNS();
      return true;
    case prUseSSL:
      Value = FSSLOptions->Enabled();
      return true;
    case prSSLCACert:
      Value = FSSLOptions->CA();
      return true;
    case prSSLCert:
      Value = FSSLOptions->Cert();
      return true;
    case prSSLKey:
      Value = FSSLOptions->Key();
      return true;
    case prSSLCipher:
      Value = FSSLOptions->Cipher();
      return true;
    case prSSLIgnoreServerCertificateValidity:
      Value = FSSLOptions->IgnoreServerCertificateValidity();
      return true;
    case prSSLIgnoreServerCertificateConstraints:
      Value = FSSLOptions->IgnoreServerCertificateConstraints();
      return true;
    case prSSLTrustServerCertificate:
      Value = FSSLOptions->TrustServerCertificate();
      return true;
    case prSSLIgnoreServerCertificateInsecurity:
      Value = FSSLOptions->IgnoreServerCertificateInsecurity();
      return true;
    case prUseSSH:
      Value = FSSHOptions->Enabled();
      return true;
    case prSSHHostname:
      Value = FSSHOptions->Hostname();
      return true;
    case prSSHPort:
      Value = FSSHOptions->Port();
      return true;
    case prSSHUsername:
      Value = FSSHOptions->Username();
      return true;
    case prSSHPassword:
      Value = FSSHOptions->Password();
      return true;
    case prSSHClientKey:
      Value = FSSHOptions->ClientKey();
      return true;
    case prSSHServerKey:
      Value = FSSHOptions->ServerKey();
      return true;
    case prSSHStoragePath:
      Value = FSSHOptions->Path();
      return true;
    case prSSHClientKeyPassword:
      Value = FSSHOptions->ClientKeyPassword();
      return true;
    case prTimeKind:
      Value = static_cast<Integer>(FTimeKind);
      return true;
    default:
      AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
}

// ---- Connector and list items ----------------------------------------------------------

void TRkConnector::Enlist(TRkTransaction *) { RaiseNoDtc(); }

void TRkConnector::UnEnlist(TRkTransaction *) { RaiseNoDtc(); }

String ExtractListItem(StringView List, Integer &Pos) {
  const size_t Start = Pos > 1 ? static_cast<size_t>(Pos - 1) : 0;
  if (Start >= List.size()) {
    Pos = static_cast<Integer>(List.size()) + 1;
    return String();
  }
  const size_t Semicolon = List.find(u';', Start);
  if (Semicolon == StringView::npos) {
    Pos = static_cast<Integer>(List.size()) + 1;
    return Trim(List.substr(Start));
  }
  Pos = static_cast<Integer>(Semicolon) + 2;
  return Trim(List.substr(Start, Semicolon - Start));
}

}  // namespace qn
