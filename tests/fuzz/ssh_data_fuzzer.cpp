// SSH data reads (integers, strings, mpints, bit-count integers) on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "ssh/support/SSHDataFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckSSHData(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
