// The TLS server handshake on arbitrary bytes from a client.
#include <cstdio>
#include <cstdlib>

#include "tls/support/TlsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckTlsServerHandshake(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
