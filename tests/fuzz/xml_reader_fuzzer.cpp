// The sign-in's XML reader on arbitrary answer bytes.
#include <cstdio>
#include <cstdlib>

#include "setup/support/XmlReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckXmlReader(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
