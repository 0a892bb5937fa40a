/*
 * Reports that no security package can be loaded and turns status codes into fixed, system or
 * hexadecimal text.
 */
#include "platform/Sspi.h"

#include <cstdio>

#include "platform/Sockets.h"

namespace qn {

TSecurityFunctions *LoadSystemSecurityFunctions(int32_t &Error) noexcept {
  // No security-package library exists on this platform.
  Error = SecurityLibraryMissing;
  return nullptr;
}

AnsiString SecurityErrorText(int32_t Code) {
  // Tested first because this code is itself an errno value and would match the range below.
  if (Code == SecurityLibraryMissing) {
    return "SSPI authentication is not available on this system: the security package library "
           "is missing";
  }
  if (Code > 0 && Code < 4096) {
    return SocketErrorText(Code);
  }
  char Buf[48];
  snprintf(Buf, sizeof Buf, "Security package error 0x%08X", static_cast<uint32_t>(Code));
  return Buf;
}

}  // namespace qn
