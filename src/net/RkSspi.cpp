/*
 * Runs the client side of a security-token exchange through a table of functions, either the
 * caller's or the system's. Initialize comes first: it binds the table, learns the largest token
 * size and acquires credentials. StartAuthentication then opens a context and yields the first
 * token, and FinishAuthentication feeds the server's answer into that same context. Both size
 * their output from the token limit that Initialize stored.
 */
#include "net/RkSspi.h"

#include <algorithm>
#include <cstring>

#include "platform/UserName.h"

namespace qn {

TRkNTLMAuth::TRkNTLMAuth(TSecurityFunctions *Library) : FGiven(Library) {}

TRkNTLMAuth::~TRkNTLMAuth() {
  // Handles are only obtained through the bound functions, so without them there is nothing to
  // release.
  if (FFunctions == nullptr) {
    return;
  }
  if (FSslCtxHandle.IsSet()) {
    (void)FFunctions->DeleteContext(FSslCtxHandle);
  }
  if (FCredNegotiate.IsSet()) {
    (void)FFunctions->FreeCredentials(FCredNegotiate);
  }
}

String TRkNTLMAuth::UsedProtocolName() const {
  switch (FUsedPackage) {
    case TSecurityProvider::spNegotiate:
      return u"negotiate";
    case TSecurityProvider::spKerberos:
      return u"kerberos";
    case TSecurityProvider::spNTLM:
      return u"ntlm";
  }
  return u"ntlm";
}

Integer TRkNTLMAuth::LoadFunctions() {
  if (FGiven != nullptr) {
    FFunctions = FGiven;
    return 0;
  }
  int32_t Error = 0;
  FFunctions = LoadSystemSecurityFunctions(Error);
  // A failed load that gives no code of its own must still differ from 0, which Initialize reads
  // as success.
  return FFunctions != nullptr ? 0 : (Error != 0 ? Error : SecurityLibraryMissing);
}

Integer TRkNTLMAuth::Initialize() {
  Integer R = LoadFunctions();
  if (R != 0) {
    return R;
  }
  uint32_t MaxToken = 0;
  R = FFunctions->QueryPackageMaxToken(UsedProtocolName(), MaxToken);
  if (R != 0) {
    return R;
  }
  FMaxMessageLen = MaxToken;
  return FFunctions->AcquireCredentials(UsedProtocolName(), FCredNegotiate);
}

Integer TRkNTLMAuth::StartAuthentication(TBytes &AuthData) {
  AuthData.assign(FMaxMessageLen, 0);
  if (FFunctions == nullptr) {
    return SecurityLibraryMissing;
  }
  uint32_t Len = static_cast<uint32_t>(AuthData.size());
  Integer R = FFunctions->InitializeContext(FCredNegotiate, nullptr, nullptr, &FSslCtxHandle, AuthData.data(), Len);
  if (R == SEC_I_CONTINUE_NEEDED) {
    // Len went in as the buffer's capacity and is now the token's length; the minimum keeps the
    // resize from growing the buffer.
    AuthData.resize(std::min<size_t>(Len, AuthData.size()));
    return 0;
  }
  return R;
}

Integer TRkNTLMAuth::FinishAuthentication(const TBytes &InAuthData, TBytes &OutAuthData) {
  OutAuthData.assign(FMaxMessageLen, 0);
  if (FFunctions == nullptr) {
    return SecurityLibraryMissing;
  }
  uint32_t Len = static_cast<uint32_t>(OutAuthData.size());
  Integer R =
      FFunctions->InitializeContext(FCredNegotiate, &FSslCtxHandle, &InAuthData, nullptr, OutAuthData.data(), Len);
  if (R == SEC_E_OK) {
    OutAuthData.resize(std::min<size_t>(Len, OutAuthData.size()));
  }
  return R;
}

bool TRkNTLMAuth::GetUserName(Integer /*NameFormat*/, char16_t *lpNameBuffer, uint32_t &lpnSize) {
  String Name = Utf8ToString(GetLoginUserName());
  if (Name.empty()) {
    return false;
  }
  // A four-character name needs room for 5: with lpnSize 4 the call fails and sets 5, with 5 it
  // succeeds and sets 4.
  if (lpNameBuffer == nullptr || lpnSize < Name.size() + 1) {
    lpnSize = static_cast<uint32_t>(Name.size() + 1);
    return false;
  }
  std::memcpy(lpNameBuffer, Name.data(), Name.size() * sizeof(char16_t));
  lpNameBuffer[Name.size()] = u'\0';
  lpnSize = static_cast<uint32_t>(Name.size());
  return true;
}

String TRkNTLMAuth::ErrorText(Integer Code) { return Utf8ToString(SecurityErrorText(Code)); }

}  // namespace qn
