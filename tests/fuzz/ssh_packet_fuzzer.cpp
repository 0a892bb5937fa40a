// SSH-2 packet cutting under every kind of receive keys, on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "ssh/support/SSH2PacketFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckSSH2Packets(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
