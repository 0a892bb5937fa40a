// The hexadecimal helpers of the key tests, kept apart from the tool folder so that the tests
// of other areas can take the folder without them.
#include <string>

#include "keys/support/OpensslTool.h"

namespace qn::test {

TBytes Hex(std::string_view Text) {
  TBytes Out;
  int Hi = -1;
  for (char C : Text) {
    int V;
    if (C >= '0' && C <= '9') V = C - '0';
    else if (C >= 'a' && C <= 'f') V = C - 'a' + 10;
    else if (C >= 'A' && C <= 'F') V = C - 'A' + 10;
    else continue;
    if (Hi < 0) {
      Hi = V;
    } else {
      Out.push_back(static_cast<uint8_t>(Hi * 16 + V));
      Hi = -1;
    }
  }
  return Out;
}

std::string ToHex(const TBytes &Data) {
  static const char D[] = "0123456789abcdef";
  std::string S;
  for (uint8_t B : Data) {
    S += D[B >> 4];
    S += D[B & 15];
  }
  return S;
}

}  // namespace qn::test
