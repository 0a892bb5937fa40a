// Key-file import (PEM, DER, OpenSSH, PuTTY, SSH2 blocks, CryptoAPI blobs, PVK) on arbitrary
// bytes.
#include <cstdio>
#include <cstdlib>

#include "keys/support/KeyFileFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckKeyFile(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
