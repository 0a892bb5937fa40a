// The PostgreSQL message loop (for a simple query and an extended-protocol execution), row
// reader and SCRAM parser on arbitrary server bytes.
#include <cstdio>
#include <cstdlib>

#include "pg/support/PgMessageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  std::string Broken = qn::test::CheckPgMessages(Data, Size);
  if (!Broken.empty()) {
    std::fprintf(stderr, "%s\n", Broken.c_str());
    std::abort();
  }
  return 0;
}
