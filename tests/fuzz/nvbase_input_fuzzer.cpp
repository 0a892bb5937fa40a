// The secure library's input handling (decompression, line reading, masks) on arbitrary
// bytes.
#include <cstdio>
#include <cstdlib>

#include "nvbase/support/NvInputFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckNvInput(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
