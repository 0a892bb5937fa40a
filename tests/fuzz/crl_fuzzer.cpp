// The revocation-list import and its readers on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "keys/support/CRLFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckCRLInput(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
