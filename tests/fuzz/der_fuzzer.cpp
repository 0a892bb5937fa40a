// The DER reader, the compiler with every built-in description, and the name, algorithm
// and extension decoders on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "asn1/support/Asn1Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckDer(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
