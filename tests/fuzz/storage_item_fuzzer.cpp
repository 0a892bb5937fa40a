// The certificate import, the PKCS #12 and SSO wallet readers and the user record and
// container on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "keys/support/StorageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckStorageInput(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
