/*
 * Runs the same bytes through the hexadecimal reader and the date-time escape reader twice, as
 * narrow text and widened to 16-bit units, and compares both runs. The hexadecimal result is also
 * checked against a separate digit reading done here, so the reader is not measured by itself. For
 * the escape reader there is no such model; the type, the position and the content of the body it
 * reports are checked instead.
 */
#include "odbc/support/ParamTextFuzz.h"

#include <sql.h>
#include <sqlext.h>
#include <string_view>

#include "odbc/ctype/ODBCParamText.h"

namespace qn::test {

namespace {

int Nibble(char C) {
  if (C >= '0' && C <= '9') {
    return C - '0';
  }
  if (C >= 'a' && C <= 'f') {
    return C - 'a' + 10;
  }
  if (C >= 'A' && C <= 'F') {
    return C - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::string CheckParamText(const uint8_t *Data, size_t Size) {
  const std::string_view Narrow(reinterpret_cast<const char *>(Data), Size);
  std::u16string Wide(Size, u'\0');
  for (size_t I = 0; I < Size; ++I) {
    Wide[I] = static_cast<char16_t>(Data[I]);
  }
  bool AllHex = Size % 2 == 0;
  for (char C : Narrow) {
    AllHex = AllHex && Nibble(C) >= 0;
  }
  // The byte already there shows whether a failed reading leaves the output alone, and it shifts
  // the results by one: "4a" must give two bytes, the second 0x4A. Empty text counts as all
  // digits, so it must succeed and add nothing.
  TBytes Out = {0xAA};
  const bool Ok = HexTextToBytes(Narrow, Out);
  if (Ok != AllHex) {
    return "the hexadecimal reading succeeds for other text than digit pairs";
  }
  if (!Ok && Out != TBytes{0xAA}) {
    return "a failed hexadecimal reading changed the output";
  }
  if (Ok) {
    if (Out.size() != 1 + Size / 2) {
      return "the hexadecimal reading gives another count of bytes";
    }
    for (size_t I = 0; I < Size / 2; ++I) {
      if (Out[I + 1] != static_cast<Byte>(Nibble(Narrow[2 * I]) * 16 + Nibble(Narrow[2 * I + 1]))) {
        return "the hexadecimal reading gives other bytes";
      }
    }
  }
  TBytes WideOut = {0xAA};
  if (HexTextToBytes(Wide, WideOut) != Ok || WideOut != Out) {
    return "the widths disagree on hexadecimal text";
  }
  for (SmallInt Type : {SmallInt{SQL_TYPE_DATE}, SmallInt{SQL_TYPE_TIME}, SmallInt{SQL_TYPE_TIMESTAMP},
                        SmallInt{SQL_DATE}, SmallInt{SQL_VARCHAR}, SmallInt{SQL_INTEGER}}) {
    // The two runs start from different values, so a body reported without setting the positions
    // shows up as a disagreement.
    size_t Start = Size + 1;
    size_t Count = Size + 1;
    const bool Found = DateTimeEscapeBody(Narrow, Type, Start, Count);
    size_t WideStart = 0;
    size_t WideCount = 0;
    if (DateTimeEscapeBody(Wide, Type, WideStart, WideCount) != Found ||
        (Found && (WideStart != Start || WideCount != Count))) {
      return "the widths disagree on an escape";
    }
    if (!Found) {
      continue;
    }
    if (Type == SQL_VARCHAR || Type == SQL_INTEGER) {
      return "an escape body found for a type that is no date or time";
    }
    if (Start == 0 || Start + Count >= Size || Narrow[Start - 1] != '\'' || Narrow[Start + Count] != '\'') {
      return "the escape body is not between two quotes inside the text";
    }
    if (Narrow.substr(Start, Count).find('\'') != std::string_view::npos) {
      return "the escape body holds a quote";
    }
  }
  return "";
}

}  // namespace qn::test
