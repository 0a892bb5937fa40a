// The FunctionCall message of protocol 3.0.
#include <cstring>
#include <limits>

#include "pg/PgSQLProtocol30.h"

namespace qn {

namespace {

// Runs one server function through a FunctionCall message, with arguments and result in binary.
// Arguments are checked first, then the session is locked, the message is built and flushed, and
// the reply is taken in two queue runs: one up to the function's response, one up to
// ReadyForQuery. The result is decoded between the two runs, while the response is still the last
// message body.
constexpr SmallInt BinaryFormat = 1;

struct TProtocolLock {
  explicit TProtocolLock(TPgSQLProtocol &P) : FP(P) { FP.Lock(); }
  ~TProtocolLock() { FP.Unlock(); }
  TProtocolLock(const TProtocolLock &) = delete;
  TProtocolLock &operator=(const TProtocolLock &) = delete;
  TPgSQLProtocol &FP;
};

}  // namespace

void TPgSQLProtocol30::CallServerFunc(Integer FuncOID, const TPgSQLFuncParams &InParams, TPgSQLFuncParam &OutParam) {
  if (FIsRedshiftServer) {
    // Redshift answers no FunctionCall; nothing is sent.
    throw EPgError(TPgSeverity::sError, u"Server function calls are not supported by Redshift");
  }
  // The count travels as a signed 16-bit field, so 32767 arguments is the limit.
  if (InParams.size() > static_cast<size_t>(std::numeric_limits<SmallInt>::max())) {
    throw EPgError(TPgSeverity::sError, u"Too many arguments for one function call");
  }
  // Checked before the lock and the first write, so a bad argument leaves the session state as it
  // was.
  for (const TPgSQLFuncParam &P : InParams) {
    if (!P.IsNull && P.DataType == TPgSQLFuncDataType::fdtBuffer && (P.Size < 0 || (P.Size > 0 && !P.VPointer))) {
      throw EAssertionFailed("Invalid function argument");
    }
  }
  if (OutParam.DataType == TPgSQLFuncDataType::fdtBuffer &&
      (OutParam.Size < 0 || (OutParam.Size > 0 && !OutParam.VPointer))) {
    throw EAssertionFailed("Invalid function result buffer");
  }
  TProtocolLock Locked(*this);
  CheckUsable();
  SetProtocolState(TPgProtocolState::psFunctionExecuting);
  FRowsAllowed = false;
  try {
    BeginMessage('F');
    FNet->WriteInt32(FuncOID);
    // One format code stands for all arguments. With two integer arguments the body is 4 + 2 + 2 +
    // 2 + 2 * (4 + 4) + 2 = 28 bytes.
    FNet->WriteInt16(1);
    FNet->WriteInt16(BinaryFormat);
    FNet->WriteInt16(static_cast<SmallInt>(InParams.size()));
    for (const TPgSQLFuncParam &P : InParams) {
      if (P.IsNull) {
        // Length -1 marks a null and no bytes follow it; an empty buffer sends length 0 instead.
        FNet->WriteInt32(-1);
      } else if (P.DataType == TPgSQLFuncDataType::fdtInteger) {
        FNet->WriteInt32(4);
        FNet->WriteInt32(P.VInteger);
      } else {
        FNet->WriteInt32(P.Size);
        if (P.Size > 0) {
          FNet->WriteBytes(P.VPointer, 0, P.Size);
        }
      }
    }
    FNet->WriteInt16(BinaryFormat);
    EndMessage();
  } catch (...) {
    // FlushMessage is outside this try, so a message that failed while being built is dropped and
    // the session returns to ready.
    FNet->ClearWriteBuffer();
    SetProtocolState(TPgProtocolState::psIsReadyForQuery);
    throw;
  }
  FlushMessage();
  // Stops at FunctionCallResponse; a server error is raised at ReadyForQuery.
  ProcessMessageQueue(0, false, false);
  if (FProtocolState != TPgProtocolState::psFunctionExecuted) {
    throw EAssertionFailed("Assertion failure");
  }
  TByteReader Body = LastMessageBody();
  int32_t N = 0;
  bool Ok = Body.I32BE(N) && N >= -1;
  // Size is the buffer's room on entry and the result's length on return, -1 for null, so the room
  // is saved first. With room for 8 and a result of 10, nothing is copied and Size becomes 10.
  const Integer Capacity = OutParam.Size;
  bool TooLong = false;
  OutParam.Size = N;
  if (Ok && N >= 0) {
    std::span<const uint8_t> Value;
    Ok = Body.Bytes(static_cast<size_t>(N), Value);
    if (Ok && OutParam.DataType == TPgSQLFuncDataType::fdtInteger) {
      if (N == 2) {
        OutParam.VInteger = static_cast<Integer>((static_cast<Cardinal>(Value[0]) << 8) | Value[1]);
      } else if (N == 4) {
        // Big-endian: bytes 0, 0, 1, 2 give 258. The unsigned casts keep the top byte's shift out
        // of the sign bit.
        OutParam.VInteger =
            static_cast<Integer>((static_cast<Cardinal>(Value[0]) << 24) | (static_cast<Cardinal>(Value[1]) << 16) |
                                 (static_cast<Cardinal>(Value[2]) << 8) | Value[3]);
      }
    } else if (Ok) {
      // The server may not write past what the caller gave room for.
      TooLong = N > Capacity;
      if (!TooLong && N > 0) {
        std::memcpy(OutParam.VPointer, Value.data(), Value.size());
      }
    }
  }
  ExpectEnd(Ok, Body, 'V');
  ProcessMessageQueue(0, false, false);
  if (TooLong) {
    // Well framed, so the session stays in step; the result is refused.
    throw EPgError(TPgSeverity::sError, u"The function result of " + IntToStr(N) + u" bytes exceeds the buffer of " +
                                            IntToStr(Capacity) + u" bytes");
  }
}

}  // namespace qn
