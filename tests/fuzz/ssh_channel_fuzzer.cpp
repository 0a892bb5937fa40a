// SSH channel messages, channel opens and global requests from the server, on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "ssh/support/SSHChannelFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckSSHChannelMessages(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
