// The exception classes raised by the transport, certificate, key and TLS code.
#pragma once

#include <memory>
#include <vector>

#include "runtime/SysUtils.h"

namespace qn {

// ArgumentException: a bad argument; the message may be empty.
class ArgumentException : public Exception {
 public:
  ArgumentException() : Exception(String()) {}
  using Exception::Exception;
};

QN_DECLARE_EXCEPTION(InvalidDataException, Exception)
QN_DECLARE_EXCEPTION(InvalidOperationException, Exception)
QN_DECLARE_EXCEPTION(JSONException, Exception)
QN_DECLARE_EXCEPTION(OperationCanceledException, Exception)

// AggregateException: several exceptions raised as one. Built from a list, its message is
// their messages joined by CR LF (empty messages add nothing).
class AggregateException : public Exception {
 public:
  using TExceptions = std::vector<std::shared_ptr<const Exception>>;

  explicit AggregateException(TExceptions AExceptions);
  explicit AggregateException(String Msg) : Exception(std::move(Msg)) {}
  explicit AggregateException(const char *Msg) : Exception(Msg) {}

  const TExceptions &Exceptions() const noexcept { return FExceptions; }

 private:
  TExceptions FExceptions;
};

}  // namespace qn
