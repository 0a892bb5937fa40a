// SQLSTATEs that diagnostics carry, their texts, and the exception that carries one.
#pragma once

#include <cstdint>
#include <sql.h>

#include "runtime/SysUtils.h"
#include "runtime/System.h"

namespace qn {

// TSQLState: the states a diagnostic can carry. The ordinal is the severity: ssSuccess
// means none, ss01000 .. ss01S09 are warnings, ss02000 and everything above make a
// function fail, and a higher ordinal is more severe.
enum class TSQLState : uint8_t {
  ssSuccess,
  ss01000,
  ss01001,
  ss01002,
  ss01003,
  ss01004,
  ss01006,
  ss01007,
  ss01S00,
  ss01S01,
  ss01S02,
  ss01S06,
  ss01S07,
  ss01S08,
  ss01S09,
  ss02000,
  ss07001,
  ss07002,
  ss07005,
  ss07006,
  ss07009,
  ss07S01,
  ss08001,
  ss08002,
  ss08003,
  ss08004,
  ss08007,
  ss08S01,
  ss21S01,
  ss21S02,
  ss22001,
  ss22002,
  ss22003,
  ss22007,
  ss22008,
  ss22012,
  ss22015,
  ss22018,
  ss22019,
  ss22025,
  ss22026,
  ss23000,
  ss24000,
  ss25000,
  ss25S01,
  ss25S02,
  ss25S03,
  ss28000,
  ss34000,
  ss3C000,
  ss3D000,
  ss3F000,
  ss40001,
  ss40002,
  ss40003,
  ss42000,
  ss42S01,
  ss42S02,
  ss42S11,
  ss42S12,
  ss42S21,
  ss42S22,
  ss42S23,
  ss44000,
  ssHY000,
  ssHY001,
  ssHY003,
  ssHY004,
  ssHY007,
  ssHY008,
  ssHY009,
  ssHY010,
  ssHY011,
  ssHY012,
  ssHY013,
  ssHY014,
  ssHY015,
  ssHY016,
  ssHY017,
  ssHY018,
  ssHY019,
  ssHY020,
  ssHY021,
  ssHY024,
  ssHY090,
  ssHY091,
  ssHY092,
  ssHY095,
  ssHY096,
  ssHY097,
  ssHY098,
  ssHY099,
  ssHY100,
  ssHY101,
  ssHY103,
  ssHY104,
  ssHY105,
  ssHY106,
  ssHY107,
  ssHY108,
  ssHY109,
  ssHY110,
  ssHY111,
  ssHYC00,
  ssHYT00,
  ssHYT01,
  ssIM001,
  ssIM002,
  ssIM003,
  ssIM004,
  ssIM005,
  ssIM006,
  ssIM007,
  ssIM008,
  ssIM009,
  ssIM010,
  ssIM011,
  ssIM012,
  ssIM013,
  ssIM014,
  ssIM015,
};

constexpr Integer SQLStateCount = 121;
// The last warning and the "no data" state: the bounds of the severity classes.
constexpr TSQLState LastWarningState = TSQLState::ss01S09;

// TSQLStateInfo: one row of the state table.
struct TSQLStateInfo {
  const char16_t *Odbc3;    // ODBC 3.x code
  const char16_t *Odbc2;    // ODBC 2.x code (the 3.x code when 2.x has none of its own)
  const char16_t *Message;  // default message, empty for states without one
};

// SQLStateInfo: the table row of Code.
const TSQLStateInfo &SQLStateInfo(TSQLState Code) noexcept;

// SQLStateText: the five-character code of Code as an application of ODBC version
// Version (2, 3 or 380) expects it: the 2.x code below 3, the 3.x code otherwise.
StringView SQLStateText(TSQLState Code, Integer Version) noexcept;

// StateOfServerCode: the state a server's error with the five-character SQLSTATE Code
// ranks as: the table's own error state of that ODBC 3.x code, else ssHY000 (an error is
// never ranked as a warning, whatever its class).
TSQLState StateOfServerCode(StringView Code) noexcept;

// IsErrorState: Code makes a function fail (02000 and above).
constexpr bool IsErrorState(TSQLState Code) noexcept { return Code > LastWarningState; }

// ReturnCodeFromState: the return code that follows from the most severe state recorded:
// SQL_SUCCESS for none, SQL_SUCCESS_WITH_INFO for warnings, SQL_ERROR otherwise.
constexpr SQLRETURN ReturnCodeFromState(TSQLState MaxCode) noexcept {
  if (MaxCode == TSQLState::ssSuccess) {
    return SQL_SUCCESS;
  }
  return IsErrorState(MaxCode) ? SQL_ERROR : SQL_SUCCESS_WITH_INFO;
}

// ExceptionMessage: the words a diagnostic gives for E: its message, or for a failed check of
// the driver's own, what failed without the source location the check adds.
String ExceptionMessage(const Exception &E);

// EODBCError: an exception that asks the API frame to record a particular state. An
// empty message stands for the state's default message. NativeError is kept for the
// log; the driver reports no native codes.
class EODBCError : public Exception {
 public:
  explicit EODBCError(TSQLState State, String Msg = String(), Integer NativeError = 0)
      : Exception(std::move(Msg)), FState(State), FNativeError(NativeError) {}

  TSQLState State() const noexcept { return FState; }
  Integer NativeError() const noexcept { return FNativeError; }

 private:
  TSQLState FState;
  Integer FNativeError;
};

}  // namespace qn
