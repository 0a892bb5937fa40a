// The PostgreSQL binary column-value readers on arbitrary bytes; the first byte picks the
// reader.
#include <cstdio>
#include <cstdlib>

#include "pg/support/PgValueBinaryFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPgBinaryValue(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
