// Internal consistency checks of the value stores (blocks, string heap, blobs).
#pragma once

namespace qn {

// StoreAssertFailure: raises EAssertionFailed with "Text (File, line N)". Never returns.
[[noreturn]] void StoreAssertFailure(const char *Text, const char *File, int Line);

}  // namespace qn

// QN_STORE_CHECK: fails with Text when Cond is false; never meant to fire on correct use.
#define QN_STORE_CHECK(Cond, Text)                          \
  do {                                                      \
    if (!(Cond)) [[unlikely]] {                             \
      ::qn::StoreAssertFailure((Text), __FILE__, __LINE__); \
    }                                                       \
  } while (false)
