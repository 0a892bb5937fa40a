/*
 * Moves text arguments between the caller's buffers and the driver's UTF-16 strings, and checks
 * type codes against tables of ranges. A thread-local flag, switched by TAnsiTextScope, decides
 * whether GetWideStringArg and PutWideStringArg treat a buffer as UTF-8 or UTF-16. The ANSI output
 * path measures the whole text first and then writes what fits, with Utf8Size giving the size in
 * both passes so that they agree.
 */
#include "odbc/api/ODBCArgs.h"

#include <cstring>

#include "runtime/SysUtils.h"

namespace qn {

namespace {

// Static TLS, as the driver's other thread-locals (see ODBC_Macros.cpp).
[[gnu::tls_model("initial-exec")]] thread_local bool AnsiForm = false;

// Utf8Size: the UTF-8 length of the code point starting at Text[I]; Units receives how many
// UTF-16 units it takes (a lone surrogate is one unit written as U+FFFD).
size_t Utf8Size(StringView Text, size_t I, size_t &Units) noexcept {
  const char32_t C = Text[I];
  Units = 1;
  if (C < 0x80) {
    return 1;
  }
  if (C < 0x800) {
    return 2;
  }
  // The bound on I + 1 comes before the read of the next unit, so a high surrogate at the end of
  // Text counts as a lone one and takes 3 bytes.
  if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
    Units = 2;
    return 4;
  }
  return 3;
}

// PutUtf8: writes the code point at Text[I] (Size bytes, from Utf8Size) to Out.
void PutUtf8(StringView Text, size_t I, size_t Size, unsigned char *Out) noexcept {
  char32_t C = Text[I];
  if (Size == 4) {
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
    // below as F0 9F 98 80.
    C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
  } else if (Size == 3 && C >= 0xD800 && C <= 0xDFFF) {
    C = 0xFFFD;
  }
  switch (Size) {
    case 1:
      Out[0] = static_cast<unsigned char>(C);
      break;
    case 2:
      Out[0] = static_cast<unsigned char>(0xC0 | (C >> 6));
      Out[1] = static_cast<unsigned char>(0x80 | (C & 0x3F));
      break;
    case 3:
      Out[0] = static_cast<unsigned char>(0xE0 | (C >> 12));
      Out[1] = static_cast<unsigned char>(0x80 | ((C >> 6) & 0x3F));
      Out[2] = static_cast<unsigned char>(0x80 | (C & 0x3F));
      break;
    default:
      Out[0] = static_cast<unsigned char>(0xF0 | (C >> 18));
      Out[1] = static_cast<unsigned char>(0x80 | ((C >> 12) & 0x3F));
      Out[2] = static_cast<unsigned char>(0x80 | ((C >> 6) & 0x3F));
      Out[3] = static_cast<unsigned char>(0x80 | (C & 0x3F));
      break;
  }
}

// PutAnsiStringArg: PutWideStringArg's ANSI form. Counts and writes without allocating.
TSQLState PutAnsiStringArg(StringView Text, SQLPOINTER Buffer, Int64 BufferLength, Int64 &Length) noexcept {
  // The full length is reported before any check of the buffer, so a caller learns the size it
  // needs even when the call fails or cuts the text.
  Int64 Total = 0;
  for (size_t I = 0, Units = 0; I < Text.size(); I += Units) {
    Total += static_cast<Int64>(Utf8Size(Text, I, Units));
  }
  Length = Total;
  if (Buffer == nullptr) {
    return TSQLState::ssSuccess;
  }
  if (BufferLength < 0) {
    return TSQLState::ssHY090;
  }
  if (BufferLength == 0) {
    return TSQLState::ss01004;
  }
  auto *Out = static_cast<unsigned char *>(Buffer);
  // One byte is kept for the terminator. For a text of a and é, 3 bytes in all, a buffer of 3
  // leaves room for 2: a is written, é would reach 3 and is left out, and the result is 01004 with
  // Length 3.
  const Int64 Room = BufferLength - 1;
  Int64 Written = 0;
  for (size_t I = 0, Units = 0; I < Text.size(); I += Units) {
    const size_t Size = Utf8Size(Text, I, Units);
    // Stops at the first character that does not fit; a shorter one later is not tried, so the
    // output is always a prefix of Text.
    if (Written + static_cast<Int64>(Size) > Room) {
      break;
    }
    PutUtf8(Text, I, Size, Out + Written);
    Written += static_cast<Int64>(Size);
  }
  Out[Written] = 0;
  return Written == Total ? TSQLState::ssSuccess : TSQLState::ss01004;
}

}  // namespace

// The previous state is saved before the flag is set, so closing an inner scope leaves an outer
// one in force. Scopes must close on the thread that opened them, in reverse order.
TAnsiTextScope::TAnsiTextScope() noexcept : FOuter(AnsiForm) { AnsiForm = true; }

TAnsiTextScope::~TAnsiTextScope() { AnsiForm = FOuter; }

bool AnsiTextArgs() noexcept { return AnsiForm; }

TSQLState GetWideStringArg(const SQLWCHAR *Source, Int64 Length, String &Text, bool LengthInBytes) {
  Text.clear();
  if (Source == nullptr) {
    return TSQLState::ssHY009;
  }
  if (Length < 0 && Length != SQL_NTS) {
    return TSQLState::ssHY090;
  }
  if (AnsiForm) {
    // In this form the pointer really addresses bytes, so LengthInBytes plays no part.
    const char *Bytes = reinterpret_cast<const char *>(Source);
    const size_t Size = Length == SQL_NTS ? std::strlen(Bytes) : static_cast<size_t>(Length);
    Text = Utf8ToString(AnsiStringView(Bytes, Size));
    return TSQLState::ssSuccess;
  }
  size_t Count = 0;
  if (Length == SQL_NTS) {
    while (Source[Count] != 0) {
      ++Count;
    }
  } else {
    // Length 7 in bytes gives 3 units.
    Count = static_cast<size_t>(LengthInBytes ? Length / 2 : Length);
  }
  Text.resize(Count);
  for (size_t I = 0; I < Count; ++I) {
    Text[I] = static_cast<char16_t>(Source[I]);
  }
  return TSQLState::ssSuccess;
}

TSQLState PutWideStringArg(StringView Text, SQLPOINTER Buffer, Int64 BufferLength, Int64 &Length,
                           bool LengthInBytes) noexcept {
  if (AnsiForm) {
    return PutAnsiStringArg(Text, Buffer, BufferLength, Length);
  }
  const auto Units = static_cast<Int64>(Text.size());
  Length = LengthInBytes ? Units * 2 : Units;
  if (Buffer == nullptr) {
    return TSQLState::ssSuccess;
  }
  if (BufferLength < 0) {
    return TSQLState::ssHY090;
  }
  if (BufferLength == 0) {
    return TSQLState::ss01004;
  }
  // Capacity is in bytes whichever unit the caller used: 7 bytes round down to 6, and 3 units also
  // give 6.
  const Int64 Capacity = LengthInBytes ? (BufferLength & ~Int64(1)) : BufferLength * 2;
  // A buffer of one byte cannot hold even the terminator, so nothing is written.
  if (Capacity < 2) {
    return TSQLState::ss01004;
  }
  auto *Out = static_cast<unsigned char *>(Buffer);
  const char16_t Zero = 0;
  // Leaves 2 bytes for the terminator. With abcd and a buffer of 3 units, Room is 4 and Size is 8,
  // so ab and a zero are written and Length still reports 4 units.
  const Int64 Room = Capacity - 2;
  const Int64 Size = Units * 2;
  const bool Fits = Room >= Size;
  const auto Written = static_cast<size_t>(Fits ? Size : Room);
  if (Written > 0) {
    std::memcpy(Out, Text.data(), Written);
  }
  // Copied as bytes because Buffer need not be aligned for 16-bit units.
  std::memcpy(Out + Written, &Zero, sizeof(Zero));
  return Fits ? TSQLState::ssSuccess : TSQLState::ss01004;
}

namespace {

// Both ends are inclusive, so a single code is written as a range with equal ends.
struct TRange {
  Integer Low;
  Integer High;
};

template <size_t N>
constexpr bool InRanges(const TRange (&Ranges)[N], Integer Code) noexcept {
  // Ranges are tried one by one, so their order in a table does not matter.
  for (const TRange &R : Ranges) {
    if (Code >= R.Low && Code <= R.High) {
      return true;
    }
  }
  return false;
}

constexpr TRange CTypes[] = {{1, 2},   {4, 5},   {7, 11},    {91, 93},   {99, 99},  {101, 113},
                             {-2, -2}, {-8, -5}, {-11, -11}, {-18, -15}, {-28, -25}};
constexpr TRange SQLTypes[] = {{1, 12}, {91, 93}, {101, 113}, {-11, -1}, {-150, -150}, {-152, -152}, {-1000, -1000}};
// Codes between the ranges are refused: SQL_BIGINT, -5, falls between -8 and -4.
constexpr TRange CharOrBinarySQLTypes[] = {{1, 1}, {12, 12}, {-4, -1}, {-10, -8}};
constexpr TRange NumericDataTypes[] = {{7, 10}, {15, 20}, {153, 154}};

}  // namespace

// Widening to Integer keeps the sign, so negative codes match the negative ranges.
bool IsValidCType(SQLSMALLINT Code) noexcept { return InRanges(CTypes, Code); }
bool IsValidSQLType(SQLSMALLINT Code) noexcept { return InRanges(SQLTypes, Code); }
bool IsCharOrBinarySQLType(SQLSMALLINT Code) noexcept { return InRanges(CharOrBinarySQLTypes, Code); }
bool IsNumericDataType(Word DataType) noexcept { return InRanges(NumericDataTypes, DataType); }

}  // namespace qn
