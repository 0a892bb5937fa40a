/*
 * Converts UTF-16 text between ODBC buffers and String, and tests type codes against tables of
 * ranges. The text functions report failure as a TSQLState for the caller to handle; no
 * diagnostics are recorded here.
 */
#include "odbc/ODBCArgs.h"

#include <cstring>

namespace qn {

TSQLState GetWideStringArg(const SQLWCHAR *Source, Int64 Length, String &Text, bool LengthInBytes) {
  Text.clear();
  if (Source == nullptr) {
    return TSQLState::ssHY009;
  }
  // SQL_NTS is itself negative, so it is let through here and the text is then measured up to its
  // zero.
  if (Length < 0 && Length != SQL_NTS) {
    return TSQLState::ssHY090;
  }
  size_t Count = 0;
  if (Length == SQL_NTS) {
    while (Source[Count] != 0) {
      ++Count;
    }
  } else {
    // An odd byte count drops its last byte: 7 bytes give 3 characters.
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
  const auto Units = static_cast<Int64>(Text.size());
  // Set before the checks, so the caller learns the full length even without a buffer or after a
  // cut.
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
  // Capacity is in bytes in both modes. With LengthInBytes and BufferLength 7 it is 6 and Room is
  // 4, so "abc" is written as "ab" plus the zero, with 01004 and Length 6.
  const Int64 Capacity = LengthInBytes ? (BufferLength & ~Int64(1)) : BufferLength * 2;
  if (Capacity < 2) {
    return TSQLState::ss01004;
  }
  auto *Out = static_cast<unsigned char *>(Buffer);
  const char16_t Zero = 0;
  const Int64 Room = Capacity - 2;
  const Int64 Size = Units * 2;
  const bool Fits = Room >= Size;
  const auto Written = static_cast<size_t>(Fits ? Size : Room);
  if (Written > 0) {
    std::memcpy(Out, Text.data(), Written);
  }
  std::memcpy(Out + Written, &Zero, sizeof(Zero));
  return Fits ? TSQLState::ssSuccess : TSQLState::ss01004;
}

namespace {

// Both ends belong to the range.
struct TRange {
  Integer Low;
  Integer High;
};

template <size_t N>
constexpr bool InRanges(const TRange (&Ranges)[N], Integer Code) noexcept {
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
constexpr TRange CharOrBinarySQLTypes[] = {{1, 1}, {12, 12}, {-4, -1}, {-10, -8}};
constexpr TRange NumericDataTypes[] = {{7, 10}, {15, 20}, {153, 154}};

}  // namespace

bool IsValidCType(SQLSMALLINT Code) noexcept { return InRanges(CTypes, Code); }
bool IsValidSQLType(SQLSMALLINT Code) noexcept { return InRanges(SQLTypes, Code); }
bool IsCharOrBinarySQLType(SQLSMALLINT Code) noexcept { return InRanges(CharOrBinarySQLTypes, Code); }
bool IsNumericDataType(Word DataType) noexcept { return InRanges(NumericDataTypes, DataType); }

}  // namespace qn
