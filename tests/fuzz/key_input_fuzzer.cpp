// Every key reader (public-key info, PKCS#8, PKCS#1, SSH blob, PEM) on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "keys/support/KeyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckKeyInput(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
