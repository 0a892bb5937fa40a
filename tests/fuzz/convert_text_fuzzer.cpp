// Text read as values (numbers, Booleans, dates, time stamps, GUIDs) on arbitrary bytes.
#include <cstdio>
#include <cstdlib>

#include "convert/support/TextSourceFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckTextSource(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
