// Integrated (SSPI) authentication, client side: the tokens the PostgreSQL protocol sends
// during an SSPI exchange. On this platform the system offers no security package, so
// Initialize answers SecurityLibraryMissing and the caller reports it.
#pragma once

#include "platform/Sspi.h"
#include "runtime/SysUtils.h"

namespace qn {

enum class TSecurityProvider : uint8_t { spNegotiate = 0, spKerberos = 1, spNTLM = 2 };

// Name formats of GetUserName.
constexpr Integer NameSamCompatible = 2;

class TRkNTLMAuth {
 public:
  // Library: the security functions to use; null means the system's.
  explicit TRkNTLMAuth(TSecurityFunctions *Library = nullptr);
  virtual ~TRkNTLMAuth();
  TRkNTLMAuth(const TRkNTLMAuth &) = delete;
  TRkNTLMAuth &operator=(const TRkNTLMAuth &) = delete;

  // UsedProtocolName: "negotiate", "kerberos" or "ntlm".
  String UsedProtocolName() const;
  TSecurityProvider UsedPackage() const noexcept { return FUsedPackage; }
  void SetUsedPackage(TSecurityProvider Value) noexcept { FUsedPackage = Value; }

  // LoadFunctions: binds the security functions; 0, or the load error code.
  virtual Integer LoadFunctions();
  // Initialize: binds the functions, reads the package's largest token and acquires the
  // current user's credentials; 0 or a status code.
  virtual Integer Initialize();
  // StartAuthentication: the first token, cut to its length; 0 or the status.
  Integer StartAuthentication(TBytes &AuthData);
  // FinishAuthentication: the answer to the server's challenge; 0 when the context is
  // complete, else the status.
  Integer FinishAuthentication(const TBytes &InAuthData, TBytes &OutAuthData);
  // GetUserName: the current account's name into a buffer of lpnSize characters. On success
  // lpnSize is the length without the terminator; a short buffer answers False with the size
  // needed (terminator included) in lpnSize. The account name does not depend on the
  // security library here: it is the login name.
  bool GetUserName(Integer NameFormat, char16_t *lpNameBuffer, uint32_t &lpnSize);

  // ErrorText: the message for a code these operations answered.
  static String ErrorText(Integer Code);

 private:
  TSecurityProvider FUsedPackage = TSecurityProvider::spNTLM;
  uint32_t FMaxMessageLen = 0;
  TSecHandle FCredNegotiate;
  TSecHandle FSslCtxHandle;
  TSecurityFunctions *FGiven;
  TSecurityFunctions *FFunctions = nullptr;
};

}  // namespace qn
