// TODBCObject: the base of every ODBC handle object (environment, connection, statement,
// descriptor): its place in the handle tree and its diagnostic records.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <sql.h>
#include <vector>

#include "odbc/api/ODBCSQLState.h"
#include "runtime/System.h"

namespace qn {

class TODBCEnvironment;

// TODBCError: one diagnostic record. RowNo and ColumnNo are -1 when the record is about no
// row or column; an empty Msg stands for the state's default message. A record with a
// ServerState reports that SQLSTATE (the server's own) in every ODBC version; Code then
// only ranks it. FromServer marks a message the data source sent (an error or notice of the
// server), which carries the data source's tag after the driver's; whatever the driver
// raises itself (argument and state checks, conversions) carries the driver's tag alone.
struct TODBCError {
  Int64 RowNo = -1;
  Integer ColumnNo = -1;
  TSQLState Code = TSQLState::ssSuccess;
  String Msg;
  String ServerState = String();
  Integer NativeError = 0;
  bool FromServer = false;
};

// RecordStateText: the five-character SQLSTATE of Record for an application of ODBC
// version Version.
StringView RecordStateText(const TODBCError &Record, Integer Version) noexcept;

// The prefix of every diagnostic message.
inline constexpr StringView DiagMessagePrefix = u"[Mavrel][ODBC]";

// MaxDiagRecords: the records a handle keeps per call. Later ones are counted, and one
// more record says how many were not kept; a record more severe than the least severe one
// kept takes that one's place, so errors are never lost to warnings.
inline constexpr size_t MaxDiagRecords = 1000;

// TODBCObject: a handle object. The ODBC handle value is the object's address (Handle()).
// A parent owns its children; an object without a parent (an environment) is owned by the
// live-handle registry until Free. Objects are created with std::make_unique and handed
// to Register once fully built; from then on only Free destroys them.
class TODBCObject {
 public:
  TODBCObject(const TODBCObject &) = delete;
  TODBCObject &operator=(const TODBCObject &) = delete;
  virtual ~TODBCObject();

  SQLHANDLE Handle() noexcept { return static_cast<SQLHANDLE>(this); }
  TODBCObject *Parent() const noexcept { return FParent; }
  // ChildCount / GetChildItem: under the child-list lock; GetChildItem gives nullptr for an
  // index outside the list.
  Integer ChildCount() const;
  TODBCObject *GetChildItem(Integer Index) const;
  // ForEachChild: calls Visit(TODBCObject &) for every child while holding the child-list
  // lock; Visit must not free children.
  template <class F>
  void ForEachChild(F &&Visit) const {
    std::lock_guard<std::recursive_mutex> Guard(FChildLock);
    for (const std::unique_ptr<TODBCObject> &Child : FChildList) {
      Visit(*Child);
    }
  }

  // Register: enters Obj in its parent's child list and in the live-handle registry and
  // returns it; the tree (or the registry) owns it from then on. On failure Obj is freed
  // and the exception passes on.
  template <class T>
  static T *Register(std::unique_ptr<T> Obj) {
    T *Raw = Obj.get();
    RegisterObject(std::unique_ptr<TODBCObject>(Obj.release()));
    return Raw;
  }
  // Free: takes Obj out of the registry and its parent's list, then destroys it with its
  // whole subtree (children leave the registry before they are destroyed). An object owned
  // by another object (see Publish) only leaves the registry.
  static void Free(TODBCObject *Obj) noexcept;
  // Publish / Withdraw: enter in, or remove from, the registry an object that another
  // object owns rather than its parent's child list (a statement's own descriptors).
  static void Publish(TODBCObject &Obj);
  static void Withdraw(TODBCObject &Obj) noexcept;

  // ---- Diagnostics (each holds the diagnostic lock) ----
  // MaxErrorCode: the most severe state recorded since the last clearing.
  TSQLState MaxErrorCode() const;
  SQLRETURN ReturnCode() const { return ReturnCodeFromState(MaxErrorCode()); }
  void ClearErrors() noexcept;
  // AddRowError: inserts the record after every record of the same or a higher state,
  // so the list runs from the most severe state down, earliest first within a state.
  void AddRowError(Int64 RowNo, Integer ColumnNo, TSQLState Code, String Msg = String());
  void AddError(TSQLState Code, String Msg = String()) { AddRowError(-1, -1, Code, std::move(Msg)); }
  // AddRecord: AddRowError with every field of the record given.
  void AddRecord(TODBCError Record);
  // CountDroppedRecords: Count records that were not kept before they reached the handle
  // (notices beyond the limit), reported as those beyond MaxDiagRecords are.
  void CountDroppedRecords(Int64 Count);
  // CheckError: records Code without a message unless it is ssSuccess; returns whether the
  // handle now holds an error, so that a caller can stop.
  bool CheckError(TSQLState Code);
  bool HasError() const { return IsErrorState(MaxErrorCode()); }
  Integer ErrorCount() const;
  // GetErrorInfo: record RecNumber (from 1) with its message formatted for the application;
  // false, and an empty record, when there is no such record.
  bool GetErrorInfo(Integer RecNumber, TODBCError &Record) const;
  // FormatErrorMessage: "[Mavrel][ODBC][<DBMS>]" + Msg for a record of the server (the DBMS
  // part only under an environment), "[Mavrel][ODBC]" + Msg for one of the driver's own, and
  // "[Mavrel][ODBC]" + the default message for a record without a message.
  String FormatErrorMessage(const TODBCError &Record) const;

  // OdbcVersion: the ODBC version that chooses between 2.x and 3.x SQLSTATE codes for this
  // handle's diagnostics; by default the parent's.
  virtual Integer OdbcVersion() const;
  // RootEnvironment: the environment at the top of the parent chain, if it is one.
  TODBCEnvironment *RootEnvironment() const noexcept;

 protected:
  explicit TODBCObject(TODBCObject *Owner) noexcept : FParent(Owner) {}

  // FreeChildren: frees every child. Derived destructors call it first so that children
  // never outlive the parts of their parent they may use.
  void FreeChildren() noexcept;

 private:
  static void RegisterObject(std::unique_ptr<TODBCObject> Obj);
  std::unique_ptr<TODBCObject> ExtractChild(TODBCObject *Child) noexcept;

  TODBCObject *FParent;
  mutable std::recursive_mutex FChildLock;
  std::vector<std::unique_ptr<TODBCObject>> FChildList;
  mutable std::recursive_mutex FErrorLock;
  std::vector<TODBCError> FErrors;
  // FDropped: the records not kept since the last clearing.
  Int64 FDropped = 0;
  // Copies of the most severe state and of the record count, written under FErrorLock and
  // read without it: every call asks for them, and most calls record nothing.
  std::atomic<TSQLState> FMaxErrorCode{TSQLState::ssSuccess};
  std::atomic<Integer> FErrorCount{0};
};

}  // namespace qn
