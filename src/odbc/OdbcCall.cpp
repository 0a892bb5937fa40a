#include "odbc/OdbcCall.h"

#include <exception>
#include <new>

#include "core/RkError.h"
#include "pg/PgSQLNet.h"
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
    } catch (const ERkError &E) {
      State = FrameState(Frame, true);
      Msg = E.Message();
      // A connection the server closed is a communication link failure in any call.
      if (const auto *Pg = dynamic_cast<const EPgError *>(&E); Pg != nullptr && Pg->ErrorCode() == ServerClosedState) {
        State = TSQLState::ss08S01;
      }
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
