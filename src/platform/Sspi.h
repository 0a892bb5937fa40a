// The system's security-package interface (SSPI), as integrated authentication uses it.
//
// Linux has no SSPI: the system library is reported missing (SecurityLibraryMissing), so
// every caller takes its "library not available" path. A caller may hand in its own
// TSecurityFunctions instead (another package implementation, or a scripted one in tests).
#pragma once

#include <cerrno>
#include <cstdint>

#include "runtime/System.h"

namespace qn {

// Status codes of the interface (32-bit, 0 is success).
constexpr int32_t SEC_E_OK = 0;
constexpr int32_t SEC_I_CONTINUE_NEEDED = 0x00090312;

// SecurityLibraryMissing: the code LoadSystemSecurityFunctions answers on this platform.
constexpr int32_t SecurityLibraryMissing = ELIBACC;

// TSecHandle: a credentials or context handle (two pointer-sized words, both 0 when unset).
struct TSecHandle {
  uintptr_t Lower = 0;
  uintptr_t Upper = 0;
  bool IsSet() const noexcept { return Lower != 0 || Upper != 0; }
};

// TSecurityFunctions: the seven bound entry points in the order they are bound, reduced to
// what integrated authentication passes. Every operation answers a status code.
class TSecurityFunctions {
 public:
  virtual ~TSecurityFunctions() = default;

  // QueryPackageMaxToken: the largest token the package produces (its package information).
  virtual int32_t QueryPackageMaxToken(const String &Package, uint32_t &MaxToken) = 0;
  // AcquireCredentials: the current user's credentials for both directions.
  virtual int32_t AcquireCredentials(const String &Package, TSecHandle &Credentials) = 0;
  // InitializeContext: one step of the client's context. Context is null for the first
  // step, which creates NewContext; later steps continue Context. Input is the server's
  // token (null for the first step). Output receives at most OutputLen bytes; OutputLen
  // becomes the token length written.
  virtual int32_t InitializeContext(const TSecHandle &Credentials, const TSecHandle *Context, const TBytes *Input,
                                    TSecHandle *NewContext, uint8_t *Output, uint32_t &OutputLen) = 0;
  virtual int32_t FreeCredentials(TSecHandle &Credentials) = 0;
  virtual int32_t DeleteContext(TSecHandle &Context) = 0;
};

// LoadSystemSecurityFunctions: the system's security library, bound on first use; null when
// the system has none, with the error code in Error (always SecurityLibraryMissing here).
TSecurityFunctions *LoadSystemSecurityFunctions(int32_t &Error) noexcept;

// SecurityErrorText: the message for a status or load error code. Never empty.
AnsiString SecurityErrorText(int32_t Code);

}  // namespace qn
