#include "odbc/OdbcCall.h"

#include <exception>
#include <new>

#include "core/RkError.h"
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
    TSQLState State = TSQLState::ssHY000;
    String Msg;
    try {
      throw;
    } catch (const EODBCError &E) {
      State = E.State();
      Msg = E.Message();
    } catch (const ERkTimeoutError &E) {
      State = TSQLState::ssHYT00;
      Msg = E.Message();
    } catch (const EPgError &E) {
      State = ValueErrorState(E.ErrorCode());
      if (State == TSQLState::ssSuccess) {
        State = FrameState(Frame, true);
      }
      Msg = E.Message();
    } catch (const ERkError &E) {
      State = FrameState(Frame, true);
      Msg = E.Message();
    } catch (const Exception &E) {
      State = FrameState(Frame, false);
      Msg = E.Message();
    } catch (const std::bad_alloc &) {
      State = FrameState(Frame, false);
      Msg = u"Out of memory";
    } catch (const std::exception &E) {
      State = FrameState(Frame, false);
      Msg = Utf8ToString(E.what());
    } catch (...) {
      State = FrameState(Frame, false);
      Msg = u"Unknown exception";
    }
    if (Frame == TApiFrame::FreeHandle || Frame == TApiFrame::Diagnostics) {
      return SQL_ERROR;
    }
    if (State != TSQLState::ssSuccess) {
      Obj.AddError(State, std::move(Msg));
    }
  } catch (...) {
    // Recording failed too (no memory left): the return code still tells the failure.
  }
  return SQL_ERROR;
}

void NotSupported(TODBCObject &Obj) { Obj.AddError(TSQLState::ssIM001); }

void CheckOutPointer(const void *Pointer, const char *ArgumentName) {
  if (Pointer == nullptr) {
    throw Exception(u"Invalid null pointer for argument " + AsciiToString(ArgumentName));
  }
}

}  // namespace qn
