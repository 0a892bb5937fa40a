#include "core/StoreAssert.h"

#include <string>

#include "runtime/SysUtils.h"

namespace qn {

void StoreAssertFailure(const char *Text, const char *File, int Line) {
  std::string_view Name(File);
  if (auto Slash = Name.find_last_of('/'); Slash != std::string_view::npos) {
    Name.remove_prefix(Slash + 1);
  }
  std::string Msg(Text);
  Msg += " (";
  Msg += Name;
  Msg += ", line ";
  Msg += std::to_string(Line);
  Msg += ')';
  throw EAssertionFailed(Msg);
}

}  // namespace qn
