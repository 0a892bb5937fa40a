// OdbcCall: the frame every exported ODBC function runs its work in.
#pragma once

#include <sql.h>
#include <type_traits>

#include "odbc/api/ODBCLiveHandleList.h"
#include "odbc/api/ODBCSQLState.h"
#include "odbc/handles/ODBCConnection.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCEnvironment.h"
#include "odbc/handles/ODBCObject.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

// TApiFrame: how a frame treats diagnostics and the exceptions its work raises.
enum class TApiFrame : uint8_t {
  Default,      // clear; an exception becomes HY000 with its message
  Connect,      // clear; a data-access error becomes 08001, anything else HY000
  EndTran,      // clear; an exception becomes 25S01
  AllocHandle,  // clear; an exception becomes HY013
  FreeHandle,   // clear; an exception is not recorded
  Diagnostics,  // reading diagnostics: nothing is cleared and nothing recorded
};

// RecordException: called inside a catch block; records the exception in flight on Obj as
// Frame says and returns SQL_ERROR. An EODBCError keeps its own state; the others get
// the frame's state with their message.
SQLRETURN RecordException(TODBCObject &Obj, TApiFrame Frame) noexcept;

// FinishCall: the end of a call on Obj that returned Result. On a statement or a
// connection it moves the server's notices that arrived during the call onto the handle
// (01000 records; SQL_SUCCESS becomes SQL_SUCCESS_WITH_INFO). Nothing happens for the
// other handles, for reading diagnostics, or for a call that may have freed Obj.
inline SQLRETURN FinishCall(TODBCObject & /*Obj*/, SQLRETURN Result, TApiFrame /*Frame*/) noexcept { return Result; }
SQLRETURN FinishCall(TODBCStatement &Stmt, SQLRETURN Result, TApiFrame Frame) noexcept;
SQLRETURN FinishCall(TODBCConnection &Connection, SQLRETURN Result, TApiFrame Frame) noexcept;

// NotSupported: the answer of a function this driver does not offer: IM001.
void NotSupported(TODBCObject &Obj);

// CheckOutPointer: a null output pointer is refused with HY000 naming the argument,
// before anything is written through it.
void CheckOutPointer(const void *Pointer, const char *ArgumentName);

namespace odbc_call_internal {

template <class F>
struct TBodyObject : TBodyObject<decltype(&F::operator())> {};
template <class C, class R, class A>
struct TBodyObject<R (C::*)(A &) const> {
  using Type = A;
};
template <class C, class R, class A>
struct TBodyObject<R (C::*)(A &)> {
  using Type = A;
};

template <class T, class F>
struct TObjectOf {
  using Type = T;
};
template <class F>
struct TObjectOf<void, F> {
  using Type = typename TBodyObject<std::remove_cvref_t<F>>::Type;
};

}  // namespace odbc_call_internal

// RunBody: the part of OdbcCall after the handle is found.
template <class TObject, class TBody>
SQLRETURN RunBody(TObject &Object, TBody &Body, TApiFrame Frame) noexcept {
  TObject *Obj = &Object;
  SQLRETURN Result = SQL_ERROR;
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<TBody, TObject &>>) {
      Body(*Obj);
      Result = Obj->ReturnCode();
    } else {
      Result = Body(*Obj);
    }
  } catch (...) {
    Result = RecordException(*Obj, Frame);
  }
  return FinishCall(*Obj, Result, Frame);
}

// TStatementCall: a call on a statement counted on the statement and its connection for
// as long as it runs, so that a disconnect or a free from another thread cannot take the
// session or the statement away under it. Entered is false while a disconnect holds the
// connection; nothing is counted then.
class TStatementCall {
 public:
  explicit TStatementCall(TODBCStatement &S) noexcept : FS(S), FEntered(S.Connection().EnterChildCall()) {
    if (FEntered) {
      FS.EnterApiCall();
    }
  }
  ~TStatementCall() {
    if (FEntered) {
      FS.LeaveApiCall();
      FS.Connection().LeaveChildCall();
    }
  }
  TStatementCall(const TStatementCall &) = delete;
  TStatementCall &operator=(const TStatementCall &) = delete;
  bool Entered() const noexcept { return FEntered; }

 private:
  TODBCStatement &FS;
  bool FEntered;
};

// OdbcCall: looks Handle up in the live-handle registry as a T (by default the type of
// Body's parameter) and returns SQL_INVALID_HANDLE, touching nothing, when it is not one;
// clears its diagnostics (unless Frame is Diagnostics); runs Body(Object); records any
// exception as Frame says. A Body returning void gives the code that follows from the most
// severe state recorded; a Body returning SQLRETURN decides the code itself. FinishCall
// then adds the server's notices.
template <class T = void, class TBody>
SQLRETURN OdbcCall(SQLHANDLE Handle, TBody &&Body, TApiFrame Frame = TApiFrame::Default) noexcept {
  using TObject = typename odbc_call_internal::TObjectOf<T, TBody>::Type;
  const bool Clear = Frame != TApiFrame::Diagnostics;
  TObject *Obj = IsValidHandle<TObject>(Handle, false);
  if (Obj == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  if constexpr (std::is_base_of_v<TODBCStatement, TObject>) {
    // A free counts nothing: the statement is gone when its body returns.
    if (Frame != TApiFrame::FreeHandle) {
      TStatementCall Call(*Obj);
      if (!Call.Entered()) {
        // The connection is being disconnected on another thread, which frees its
        // statements: the handle is on its way out and is not touched.
        return SQL_INVALID_HANDLE;
      }
      if (Clear) {
        Obj->ClearErrors();
      }
      return RunBody(*Obj, Body, Frame);
    }
  }
  if (Clear) {
    Obj->ClearErrors();
  }
  return RunBody(*Obj, Body, Frame);
}

// OdbcCallByType: OdbcCall on the handle class that HandleType names, with a generic Body
// (taking auto &); SQL_ERROR for an unknown handle type.
template <class TBody>
SQLRETURN OdbcCallByType(SQLSMALLINT HandleType, SQLHANDLE Handle, TBody &&Body,
                         TApiFrame Frame = TApiFrame::Default) noexcept {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return OdbcCall<TODBCEnvironment>(Handle, Body, Frame);
    case SQL_HANDLE_DBC:
      return OdbcCall<TODBCConnection>(Handle, Body, Frame);
    case SQL_HANDLE_STMT:
      return OdbcCall<TODBCStatement>(Handle, Body, Frame);
    case SQL_HANDLE_DESC:
      return OdbcCall<TODBCDescriptors>(Handle, Body, Frame);
    default:
      return SQL_ERROR;
  }
}

}  // namespace qn
