/*
 * Registers, once per process, how to copy each listed exception class.
 */
#include "nvio/NvIoExceptions.h"

#include <mutex>

#include "core/BaseExceptions.h"
#include "net/RkVio.h"
#include "nvbase/NvConsts.h"

namespace qn {

void RegisterNvIoExceptionClasses() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    RegisterPlainExceptionClass<ArgumentException>();
    RegisterPlainExceptionClass<InvalidDataException>();
    RegisterPlainExceptionClass<InvalidOperationException>();
    RegisterPlainExceptionClass<JSONException>();
    RegisterPlainExceptionClass<OperationCanceledException>();
    // SocketException also carries an error code, which the copy must take over. The cast relies
    // on this function being called for exactly that class.
    RegisterExceptionRecreator(typeid(SocketException), [](const Exception &E) {
      const auto &S = static_cast<const SocketException &>(E);
      return std::make_exception_ptr(SocketException(S.Message(), S.ErrorCode(), 0));
    });
  });
}

}  // namespace qn
