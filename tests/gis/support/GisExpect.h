// Small helpers of the geometry tests.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "runtime/SysUtils.h"

namespace qn::test {

inline std::string Utf8(StringView Text) { return StringToUtf8(Text); }

// Message: what Run raised ("" when it returned); an exception other than qn's own
// Exception shows as "not an Exception: ...".
inline std::string Message(const std::function<void()> &Run) {
  try {
    Run();
  } catch (const Exception &E) {
    return Utf8(E.Message());
  } catch (const std::exception &E) {
    return std::string("not an Exception: ") + E.what();
  }
  return "";
}

}  // namespace qn::test
