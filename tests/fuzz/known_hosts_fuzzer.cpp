// Known-hosts files and host-key pins on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "ssh/support/KnownHostsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckKnownHosts(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
