/*
 * Keeps the database-neutral state of a connection: login data, option objects, the internal
 * transaction, the dialect object and one spare command and record set. Internal SQL runs on that
 * spare pair: a caller takes an object out, uses it alone and gives it back, with FCommandLock
 * guarding the hand-over. DoError drives the error callback and the reconnect rounds, calling
 * Disconnect and Connect itself. Properties go through one table of setters and getters, which
 * DoError also uses to shorten the time-out while it disconnects. The concrete transaction,
 * command, record set and mapping classes all come from the connection's class reference.
 */
#include "session/RkConnection.h"

#include "session/RkProps.h"

namespace qn {

namespace {

[[noreturn]] void RaiseNoDtc() { throw Exception(u"MS DTC transactions not supported"); }

String TextOf(const Variant &Value) { return VarToStr(Value); }

}  // namespace

TRkConnection::TRkConnection(const TRkConnectionClass &Class) : FClass(&Class) {
  // The first call yields the transaction class's factory and the second one creates the object.
  // The connection owns the transaction, and the transaction is told of this connection straight
  // away.
  FInternalTransaction = Class.GetTransactionClass()();
  FInternalTransaction->AddConnection(this);
  FSSLOptions = std::make_unique<TSSLOptions>();
  FSSHOptions = std::make_unique<TSSHOptions>();
  FHttpOptions = std::make_unique<THttpOptions>();
  FProxyOptions = std::make_unique<TProxyOptions>();
  // This goes through ClassType(), so it depends on FClass having been set in the initialiser
  // list.
  FDataTypeMap = CreateMapRules();
}

TRkConnection::~TRkConnection() {
  // The internal transaction knows this connection, so it goes first, while the connection's other
  // parts still exist. The spare command and record set also point back here and are destroyed
  // before the object itself is gone.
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
  // The dialect is described by the command class, so its class operations are called without
  // creating a command. TRkCommand::CreateSQLInfo combines the same two operations for a command
  // that has no connection.
  const TRkCommandClass &Command = ClassType().GetCommandClass();
  return Command.GetSQLInfoClass()(Command.GetParserClass());
}

std::unique_ptr<TRkMapRules> TRkConnection::CreateMapRules() { return ClassType().GetMapRulesClass()(); }

void TRkConnection::Enlist(TRkTransaction *) { RaiseNoDtc(); }

void TRkConnection::UnEnlist(TRkTransaction *) { RaiseNoDtc(); }

void TRkConnection::InitRecordSetProp(TRkRecordSet &RecordSet) {
  // CreateRecordSet applies these settings once, to a new record set. One that GetRecordSet hands
  // out again is not initialised a second time, so code that changes them on an internal record
  // set must put them back.
  RecordSet.SetProp(prFlatBuffers, false);
  RecordSet.SetProp(prLongStrings, true);
  RecordSet.SetProp(prFetchAll, true);
}

TDBObject *TRkConnection::CreateObject(Word, TRkTransaction *) {
  throw Exception(u"Operation is not supported by the database");
}

void TRkConnection::Connect(const String &) {
  // The base opens nothing; it only notes the moment and marks the connection valid. The value is
  // a tick count, fit for measuring elapsed time and not for showing a date.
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

// Copies settings, not state: the internal transaction, the spare command and record set and the
// connected flag stay this object's own.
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
  // The option objects are assigned through their own Assign, so each connection keeps its own
  // instances and a later change on one does not show on the other.
  FHttpOptions->Assign(Source.FHttpOptions.get());
  FProxyOptions->Assign(Source.FProxyOptions.get());
  FSSHOptions->Assign(Source.FSSHOptions.get());
  FSSLOptions->Assign(Source.FSSLOptions.get());
}

const TSQLInfo &TRkConnection::GetSQLInfo() {
  // Built on first use and then kept. Commands on this connection read their dialect from here,
  // through TRkCommand::GetSQLInfo, so they share one object.
  if (!FSQLInfo) {
    FSQLInfo = CreateSQLInfo();
  }
  return *FSQLInfo;
}

// ---- Error and reconnect protocol ------------------------------------------------------

void TRkConnection::DoError(const Exception &E, bool &Fail) {
  // Attempt counts the reconnects already tried. If the first Connect fails, it becomes 1 and the
  // loop asks the handler again; when the handler then refuses, the reconnect-error callback runs
  // and the loop ends. Without a handler the first round leaves Reconnect false and the method
  // returns at once. FInProcessError makes a nested call do nothing, so an error raised by the
  // callbacks, by Disconnect or by Connect cannot start a second round of this loop.
  Integer Attempt = 0;
  while (!FInProcessError) {
    // The first round reconnects only if the handler asks for it. Later rounds start with true, so
    // the retries go on until one succeeds or the handler sets it to false.
    bool Reconnect = Attempt > 0;
    bool Reexecute = false;
    TConnLostCause Cause = TConnLostCause::clUnknown;
    if (FOnError) {
      FInProcessError = true;
      try {
        // The handler answers through its reference arguments: whether the error counts as a
        // failure, whether to reconnect, whether to run the statement again, and the cause.
        FOnError(E, Fail, Reconnect, Reexecute, Attempt, Cause);
      } catch (...) {
        // The flag must be cleared before the exception leaves, otherwise later errors on this
        // connection would skip the loop altogether.
        FInProcessError = false;
        throw;
      }
      FInProcessError = false;
    }

    if (Reconnect) {
      // Cleared for each try, so the tests below see the result of this round and not of an
      // earlier one.
      FReconnected = false;
      FInProcessError = true;
      // Only the first round has an old connection to close; later rounds follow a Connect that
      // failed.
      if (Attempt == 0) {
        // A dead server must not hold the disconnect for the whole connect time-out.
        try {
          Variant Timeout;
          GetProp(prConnectionTimeout, Timeout);
          SetProp(prConnectionTimeout, 1);
          try {
            Disconnect();
          } catch (...) {
            // The time-out is restored on both ways out, since the Connect below has to run with
            // the configured value and not with 1. The outer handler then drops the error: a
            // failing disconnect must not stop the reconnect.
            SetProp(prConnectionTimeout, Timeout);
            throw;
          }
          SetProp(prConnectionTimeout, Timeout);
        } catch (...) {
        }
      }
      try {
        Connect(String());
        // The callback runs before FReconnected is set, so an exception from it counts as a failed
        // try and leads to another round.
        if (FOnReconnectSuccess) {
          FOnReconnectSuccess();
        }
        FReconnected = true;
      } catch (...) {
      }
      FInProcessError = false;
      // The exception tells the code further up that the connection is back and the statement can
      // run again. It is thrown after FInProcessError is cleared, so errors of the second run are
      // handled as usual.
      if (FReconnected && Reexecute) {
        throw EFailOver(Cause);
      }
      ++Attempt;
    }

    // Reached when the handler gave up after at least one failed try. A plain error without any
    // reconnect does not come here, because Attempt is still 0.
    if (!Reconnect && Attempt > 0 && !FReconnected && FOnReconnectError) {
      FInProcessError = true;
      // The callback sees the connection as connected; the flag drops to false right after it,
      // even if the callback throws.
      FConnected = true;
      try {
        FOnReconnectError();
      } catch (...) {
      }
      FInProcessError = false;
      FConnected = false;
    }

    // Another round follows only if a reconnect was wanted and has not succeeded.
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
  // The connection and the component are set first, so InitCommandProp gets a command that already
  // knows both.
  Command->SetConnection(this);
  Command->SetComponent(FComponent);
  InitCommandProp(*Command);
  return Command;
}

std::unique_ptr<TRkCommand> TRkConnection::GetCommand() {
  TCriticalSectionGuard Guard(FCommandLock);
  // The caller becomes the owner and FCommand is left empty, so two callers cannot hold the same
  // command. A second request made meanwhile gets a new one. A spare that can no longer be reused
  // is destroyed and replaced. The lock is held through CreateCommand as well.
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
  // One spare is enough: if another command came back earlier, this one is destroyed. Either way
  // the caller's pointer is empty afterwards.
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
    // The command goes back even after a failure; whether it can serve again is decided by
    // IsCommandReusable at the next GetCommand.
    ReleaseCommand(Command);
    throw;
  }
  ReleaseCommand(Command);
}

std::unique_ptr<TRkRecordSet> TRkConnection::CreateRecordSet() {
  TRkRecordSetClass Class = ClassType().GetRecordSetClass();
  std::unique_ptr<TRkRecordSet> RecordSet = Class();
  // The connection is set before the properties, as in CreateCommand.
  RecordSet->SetConnection(this);
  InitRecordSetProp(*RecordSet);
  return RecordSet;
}

std::unique_ptr<TRkRecordSet> TRkConnection::GetRecordSet() {
  TCriticalSectionGuard Guard(FCommandLock);
  // Follows the pattern of GetCommand and shares its lock: the spare moves out to the caller, or a
  // new record set is made if there is none or it cannot be reused.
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
    // Closed before it can become the spare, and outside the lock, so a slow close does not hold
    // up other callers. If closing fails, the record set is destroyed and the error passed on, so
    // the spare is one whose Close succeeded.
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
    // A record set that failed to open is destroyed and not handed back, unlike the command in
    // ExecuteSQL.
    RecordSet.reset();
    throw;
  }
  // An empty result is reported as null, so callers must test the pointer before reading. A record
  // set that is returned belongs to the caller, who can give it back through ReleaseRecordSet.
  if (RecordSet->GetRecordCount() == 0) {
    ReleaseRecordSet(RecordSet);
    return nullptr;
  }
  return RecordSet;
}

// ---- Properties ------------------------------------------------------------------------

// TRkConnectionProps: the connection's properties, sorted by id.
struct TRkConnectionProps {
  using TEntry = TPropEntry<TRkConnection>;
  // For ids that are valid here but have nothing to store: setting them succeeds and the value is
  // dropped.
  static void Accept(TRkConnection &, const Variant &) {}
  // For ids that read as 0 at this level, among them the connection time-out that DoError saves
  // and restores.
  static void ReadZero(TRkConnection &, Variant &V) { V = 0; }

  // Each entry holds the id, the kind of value, the setter and the getter. A null setter or getter
  // makes that direction fail the assertion in SetProp or GetProp: prMaxStringSize can only be
  // read, prConvertEOL can only be written. Enumerations travel as their integer value and are
  // cast on the way in and out.
  static constexpr TEntry Table[] = {
      {prUsername, TPropValue::vkText, [](TRkConnection &C, const Variant &V) { C.SetUsername(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FUsername; }},
      {prPassword, TPropValue::vkText, [](TRkConnection &C, const Variant &V) { C.SetPassword(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FPassword; }},
      {prServer, TPropValue::vkText, [](TRkConnection &C, const Variant &V) { C.SetServer(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FServer; }},
      {prConnectionTimeout, TPropValue::vkNone, Accept, ReadZero},
      {prAutoCommit, TPropValue::vkBoolean, [](TRkConnection &C, const Variant &V) { C.FAutoCommit = V.AsBoolean(); },
       [](TRkConnection &C, Variant &V) { V = C.FAutoCommit; }},
      {prConvertEOL, TPropValue::vkBoolean, [](TRkConnection &C, const Variant &V) { C.FConvertEOL = V.AsBoolean(); },
       nullptr},
      {prDisconnectedMode, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FDisconnectedMode = V.AsBoolean(); }, nullptr},
      {prIsolationLevel, TPropValue::vkInteger,
       [](TRkConnection &C, const Variant &V) { C.SetIsolationLevel(static_cast<TRkIsolationLevel>(V.AsInteger())); },
       [](TRkConnection &C, Variant &V) { V = static_cast<Integer>(C.FIsolationLevel); }},
      {prDatabase, TPropValue::vkNone, Accept, nullptr},
      {prPort, TPropValue::vkNone, Accept, nullptr},
      {prMaxStringSize, TPropValue::vkNone, nullptr, ReadZero},
      {prEnableBCD, TPropValue::vkBoolean, [](TRkConnection &C, const Variant &V) { C.FEnableBCD = V.AsBoolean(); },
       nullptr},
      {prEnableFMTBCD, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FEnableFMTBCD = V.AsBoolean(); }, nullptr},
      {prDefaultSortType, TPropValue::vkInteger,
       [](TRkConnection &C, const Variant &V) { C.FDefaultSortType = static_cast<TSortType>(V.AsInteger()); }, nullptr},
      {prLastInsertId, TPropValue::vkNone, nullptr, ReadZero},
      {prUuidWithBraces, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FUuidWithBraces = V.AsBoolean(); },
       [](TRkConnection &C, Variant &V) { V = C.FUuidWithBraces; }},
      {prUseHttp, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FHttpOptions->SetEnabled(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FHttpOptions->Enabled(); }},
      {prHttpUrl, TPropValue::vkText, [](TRkConnection &C, const Variant &V) { C.FHttpOptions->SetUrl(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FHttpOptions->Url(); }},
      {prHttpUsername, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FHttpOptions->SetUsername(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FHttpOptions->Username(); }},
      {prHttpPassword, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FHttpOptions->SetPassword(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FHttpOptions->Password(); }},
      {prHttpTrustServerCertificate, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FHttpOptions->SetTrustServerCertificate(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FHttpOptions->TrustServerCertificate(); }},
      {prProxyHostname, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FProxyOptions->SetHostname(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FProxyOptions->Hostname(); }},
      {prProxyPort, TPropValue::vkInteger,
       [](TRkConnection &C, const Variant &V) { C.FProxyOptions->SetPort(V.AsInteger()); },
       [](TRkConnection &C, Variant &V) { V = C.FProxyOptions->Port(); }},
      {prProxyUsername, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FProxyOptions->SetUsername(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FProxyOptions->Username(); }},
      {prProxyPassword, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FProxyOptions->SetPassword(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FProxyOptions->Password(); }},
      {prProxySocksVersion, TPropValue::vkInteger,
       [](TRkConnection &C, const Variant &V) {
         C.FProxyOptions->SetSocksVersion(static_cast<TRkSocksVersion>(V.AsInteger()));
       },
       [](TRkConnection &C, Variant &V) { V = static_cast<Integer>(C.FProxyOptions->SocksVersion()); }},
      {prProxyResolveDNS, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FProxyOptions->SetResolveDNS(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FProxyOptions->ResolveDNS(); }},
      {prUseSSL, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetEnabled(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->Enabled(); }},
      {prSSLCACert, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) {
         // the CAs of the database's certificate and of an https tunnel's
         C.FSSLOptions->SetCA(TextOf(V));
         // The getter reads the SSL options alone, so this second copy is not visible through
         // GetProp.
         C.FHttpOptions->SetCA(TextOf(V));
       },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->CA(); }},
      {prSSLCert, TPropValue::vkText, [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetCert(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->Cert(); }},
      {prSSLKey, TPropValue::vkText, [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetKey(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->Key(); }},
      {prSSLCipher, TPropValue::vkText, [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetCipher(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->Cipher(); }},
      {prSSLIgnoreServerCertificateValidity, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetIgnoreServerCertificateValidity(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->IgnoreServerCertificateValidity(); }},
      {prSSLIgnoreServerCertificateConstraints, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetIgnoreServerCertificateConstraints(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->IgnoreServerCertificateConstraints(); }},
      {prSSLTrustServerCertificate, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetTrustServerCertificate(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->TrustServerCertificate(); }},
      {prSSLIgnoreServerCertificateInsecurity, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FSSLOptions->SetIgnoreServerCertificateInsecurity(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FSSLOptions->IgnoreServerCertificateInsecurity(); }},
      {prUseSSH, TPropValue::vkBoolean,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetEnabled(V.AsBoolean()); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->Enabled(); }},
      {prSSHHostname, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetHostname(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->Hostname(); }},
      {prSSHPort, TPropValue::vkInteger,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetPort(V.AsInteger()); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->Port(); }},
      {prSSHUsername, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetUsername(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->Username(); }},
      {prSSHPassword, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetPassword(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->Password(); }},
      {prSSHClientKey, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetClientKey(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->ClientKey(); }},
      {prSSHServerKey, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetServerKey(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->ServerKey(); }},
      {prSSHStoragePath, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetPath(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->Path(); }},
      {prSSHClientKeyPassword, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetClientKeyPassword(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->ClientKeyPassword(); }},
      {prSSHHostKey, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetHostKey(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->HostKey(); }},
      {prSSHKnownHosts, TPropValue::vkText,
       [](TRkConnection &C, const Variant &V) { C.FSSHOptions->SetKnownHosts(TextOf(V)); },
       [](TRkConnection &C, Variant &V) { V = C.FSSHOptions->KnownHosts(); }},
      {prTimeKind, TPropValue::vkInteger,
       [](TRkConnection &C, const Variant &V) { C.FTimeKind = static_cast<TTimeKind>(V.AsInteger()); },
       [](TRkConnection &C, Variant &V) { V = static_cast<Integer>(C.FTimeKind); }},
  };
};

// A new entry has to be placed by its id; out of order, the build stops here.
static_assert(PropTableIsSorted(TRkConnectionProps::Table));

bool TRkConnection::SetProp(Integer Prop, const Variant &Value) {
  const TPropEntry<TRkConnection> *Entry = FindProp(TRkConnectionProps::Table, Prop);
  // An unknown id and an id without a setter end the same way, with the id as the assertion text.
  // AssertFailed does not return, so Entry and its setter can be used below without another test.
  if (Entry == nullptr || Entry->Set == nullptr) {
    AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
  Entry->Set(*this, Value);
  return true;
}

bool TRkConnection::GetProp(Integer Prop, Variant &Value) {
  const TPropEntry<TRkConnection> *Entry = FindProp(TRkConnectionProps::Table, Prop);
  // Mirrors SetProp for reading; ids that can only be written fail here.
  if (Entry == nullptr || Entry->Get == nullptr) {
    AssertFailed(IntToStr(Prop), __FILE__, __LINE__);
  }
  Entry->Get(*this, Value);
  return true;
}

// ---- Connector and list items ----------------------------------------------------------

void TRkConnector::Enlist(TRkTransaction *) { RaiseNoDtc(); }

void TRkConnector::UnEnlist(TRkTransaction *) { RaiseNoDtc(); }

// Returns the trimmed item that starts at the one-based Pos and moves Pos to the next one. For "a;
// b" the first call, with Pos 1, returns "a" and sets Pos to 3; the second returns "b" and sets
// Pos to 5, one past the end. An empty result does not mean the end, since "a;;b" has an empty
// item in the middle, so a loop should compare Pos with the length of the list.
String ExtractListItem(StringView List, Integer &Pos) {
  // A Pos of 1 or less starts at the first character, which also keeps the subtraction from going
  // negative before the cast.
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
  // One step passes the semicolon and the other turns the zero-based index into a one-based
  // position: a semicolon at index 1 gives Pos 3.
  Pos = static_cast<Integer>(Semicolon) + 2;
  return Trim(List.substr(Start, Semicolon - Start));
}

}  // namespace qn
