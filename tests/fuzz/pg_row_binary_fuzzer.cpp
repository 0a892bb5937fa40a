// The binary form of composite values on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "pg/support/PgRowBinaryFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPgRowBinary(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
