// The transport's comparison of a server certificate's subject with the expected one on
// arbitrary text.
#include <cstdio>
#include <cstdlib>

#include "odbc/support/ServerCertDNFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckServerCertDN(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
