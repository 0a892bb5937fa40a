// The database-neutral transaction as the connection and command bases use it, and the
// list of the connections that take part in one.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "runtime/ListError.h"
#include "runtime/SyncObjs.h"
#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

class TRkConnection;

enum class TRkIsolationLevel : uint8_t {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot,
  ilCustom
};

// TRkConnections: the connections of a transaction, in the order they were added; the
// list does not own them.
class TRkConnections {
 public:
  Integer Count() const noexcept { return static_cast<Integer>(FItems.size()); }
  TRkConnection *GetItems(Integer Index) const {
    if (Index < 0 || Index >= Count()) {
      RaiseListIndexError(Index);
    }
    return FItems[static_cast<size_t>(Index)];
  }
  Integer IndexOf(const TRkConnection *Item) const noexcept {
    auto It = std::find(FItems.begin(), FItems.end(), Item);
    return It == FItems.end() ? -1 : static_cast<Integer>(It - FItems.begin());
  }
  void Add(TRkConnection *Item) { FItems.push_back(Item); }
  void Remove(const TRkConnection *Item) { std::erase(FItems, Item); }

 private:
  std::vector<TRkConnection *> FItems;
};

// TRkTransaction: the database-neutral transaction: the connections taking part, the
// isolation level, the read-only flag and whether a transaction is running. A database
// layer derives the working class and carries out start, commit and rollback. Failures
// raise plain exceptions.
class TRkTransaction {
 public:
  virtual ~TRkTransaction() = default;
  TRkTransaction(const TRkTransaction &) = delete;
  TRkTransaction &operator=(const TRkTransaction &) = delete;

  // AddConnection: enters Connection in the list; False when it is there already.
  virtual bool AddConnection(TRkConnection *Connection);
  // RemoveConnection: False when Connection is not in the list.
  virtual bool RemoveConnection(TRkConnection *Connection);
  // SetProp / GetProp: the isolation level and the read-only flag; any other id fails an
  // assertion whose text is the id.
  virtual bool SetProp(Integer Prop, const Variant &Value);
  virtual bool GetProp(Integer Prop, Variant &Value);
  virtual bool GetInTransaction() { return FActive; }
  // DetectInTransaction: the base answers GetInTransaction.
  virtual bool DetectInTransaction(bool) { return GetInTransaction(); }
  // AssignConnect: takes over Source's active state; a taken-over transaction is not ours
  // to end on the server.
  virtual void AssignConnect(TRkTransaction *Source);
  // StartTransaction / Commit / Rollback: the base fails an assertion "Must be overrided".
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual Int64 GetMultiTransactionID() { return 0; }
  // CommitRetaining and the rest: "Operation is not supported by the database".
  virtual void CommitRetaining();
  virtual void RollbackRetaining();
  virtual void Savepoint(const String &Name);
  virtual void ReleaseSavepoint(const String &Name);
  virtual void RollbackToSavepoint(const String &Name);
  // Reset: inactive without any server work (after a lost connection).
  virtual void Reset() { FActive = false; }
  virtual bool CanRestoreAfterFailover() { return false; }

  // CheckActive: "Can't perform operation on inactive transaction" when none is running;
  // CheckInactive: "Can't perform operation on active transaction" when one is.
  void CheckActive();
  void CheckInactive();

  // Active: a transaction is open on the server.
  bool Active() const noexcept { return FActive; }
  TRkConnections &Connections() noexcept { return FConnections; }
  TRkIsolationLevel IsolationLevel() const noexcept { return FIsolationLevel; }
  void SetIsolationLevel(TRkIsolationLevel Value) noexcept { FIsolationLevel = Value; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool Value) noexcept { FReadOnly = Value; }
  bool NativeTransaction() const noexcept { return FNativeTransaction; }
  // Lock / Unlock: a caller holds the lock around a sequence of operations that others
  // must not interleave with.
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

 protected:
  TRkTransaction() = default;

  TCriticalSection FLock;
  bool FActive = false;
  TRkConnections FConnections;
  TRkIsolationLevel FIsolationLevel = TRkIsolationLevel::ilReadCommitted;
  bool FReadOnly = false;
  bool FNativeTransaction = true;
};

struct ITransactionDispenser;
struct ITransaction;

// TMTSTransaction: a transaction run by a distributed-transaction coordinator, bound at run
// time (core/MTSCall.h). No such coordinator exists on Linux, so starting one fails with
// "Can not find xolehlp.dll" once the checks pass. Where one is bound, the connections are
// enlisted in list order, and the connections of this system refuse ("MS DTC transactions not
// supported"): the coordinator's transaction is then aborted and the refusal raised.
class TMTSTransaction : public TRkTransaction {
 public:
  TMTSTransaction() = default;
  ~TMTSTransaction() override;

  // AddConnection / RemoveConnection: while active, the connection is enlisted or taken out
  // at once.
  bool AddConnection(TRkConnection *Connection) override;
  bool RemoveConnection(TRkConnection *Connection) override;
  void StartTransaction() override;
  // Commit / Rollback: complete the coordinator's transaction (its interface is released
  // whatever the outcome), then take every connection out.
  void Commit() override;
  void Rollback() override;
  // Savepoints go to the internal transaction of every connection, in list order.
  void Savepoint(const String &Name) override;
  void ReleaseSavepoint(const String &Name) override;
  void RollbackToSavepoint(const String &Name) override;

 private:
  void StartMTSTransaction();
  void CompleteMTSTransaction(bool Commit);

  ITransactionDispenser *FDispenser = nullptr;
  ITransaction *FTransaction = nullptr;
};

// TRkTransactionClass: the class reference through which a connection creates its
// internal transaction.
using TRkTransactionClass = std::unique_ptr<TRkTransaction> (*)();

template <class T>
TRkTransactionClass RkTransactionClass() {
  return []() -> std::unique_ptr<TRkTransaction> { return std::make_unique<T>(); };
}

}  // namespace qn
