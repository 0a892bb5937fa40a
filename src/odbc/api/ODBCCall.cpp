#include "odbc/api/ODBCCall.h"

#include <exception>
#include <new>

#include "base/BaseExceptions.h"
#include "base/RkError.h"
#include "net/RkVio.h"
#include "pg/PgError.h"
#include "runtime/SysUtils.h"

namespace qn {

namespace {

// FrameState: the state an exception without a state of its own becomes in Frame;
// ssSuccess means it is not recorded.
TSQLState FrameState(TApiFrame Frame, bool IsDataAccessError) noexcept {
  switch (Frame) {
    case TApiFrame::Default:
      return TSQLState::ssHY000;
    case TApiFrame::Connect:
      return IsDataAccessError ? TSQLState::ss08001 : TSQLState::ssHY000;
    case TApiFrame::EndTran:
      return TSQLState::ss25S01;
    case TApiFrame::AllocHandle:
      return TSQLState::ssHY013;
    case TApiFrame::FreeHandle:
    case TApiFrame::Diagnostics:
      return TSQLState::ssSuccess;
  }
  return TSQLState::ssHY000;
}

// The connection of a handle: itself or the nearest one above it; none for an environment.
TODBCConnection *ConnectionOf(TODBCObject &Obj) noexcept {
  for (TODBCObject *P = &Obj; P != nullptr; P = P->Parent()) {
    if (auto *C = dynamic_cast<TODBCConnection *>(P)) {
      return C;
    }
  }
  return nullptr;
}

// AfterConnect: Frame runs on a session that is open, so a failure of the session itself
// is a lost link (08S01) rather than a failed connect. An environment-wide end of
// transaction reports every failure as 25S01.
bool AfterConnect(const TODBCObject &Obj, TApiFrame Frame) noexcept {
  if (Frame == TApiFrame::Default) {
    return true;
  }
  return Frame == TApiFrame::EndTran && dynamic_cast<const TODBCConnection *>(&Obj) != nullptr;
}

// The server's state for a statement ended by a cancel request.
constexpr StringView QueryCanceledState = u"57014";

bool CancelRequested(const TODBCObject &Obj) noexcept {
  const auto *Stmt = dynamic_cast<const TODBCStatement *>(&Obj);
  return Stmt != nullptr && Stmt->CancelReaches();
}

// ValueErrorState: the state of a value the driver refused to read as a different one
// (a number or a date beyond what its target holds); ssSuccess for other codes.
TSQLState ValueErrorState(const String &Code) noexcept {
  if (Code == u"22003") {
    return TSQLState::ss22003;
  }
  if (Code == u"22007") {
    return TSQLState::ss22007;
  }
  if (Code == u"22008") {
    return TSQLState::ss22008;
  }
  return TSQLState::ssSuccess;
}

}  // namespace

SQLRETURN RecordException(TODBCObject &Obj, TApiFrame Frame) noexcept {
  try {
    TODBCError Record;
    Record.Code = TSQLState::ssHY000;
    bool Lost = false;
    try {
      throw;
    } catch (const EODBCError &E) {
      Record.Code = E.State();
      Record.Msg = E.Message();
      Record.NativeError = E.NativeError();
    } catch (const ERkTimeoutError &E) {
      Record.Code = TSQLState::ssHYT00;
      Record.Msg = E.Message();
    } catch (const EPgError &E) {
      Record.Msg = E.FullMessage();
      const StringView ServerState = E.ServerState();
      // The server's own words carry its tag; the engine's failures are the driver's.
      Record.FromServer = E.FromServer();
      if (ServerState.empty()) {
        // The engine's own failure: a transport error carries the system's code.
        Record.NativeError = E.IntErrorCode();
      }
      if (AfterConnect(Obj, Frame) && E.IsFatalError()) {
        // The server ended the session, or the stream to it failed.
        Record.Code = TSQLState::ss08S01;
        Lost = true;
      } else if (ServerState == QueryCanceledState && Frame == TApiFrame::Default && CancelRequested(Obj)) {
        // The application's SQLCancel from another thread ended the call.
        Record.Code = TSQLState::ssHY008;
      } else if (AfterConnect(Obj, Frame) && !ServerState.empty()) {
        Record.Code = StateOfServerCode(ServerState);
        if (SQLStateInfo(Record.Code).Odbc3 != ServerState) {
          Record.ServerState = String(ServerState);
        }
      } else if (const StringView Own = E.OwnState(); !Own.empty()) {
        // The driver's own refusal, with its state.
        Record.Code = StateOfServerCode(Own);
        if (SQLStateInfo(Record.Code).Odbc3 != Own) {
          Record.ServerState = String(Own);
        }
      } else if (const TSQLState Value = ValueErrorState(E.ErrorCode()); Value != TSQLState::ssSuccess) {
        Record.Code = Value;
      } else {
        Record.Code = FrameState(Frame, true);
      }
    } catch (const ERkError &E) {
      Record.Code = FrameState(Frame, true);
      Record.Msg = E.Message();
    } catch (const OperationCanceledException &E) {
      // The application's SQLCancel stopped the call between its steps.
      Record.Code = Frame == TApiFrame::Default ? TSQLState::ssHY008 : FrameState(Frame, false);
      Record.Msg = E.Message();
    } catch (const SocketException &E) {
      Lost = AfterConnect(Obj, Frame);
      Record.Code = Lost ? TSQLState::ss08S01 : FrameState(Frame, true);
      Record.Msg = E.Message();
      Record.NativeError = E.ErrorCode();
    } catch (const EAssertionFailed &E) {
      Record.Code = FrameState(Frame, false);
      Record.Msg = ExceptionMessage(E);
    } catch (const Exception &E) {
      Record.Code = FrameState(Frame, false);
      Record.Msg = E.Message();
    } catch (const std::bad_alloc &) {
      Record.Code = FrameState(Frame, false);
      Record.Msg = u"Out of memory";
    } catch (const std::exception &E) {
      Record.Code = FrameState(Frame, false);
      Record.Msg = Utf8ToString(E.what());
    } catch (...) {
      Record.Code = FrameState(Frame, false);
      Record.Msg = u"Unknown exception";
    }
    if (Frame == TApiFrame::FreeHandle || Frame == TApiFrame::Diagnostics) {
      return SQL_ERROR;
    }
    if (Lost) {
      if (TODBCConnection *C = ConnectionOf(Obj)) {
        C->SetConnectionLost();
      }
    }
    if (Record.Code != TSQLState::ssSuccess) {
      Obj.AddRecord(std::move(Record));
    }
  } catch (...) {
    // Recording failed too (no memory left): the return code still tells the failure.
  }
  return SQL_ERROR;
}

SQLRETURN FinishCall(TODBCStatement &Stmt, SQLRETURN Result, TApiFrame Frame) noexcept {
  if (Frame == TApiFrame::FreeHandle || Frame == TApiFrame::Diagnostics) {
    return Result;
  }
  TODBCConnection &Connection = Stmt.Connection();
  if (!Connection.HasNotices()) {
    return Result;
  }
  try {
    if (Connection.TakeNotices(Stmt) && Result == SQL_SUCCESS) {
      return SQL_SUCCESS_WITH_INFO;
    }
  } catch (...) {
    // No memory for the records: the call's own result stands.
  }
  return Result;
}

SQLRETURN FinishCall(TODBCConnection &Connection, SQLRETURN Result, TApiFrame Frame) noexcept {
  if (Frame == TApiFrame::FreeHandle || Frame == TApiFrame::Diagnostics) {
    return Result;
  }
  if (!Connection.HasNotices()) {
    return Result;
  }
  try {
    if (Connection.TakeNotices(Connection) && Result == SQL_SUCCESS) {
      return SQL_SUCCESS_WITH_INFO;
    }
  } catch (...) {
    // No memory for the records: the call's own result stands.
  }
  return Result;
}

void NotSupported(TODBCObject &Obj) { Obj.AddError(TSQLState::ssIM001); }

void CheckOutPointer(const void *Pointer, const char *ArgumentName) {
  if (Pointer == nullptr) {
    throw EODBCError(TSQLState::ssHY009, u"Invalid null pointer for argument " + AsciiToString(ArgumentName));
  }
}

}  // namespace qn
