#include "ssh/support/SshAuth.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>

#include "crypto/Base64.h"
#include "ssh/SSHData.h"

namespace qn::test {

namespace {

constexpr Byte kUserAuthRequest = 50;
constexpr Byte kUserAuthFailure = 51;
constexpr Byte kUserAuthSuccess = 52;
constexpr Byte kUserAuthBanner = 53;

}  // namespace

TNvKey &TestClientKey() {
  static TNvKey *Key = [] {
    auto *K = new TNvKey();
    K->GenerateEd25519();
    return K;
  }();
  return *Key;
}

std::string AuthorizedKeyLine() {
  const TBytes Blob = TestClientKey().ExportSSHPublicKey();
  const TBytes Text = TBase64::Encode(Blob);
  return "ssh-ed25519 " + std::string(Text.begin(), Text.end()) + " qn-test-client";
}

String LoginName() {
  passwd Entry{};
  passwd *Found = nullptr;
  char Buffer[4096];
  if (getpwuid_r(getuid(), &Entry, Buffer, sizeof(Buffer), &Found) == 0 && Found != nullptr) {
    return Utf8ToString(Found->pw_name);
  }
  return u"root";
}

void TPublicKeyAuthConnection::Authenticate() {
  TNvKey &Key = TestClientKey();
  const TBytes Blob = Key.ExportSSHPublicKey();
  const String User = LoginName();
  TSSH2DataStream Signed;
  Signed.WriteAsString(SessionID());
  Signed.WriteByte(kUserAuthRequest);
  Signed.WriteWStr(User);
  Signed.WriteAStr(u"ssh-connection");
  Signed.WriteAStr(u"publickey");
  Signed.WriteBool(true);
  Signed.WriteAStr(u"ssh-ed25519");
  Signed.WriteAsString(Blob);
  const TBytes Signature = Key.Sign(Signed.Written(), TNvHashAlgorithm::haNone, TNvPaddingMode::pmNone);
  TSSH2DataStream SigBlob;
  SigBlob.WriteAStr(u"ssh-ed25519");
  SigBlob.WriteAsString(Signature);

  TSSH2DataStream S;
  S.WriteByte(kUserAuthRequest);
  S.WriteWStr(User);
  S.WriteAStr(u"ssh-connection");
  S.WriteAStr(u"publickey");
  S.WriteBool(true);
  S.WriteAStr(u"ssh-ed25519");
  S.WriteAsString(Blob);
  S.WriteAsString(SigBlob.Written());
  TransmitPacket(S.Written());
  for (;;) {
    TSsh2Packet &Reply = SyncReceivePacket();
    switch (Reply.PacketType()) {
      case kUserAuthBanner:
        continue;
      case kUserAuthSuccess:
        FAuthenticated = true;
        StartDelayedCompression();
        return;
      case kUserAuthFailure:
        throw ENvError(TNvErrorCode::seAuthenticationFailed);
      default:
        throw ENvError(TNvErrorCode::seUnexpectedPacketType);
    }
  }
}

}  // namespace qn::test
