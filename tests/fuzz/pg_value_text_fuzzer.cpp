// The PostgreSQL value-text readers (numeric, date and time, interval, geometric) on
// arbitrary text.
#include <cstdio>
#include <cstdlib>

#include "pg/support/PgValueTextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPgValueText(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
