// The protocol 2.0 message loop and row reader on arbitrary server bytes.
#include <cstdio>
#include <cstdlib>

#include "pg/support/PgMessage20Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPg20Messages(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
