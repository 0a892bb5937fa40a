// The data-access core's exception and the small types shared across the core.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/FormatSettings.h"
#include "runtime/SysUtils.h"
#include "runtime/System.h"
#include "runtime/Variants.h"

namespace qn {

// ERkError: the data-access core's exception. ErrorCode is the native code of the error
// (a server or library code, 0 when there is none); descendants such as the PostgreSQL
// error add their own fields.
class ERkError : public Exception {
 public:
  ERkError(Integer ErrorCode, String Msg) : Exception(std::move(Msg)), FErrorCode(ErrorCode) {}
  ERkError(Integer ErrorCode, AnsiStringView Msg) : Exception(Msg), FErrorCode(ErrorCode) {}
  ERkError(Integer ErrorCode, const char *Msg) : Exception(Msg), FErrorCode(ErrorCode) {}

  Integer ErrorCode() const noexcept { return FErrorCode; }

 protected:
  Integer FErrorCode;
};

// ERkTimeoutError: a request ran past its time limit and was ended on the server.
class ERkTimeoutError : public ERkError {
 public:
  using ERkError::ERkError;
};

// ERkTransactionRolledBack: a commit the server carried out as a rollback (a statement of
// the transaction had failed); the transaction is over and nothing of it was kept.
class ERkTransactionRolledBack : public ERkError {
 public:
  using ERkError::ERkError;
};

using TVariantArray = std::vector<Variant>;
using PVariantArray = TVariantArray *;
using TIntArr = std::vector<Integer>;
using TLongWordArr = std::vector<LongWord>;

// A fixed block of 32-bit words shared by the block copies and the hash and cipher code.
constexpr size_t CardinalConstArrayLength = 1044;
using TCardinalConstArray = std::array<Cardinal, CardinalConstArrayLength>;
using TCardinalArray = Cardinal *;

// PFormatSettings: the address of a format-settings record.
using PFormatSettings = TFormatSettings *;

// TNvOnProgressEvent: progress of a long transfer; setting Cancel asks the worker to stop.
using TNvOnProgressEvent = std::function<void(Int64 Total, Int64 Current, bool &Cancel)>;

}  // namespace qn
