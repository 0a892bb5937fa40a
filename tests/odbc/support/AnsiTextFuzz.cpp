/*
 * Reads the bytes into a String, asks the writer for the length, writes the whole text and reads
 * it back, then repeats the write with each room from 0 to Full. The whole write is the reference
 * for the cut ones, so it is checked first. The 0xEE fill shows which bytes were left unwritten.
 */
#include "odbc/support/AnsiTextFuzz.h"

#include <vector>

#include "odbc/api/ODBCArgs.h"

namespace qn::test {

namespace {

bool IsContinuation(unsigned char Byte) { return (Byte & 0xC0) == 0x80; }

}  // namespace

std::string CheckAnsiText(const uint8_t *Data, size_t Size) {
  TAnsiTextScope Ansi;
  std::vector<uint8_t> Input(Data, Data + Size);
  // The terminator lies beyond Size, which is passed as the length; it also gives empty input a
  // byte to point at.
  Input.push_back(0);
  String Text;
  if (GetWideStringArg(reinterpret_cast<const SQLWCHAR *>(Input.data()), static_cast<Int64>(Size), Text, false) !=
      TSQLState::ssSuccess) {
    return "the read failed";
  }
  Int64 Length = -1;
  if (PutWideStringArg(Text, nullptr, 0, Length, false) != TSQLState::ssSuccess || Length < 0) {
    return "the length query failed";
  }
  const auto Full = static_cast<size_t>(Length);
  std::vector<unsigned char> Whole(Full + 1, 0xEE);
  if (PutWideStringArg(Text, Whole.data(), Length + 1, Length, true) != TSQLState::ssSuccess ||
      Length != static_cast<Int64>(Full) || Whole[Full] != 0) {
    return "the full write failed";
  }
  String Again;
  GetWideStringArg(reinterpret_cast<const SQLWCHAR *>(Whole.data()), Length, Again, true);
  if (Again != Text) {
    return "the written text reads back differently";
  }
  for (size_t Room = 0; Room <= Full; ++Room) {
    std::vector<unsigned char> Buffer(Full + 2, 0xEE);
    Int64 CutLength = -1;
    const TSQLState State = PutWideStringArg(Text, Buffer.data(), static_cast<Int64>(Room), CutLength, false);
    // Room equal to Full is still a cut, because the terminator needs one more byte.
    if (State != TSQLState::ss01004 || CutLength != static_cast<Int64>(Full)) {
      return "a cut write without 01004 or the full length, room " + std::to_string(Room);
    }
    if (Room == 0) {
      if (Buffer[0] != 0xEE) {
        return "a write into no room";
      }
      continue;
    }
    // The longest prefix ending between characters that leaves room for the terminator.
    size_t Kept = Room - 1;
    // For C3 A9 with Room 2, Kept starts at 1, byte 1 is a continuation, and Kept falls to 0: only
    // the terminator is expected.
    while (Kept > 0 && IsContinuation(Whole[Kept])) {
      --Kept;
    }
    for (size_t I = 0; I < Kept; ++I) {
      if (Buffer[I] != Whole[I]) {
        return "the cut text is not a prefix, room " + std::to_string(Room);
      }
    }
    if (Buffer[Kept] != 0 || Buffer[Kept + 1] != 0xEE) {
      return "the cut text is not terminated where it ends, room " + std::to_string(Room);
    }
  }
  return "";
}

}  // namespace qn::test
