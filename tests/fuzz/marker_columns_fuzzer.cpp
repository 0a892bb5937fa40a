// The marker-column scan of statement text on arbitrary text.
#include <cstdio>
#include <cstdlib>

#include "odbc/support/MarkerColumnsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  qn::String Text;
  // Two bytes make one UTF-16 unit, low byte first: 0x41 0x00 gives 'A'. An odd last byte is
  // dropped; fewer than two give empty text.
  for (size_t I = 0; I + 1 < Size; I += 2) {
    Text += static_cast<char16_t>(Data[I] | (Data[I + 1] << 8));
  }
  std::string Broken = qn::test::CheckMarkerColumns(Text);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
