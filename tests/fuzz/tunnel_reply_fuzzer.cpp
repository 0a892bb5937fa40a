// The HTTP tunnel's test reply (session number and idle time-out) on arbitrary script bytes.
#include <cstdio>
#include <cstdlib>

#include "http/support/TunnelReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckTunnelReply(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
