// The field-value encryptor on arbitrary stored values.
#include <cstdio>
#include <cstdlib>

#include "session/support/EncryptorFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckEncryptedValue(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
