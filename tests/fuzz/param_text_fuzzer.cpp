// The hexadecimal and escape forms of character parameter values on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "odbc/support/ParamTextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckParamText(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
