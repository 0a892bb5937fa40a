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

enum class TRkIsolationLevel : uint8_t { ilReadCommitted, ilReadUnCommitted, ilRepeatableRead, ilIsolated, ilSnapshot, ilCustom };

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

// TRkTransaction: what a connection's internal transaction offers its connection and
// commands. A database layer derives the working class. Failures raise exceptions.
class TRkTransaction {
 public:
  virtual ~TRkTransaction() = default;
  TRkTransaction(const TRkTransaction &) = delete;
  TRkTransaction &operator=(const TRkTransaction &) = delete;

  // AddConnection: enters Connection in the list; False when it is there already.
  virtual bool AddConnection(TRkConnection *Connection) = 0;
  virtual bool SetProp(Integer Prop, const Variant &Value) = 0;
  virtual bool GetProp(Integer Prop, Variant &Value) = 0;
  virtual bool GetInTransaction() { return FActive; }
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // CommitRetaining: commits and keeps a transaction open.
  virtual void CommitRetaining() = 0;
  virtual void Savepoint(const String &Name) = 0;
  virtual void ReleaseSavepoint(const String &Name) = 0;
  virtual void RollbackToSavepoint(const String &Name) = 0;

  // Active: a transaction is open on the server.
  bool Active() const noexcept { return FActive; }
  // Lock / Unlock: a caller holds the lock around a sequence of operations that others
  // must not interleave with.
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

 protected:
  TRkTransaction() = default;

  TCriticalSection FLock;
  bool FActive = false;
};

// TRkTransactionClass: the class reference through which a connection creates its
// internal transaction.
using TRkTransactionClass = std::unique_ptr<TRkTransaction> (*)();

template <class T>
TRkTransactionClass RkTransactionClass() {
  return []() -> std::unique_ptr<TRkTransaction> { return std::make_unique<T>(); };
}

}  // namespace qn
