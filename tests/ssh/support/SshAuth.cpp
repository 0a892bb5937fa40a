/*
 * Creates the tests' client key on first use and gives its public half as an authorized_keys line,
 * along with the current user's name.
 */
#include "ssh/support/SshAuth.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>

#include "crypto/Base64.h"

namespace qn::test {

TNvKey &TestClientKey() {
  // Made once per process and never freed, so the returned reference stays valid until exit.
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
  // getpwuid_r also returns 0 when no entry exists, hence the test of Found.
  if (getpwuid_r(getuid(), &Entry, Buffer, sizeof(Buffer), &Found) == 0 && Found != nullptr) {
    return Utf8ToString(Found->pw_name);
  }
  return u"root";
}

}  // namespace qn::test
