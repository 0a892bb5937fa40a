// The Digest answer to an authentication challenge on arbitrary header text.
#include <cstdio>
#include <cstdlib>

#include "http/support/DigestChallengeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckDigestChallenge(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
