// Copies of the transport's and the core's exception classes for raising on another thread.
#include "base/BaseExceptions.h"
#include "net/RkVio.h"
#include "nvbase/NvConsts.h"

namespace qn {

void RegisterTransportExceptionClasses() {
  static const bool Done = [] {
    RegisterExceptionRecreator(typeid(SocketException), [](const Exception &E) {
      const auto &S = static_cast<const SocketException &>(E);
      return std::make_exception_ptr(SocketException(S.Message(), S.ErrorCode(), 0));
    });
    RegisterPlainExceptionClass<ArgumentException>();
    RegisterPlainExceptionClass<InvalidDataException>();
    RegisterPlainExceptionClass<InvalidOperationException>();
    RegisterPlainExceptionClass<JSONException>();
    RegisterPlainExceptionClass<OperationCanceledException>();
    return true;
  }();
  (void)Done;
}

}  // namespace qn
