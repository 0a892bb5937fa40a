// PostGIS hexadecimal EWKB read by the value wrapper and by every class on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "gis/support/PgGisBinaryFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPgGisBinary(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
