// The literal writer of parameter text on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "pg/support/PgLiteralTextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPgLiteralText(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
