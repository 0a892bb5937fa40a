// The ANSI form of the text arguments on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "odbc/support/AnsiTextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckAnsiText(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
