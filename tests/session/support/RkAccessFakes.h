// Small stand-ins for the database layer: a connection, command, transaction and record
// set that log what the connection and command bases ask of them.
#pragma once

#include <string>
#include <vector>

#include "session/RkCommand.h"
#include "session/RkConnection.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"
#include "session/RkTransaction.h"
#include "sqltext/SQLInfo.h"

namespace qn::test {

using TLog = std::vector<std::string>;

inline std::string Utf8(StringView S) { return StringToUtf8(S); }

// A dialect that knows RETURNING and treats FETCH as a cursor statement.
class TFakeSQLInfo : public TSQLInfo {
 public:
  using TSQLInfo::TSQLInfo;
  // Only this one statement code counts as a cursor; a plain SELECT does not in this dialect.
  bool IsCursorSQLType(Integer Code) const override { return Code == lxFETCH; }
  bool DetectReturningSQLType() const override { return true; }
};

class TFakeConnection;

// Keeps only the active flag and a list of connections; each transaction step becomes a log entry
// on the first connection in that list.
class TFakeTransaction : public TRkTransaction {
 public:
  bool AddConnection(TRkConnection *Connection) override {
    // A connection already in the list is refused with false and not added twice, so its position,
    // which decides who gets the log, stays the same.
    if (FConnections.IndexOf(Connection) >= 0) {
      return false;
    }
    FConnections.Add(Connection);
    return true;
  }
  bool SetProp(Integer, const Variant &) override { return true; }
  // Reports success without writing the Variant, so the caller keeps whatever value it passed in.
  bool GetProp(Integer, Variant &) override { return true; }
  void StartTransaction() override {
    Note("start");
    FActive = true;
  }
  void Commit() override {
    Note("commit");
    FActive = false;
  }
  void Rollback() override {
    Note("rollback");
    FActive = false;
  }
  // Leaves FActive alone, unlike Commit: the transaction goes on after a retaining commit.
  void CommitRetaining() override { Note("commit retaining"); }
  void Savepoint(const String &Name) override { Note("savepoint " + Utf8(Name)); }
  void ReleaseSavepoint(const String &Name) override { Note("release " + Utf8(Name)); }
  void RollbackToSavepoint(const String &Name) override {
    Note("rollback to " + Utf8(Name));
    // The entry is already logged and FActive is not touched, so after this failure the
    // transaction still counts as active.
    if (FailRollback) {
      throw Exception(u"rollback failed");
    }
  }

  // Changes the flag without a log entry, so a test can set up a state without disturbing the
  // order it checks.
  void SetActive(bool Value) { FActive = Value; }
  // LockFreeForOthers: whether another thread could take the transaction's lock now.
  bool LockFreeForOthers();
  const TRkConnections &Connections() const { return FConnections; }
  bool FailRollback = false;

 private:
  void Note(const std::string &Entry);

  TRkConnections FConnections;
};

class TFakeCommand : public TRkCommand {
 public:
  // Alive goes up here and down in the destructor, so a test can tell a reused command from a new
  // one and see when it is freed.
  TFakeCommand() : TRkCommand(RkCommandClass<TFakeCommand>()) { ++Alive; }
  ~TFakeCommand() override { --Alive; }

  static const TSQLParserClass *GetParserClass() { return SQLParserClass<TSQLParser>(); }
  static TSQLInfoClass GetSQLInfoClass() { return SQLInfoClass<TFakeSQLInfo>(); }

  // Follows from the cursor state alone; there is no separate prepared flag to keep in step.
  bool GetPrepared() override { return FState == TCursorState::csPrepared; }
  void Execute() override;
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  String CreateProcCall(const String &, bool, bool) override { return String(); }

  // Dialect answers for the batch decisions.
  Integer RowsPerStatement = 0;  // 0: all rows in one statement
  bool NeedsTransaction = false;
  bool NeedsSavepoint = false;
  void SetParsedSQLType(TParsedSQLType Value) { FParsedSQLType = Value; }
  using TRkCommand::BatchSavepointName;

  inline static int Alive = 0;

 protected:
  // With RowsPerStatement 0 a batch of 10 gives 10; with 3 it gives 3, and it still gives 3 when
  // Iters is 2, since the result is not capped.
  Integer GetBatchIters(Integer Iters) override { return RowsPerStatement > 0 ? RowsPerStatement : Iters; }
  bool NeedsBatchTransaction() override { return NeedsTransaction; }
  bool NeedsBatchSavepoint() override { return NeedsSavepoint; }

 private:
  TCursorState FState = TCursorState::csInactive;
};

class TFakeRecordSet : public TRkRecordSet {
 public:
  TFakeRecordSet() : TRkRecordSet(RkCommandClass<TFakeCommand>()) { ++Alive; }
  ~TFakeRecordSet() override {
    // Closed here so that the log still sees the fake's close.
    try {
      // Once this destructor has finished, a virtual call no longer reaches InternalClose of this
      // class. InternalClose logs through FConnection, so the connection must outlive an open
      // record set. The catch holds back the failure FailClose raises, since an exception leaving
      // a destructor ends the program.
      Close();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
    --Alive;
  }

  void SetConnection(TRkConnection *Value) override {
    // Own copy for InternalOpen and InternalClose, which cast it to TFakeConnection unchecked; no
    // other connection class may be set here.
    FConnection = Value;
    TRkRecordSet::SetConnection(Value);
  }
  void SetSQL(const String &Value) override { FSQL = Value; }
  Integer GetRecordCount() override { return FRows; }
  bool SetProp(Integer Prop, const Variant &Value) override {
    // Reads the value as a boolean whatever the property, so property 5 set to true is kept as
    // "5=true".
    Props.push_back(std::to_string(Prop) + "=" + (Value.AsBoolean() ? "true" : "false"));
    return true;
  }
  bool GetProp(Integer, Variant &) override { return true; }

  TRkConnection *FConnection = nullptr;
  String FSQL;
  // Copied from the connection's Rows at each successful open and not reset by a close.
  Integer FRows = 0;
  bool FOpen = false;
  TLog Props;
  inline static int Alive = 0;

 protected:
  void InternalOpen(bool DisableInitFields) override;
  void InternalClose() override;
};

class TFakeConnection : public TRkConnection {
 public:
  TFakeConnection() : TRkConnection(RkConnectionClass<TFakeConnection>()) {}
  // Called here while Log and FTimeout still exist; the base destructor could no longer reach this
  // override.
  ~TFakeConnection() override { Disconnect(); }

  static const TRkCommandClass &GetCommandClass() { return RkCommandClass<TFakeCommand>(); }
  static TRkRecordSetClass GetRecordSetClass() { return RkRecordSetClass<TFakeRecordSet>(); }
  static TRkTransactionClass GetTransactionClass() { return RkTransactionClass<TFakeTransaction>(); }

  void Connect(const String &ConnectString) override {
    Log.push_back("connect");
    // Counts down the failures: with 2, the first two calls throw and the third connects. Each
    // attempt is logged, failed or not.
    if (FailConnects > 0) {
      --FailConnects;
      throw Exception(u"connect failed");
    }
    TRkConnection::Connect(ConnectString);
    // Set only after the base has accepted the string, so an exception there leaves the flag as it
    // was.
    FConnected = true;
  }
  void Disconnect() override {
    // A second call does nothing, so the destructor adds no extra entry after an explicit
    // disconnect.
    if (!FConnected) {
      return;
    }
    Log.push_back("disconnect timeout=" + std::to_string(FTimeout));
    FConnected = false;
  }
  void Ping() override {}
  bool SupportsSavepoints() override { return Savepoints; }
  void AssignConnect(TRkConnection &) override {}
  bool CheckIsValid() override { return true; }
  String GetServerVersion() override { return u"1"; }
  String GetServerVersionFull() override { return u"1.0"; }
  String GetClientVersion() override { return u"1"; }

  // The connection time-out is the derived class's to keep.
  bool SetProp(Integer Prop, const Variant &Value) override {
    // Answered here and not passed on to the base; the log entry of Disconnect then shows the
    // value in force at that moment.
    if (Prop == prConnectionTimeout) {
      FTimeout = Value.AsInteger();
      return true;
    }
    return TRkConnection::SetProp(Prop, Value);
  }
  bool GetProp(Integer Prop, Variant &Value) override {
    if (Prop == prConnectionTimeout) {
      Value = FTimeout;
      return true;
    }
    return TRkConnection::GetProp(Prop, Value);
  }

  // The cast rests on GetTransactionClass naming TFakeTransaction as the class of the internal
  // transaction.
  TFakeTransaction &Transaction() { return static_cast<TFakeTransaction &>(GetInternalTransaction()); }
  void SetConnectedFlag(bool Value) { FConnected = Value; }
  bool InProcessError() const { return FInProcessError; }
  using TRkConnection::Enlist;

  TLog Log;
  Integer FTimeout = 15;
  int FailConnects = 0;
  bool FailExecute = false;
  bool Savepoints = true;
  bool FailOpen = false;
  bool FailClose = false;
  Integer Rows = 0;
  bool CommandReusable = true;
  bool RecordSetReusable = true;
  // Observed by the executing command: whether another thread could take the
  // transaction's lock meanwhile.
  bool ProbeLock = false;
  // Written only while ProbeLock is set; otherwise it keeps its last value and says nothing about
  // the lock.
  bool LockFree = false;

 protected:
  bool IsCommandReusable(TRkCommand &) override { return CommandReusable; }
  void InitCommandProp(TRkCommand &Command) override { Command.SetTrimFixedChar(true); }
  bool IsRecordSetReusable(TRkRecordSet &) override { return RecordSetReusable; }
};

}  // namespace qn::test
