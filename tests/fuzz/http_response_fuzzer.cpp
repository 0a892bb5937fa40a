// The HTTP response reader (status line, headers, lengths, chunks, trailers) on arbitrary
// server bytes.
#include <cstdio>
#include <cstdlib>

#include "http/support/HttpResponseFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckHttpResponse(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
