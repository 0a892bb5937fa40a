// Connection strings and scrambled values: reading never crashes, and what is written reads
// back to the same values.
#include <cstdio>
#include <cstdlib>

#include "odbc/support/ConnectionStringFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckConnectionString(qn::test::BytesToText(Data, Size));
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
