// The proxy handshakes (HTTP CONNECT, SOCKS4, SOCKS5 and the SOCKS server side) on arbitrary
// peer bytes over loopback.
#include <cstdio>
#include <cstdlib>

#include "net/support/ProxyReplyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckProxyReply(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
