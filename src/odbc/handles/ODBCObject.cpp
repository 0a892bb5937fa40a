/*
 * Keeps the tree of handle objects and the diagnostic records of each one. Ownership runs down the
 * tree: a parent's list holds its children, a root is held through the live-handle registry, and
 * Free takes an object out of the registry before destroying it. One lock guards an object's
 * children and another its records. The most severe state and the record count are mirrored in
 * atomics that are read without a lock, so code that changes the records must update these copies
 * too.
 */
#include "odbc/handles/ODBCObject.h"

#include <algorithm>
#include <sqlext.h>

#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/handles/ODBCEnvironment.h"

namespace qn {

StringView RecordStateText(const TODBCError &Record, Integer Version) noexcept {
  if (!Record.ServerState.empty()) {
    return Record.ServerState;
  }
  return SQLStateText(Record.Code, Version);
}

TODBCObject::~TODBCObject() { FreeChildren(); }

Integer TODBCObject::ChildCount() const {
  std::lock_guard<std::recursive_mutex> Guard(FChildLock);
  return static_cast<Integer>(FChildList.size());
}

TODBCObject *TODBCObject::GetChildItem(Integer Index) const {
  std::lock_guard<std::recursive_mutex> Guard(FChildLock);
  if (Index < 0 || static_cast<size_t>(Index) >= FChildList.size()) {
    return nullptr;
  }
  return FChildList[static_cast<size_t>(Index)].get();
}

void TODBCObject::RegisterObject(std::unique_ptr<TODBCObject> Obj) {
  // Raw and Parent are read before the move, which leaves Obj empty. The object joins its parent
  // first and the registry second, so it already has its owner in the tree when it becomes listed.
  TODBCObject *Raw = Obj.get();
  TODBCObject *Parent = Raw->FParent;
  if (Parent != nullptr) {
    std::lock_guard<std::recursive_mutex> Guard(Parent->FChildLock);
    Parent->FChildList.push_back(std::move(Obj));
  }
  try {
    TLiveHandleList::Instance().Add(Raw);
  } catch (...) {
    if (Parent != nullptr) {
      // Owned goes out of scope at once and destroys the object, which undoes the push_back.
      std::unique_ptr<TODBCObject> Owned = Parent->ExtractChild(Raw);
    }
    throw;  // without a parent, Obj still owns the object and frees it
  }
  (void)Obj.release();  // a root object belongs to the registry until Free
}

std::unique_ptr<TODBCObject> TODBCObject::ExtractChild(TODBCObject *Child) noexcept {
  std::lock_guard<std::recursive_mutex> Guard(FChildLock);
  auto It = std::find_if(FChildList.begin(), FChildList.end(),
                         [Child](const std::unique_ptr<TODBCObject> &P) { return P.get() == Child; });
  if (It == FChildList.end()) {
    return nullptr;
  }
  std::unique_ptr<TODBCObject> Owned = std::move(*It);
  FChildList.erase(It);
  return Owned;
}

void TODBCObject::Free(TODBCObject *Obj) noexcept {
  if (Obj == nullptr) {
    return;
  }
  // Done first, so that the registry does not list an object whose destruction has begun.
  TLiveHandleList::Instance().Remove(Obj);
  if (Obj->FParent != nullptr) {
    // Destroyed here, outside the parent's lock.
    std::unique_ptr<TODBCObject> Owned = Obj->FParent->ExtractChild(Obj);
  } else {
    delete Obj;
  }
}

void TODBCObject::Publish(TODBCObject &Obj) { TLiveHandleList::Instance().Add(&Obj); }

void TODBCObject::Withdraw(TODBCObject &Obj) noexcept { TLiveHandleList::Instance().Remove(&Obj); }

void TODBCObject::FreeChildren() noexcept {
  for (;;) {
    TODBCObject *Child = nullptr;
    {
      std::lock_guard<std::recursive_mutex> Guard(FChildLock);
      if (FChildList.empty()) {
        return;
      }
      // One child per pass: the lock is released before Free, so the child's destructor runs
      // without it. Free removes this front child from the list, which is what ends the loop.
      Child = FChildList.front().get();
    }
    Free(Child);
  }
}

TSQLState TODBCObject::MaxErrorCode() const { return FMaxErrorCode.load(std::memory_order_acquire); }

void TODBCObject::ClearErrors() noexcept {
  if (FErrorCount.load(std::memory_order_acquire) == 0 &&
      FMaxErrorCode.load(std::memory_order_acquire) == TSQLState::ssSuccess) {
    return;  // nothing recorded: no lock
  }
  try {
    std::lock_guard<std::recursive_mutex> Guard(FErrorLock);
    FErrors.clear();
    FDropped = 0;
    FErrorCount.store(0, std::memory_order_release);
    FMaxErrorCode.store(TSQLState::ssSuccess, std::memory_order_release);
  } catch (...) {
    // Only the lock can fail; the records stay as they were.
  }
}

void TODBCObject::AddRowError(Int64 RowNo, Integer ColumnNo, TSQLState Code, String Msg) {
  TODBCError Record;
  Record.RowNo = RowNo;
  Record.ColumnNo = ColumnNo;
  Record.Code = Code;
  Record.Msg = std::move(Msg);
  AddRecord(std::move(Record));
}

void TODBCObject::AddRecord(TODBCError Record) {
  std::lock_guard<std::recursive_mutex> Guard(FErrorLock);
  const TSQLState Code = Record.Code;
  if (FErrors.size() >= MaxDiagRecords) {
    // The last record is the least severe. A new one of equal state is only counted, so the
    // earliest are kept: after 1000 warnings of one state another is dropped, while an error
    // replaces the last.
    if (FErrors.back().Code >= Code) {
      CountDroppedRecords(1);
      return;
    }
    FErrors.pop_back();
    ++FDropped;
  }
  // The list runs from the most severe state down: the place is found by halving.
  auto It =
      std::partition_point(FErrors.begin(), FErrors.end(), [Code](const TODBCError &E) { return E.Code >= Code; });
  FErrors.insert(It, std::move(Record));
  // One is added for the summary record: 1000 kept and 5 dropped give 1001.
  FErrorCount.store(static_cast<Integer>(FErrors.size()) + (FDropped > 0 ? 1 : 0), std::memory_order_release);
  if (Code > FMaxErrorCode.load(std::memory_order_relaxed)) {
    FMaxErrorCode.store(Code, std::memory_order_release);
  }
}

void TODBCObject::CountDroppedRecords(Int64 Count) {
  if (Count <= 0) {
    return;
  }
  std::lock_guard<std::recursive_mutex> Guard(FErrorLock);
  FDropped += Count;
  FErrorCount.store(static_cast<Integer>(FErrors.size()) + 1, std::memory_order_release);
  // The summary record has state 01000, so the maximum must be at least that; a more severe state
  // stays.
  if (FMaxErrorCode.load(std::memory_order_relaxed) < TSQLState::ss01000) {
    FMaxErrorCode.store(TSQLState::ss01000, std::memory_order_release);
  }
}

bool TODBCObject::CheckError(TSQLState Code) {
  if (Code != TSQLState::ssSuccess) {
    AddError(Code);
  }
  return HasError();
}

Integer TODBCObject::ErrorCount() const { return FErrorCount.load(std::memory_order_acquire); }

bool TODBCObject::GetErrorInfo(Integer RecNumber, TODBCError &Record) const {
  std::lock_guard<std::recursive_mutex> Guard(FErrorLock);
  // The summary follows the last kept record, as number 1001 after 1000. It is tested before the
  // range check below, which would reject that number.
  if (FDropped > 0 && static_cast<size_t>(RecNumber) == FErrors.size() + 1) {
    TODBCError Summary;
    Summary.Code = TSQLState::ss01000;
    Summary.Msg = IntToStr(FDropped) + u" more diagnostic records were not kept";
    Summary.Msg = FormatErrorMessage(Summary);
    Record = std::move(Summary);
    return true;
  }
  if (RecNumber < 1 || static_cast<size_t>(RecNumber) > FErrors.size()) {
    Record = TODBCError();
    return false;
  }
  const TODBCError &Source = FErrors[static_cast<size_t>(RecNumber) - 1];
  // The message is formatted in a copy, so the stored one stays bare and a second read does not
  // add the prefix twice.
  TODBCError Copy = Source;
  Copy.Msg = FormatErrorMessage(Source);
  Record = std::move(Copy);
  return true;
}

String TODBCObject::FormatErrorMessage(const TODBCError &Record) const {
  String Text(DiagMessagePrefix);
  if (Record.Msg.empty()) {
    Text += SQLStateInfo(Record.Code).Message;
    return Text;
  }
  const TODBCEnvironment *Env = Record.FromServer ? RootEnvironment() : nullptr;
  if (Env != nullptr) {
    Text += u'[';
    Text += Env->ClassType().DbmsName();
    Text += u']';
  }
  Text += Record.Msg;
  return Text;
}

Integer TODBCObject::OdbcVersion() const { return FParent != nullptr ? FParent->OdbcVersion() : SQL_OV_ODBC3; }

TODBCEnvironment *TODBCObject::RootEnvironment() const noexcept {
  const TODBCObject *Top = this;
  while (Top->FParent != nullptr) {
    Top = Top->FParent;
  }
  // Gives nullptr when the top object is no environment; FormatErrorMessage then leaves out the
  // DBMS tag.
  return dynamic_cast<TODBCEnvironment *>(const_cast<TODBCObject *>(Top));
}

}  // namespace qn
