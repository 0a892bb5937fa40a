// The composite row text reader and writer on arbitrary texts.
#include <cstdio>
#include <cstdlib>

#include "pg/support/PgRowTextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPgRowText(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
