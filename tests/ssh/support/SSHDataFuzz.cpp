/*
 * Checks the SSH data reader against the writer on arbitrary bytes. CheckSSHData turns the first
 * byte into a repeating script of reads, and Run performs one of them, writes the value back and
 * compares. Run answers with an empty string to go on, "end" when a read failed in the permitted
 * way, or the text of a broken rule. ReadAll and readers limited to a count are checked
 * afterwards.
 */
#include "ssh/support/SSHDataFuzz.h"

#include <span>

#include "nvbase/NvConsts.h"
#include "ssh/SSHData.h"

namespace qn::test {

namespace {

// The order matters: CheckSSHData casts 0 to 3 in the first four steps of each eight and 4 to 7 in
// the other four.
enum class TOp { Uint32, String, MpInt, BitInt, Byte, Int64, Int16, Bool };

std::string Run(TSSH2DataReader &R, TOp Op) {
  const size_t Before = R.Offset();
  const std::span<const uint8_t> Image = R.Image();
  TSSH2DataStream Back(16);
  bool Canonical = true;
  try {
    switch (Op) {
      case TOp::Uint32:
        Back.WriteUInt32(R.ReadUInt32());
        break;
      case TOp::String:
        Back.WriteAsString(R.ReadString());
        break;
      case TOp::MpInt: {
        TBigInteger V = R.ReadAsBigInteger();
        Back.WriteBI(V);
        TSSHDataReader Again(Back.Written());
        if (!(Again.ReadAsBigInteger() == V) || Again.Rest() != 0) {
          return "mpint does not read back equal";
        }
        // The bytes may differ although the value is equal: an mpint 00 01 of length 2 is the
        // value 1, which is written as one byte.
        Canonical = false;
        break;
      }
      case TOp::BitInt: {
        TBigInteger V = R.ReadBigIntWithBits();
        Back.WriteBigIntWithBits(V);
        TSSH2DataReader Again(Back.Written());
        if (!(Again.ReadBigIntWithBits() == V) || Again.Rest() != 0) {
          return "bit-count integer does not read back equal";
        }
        Canonical = false;
        break;
      }
      case TOp::Byte:
        Back.WriteByte(R.PeekByte());
        if (R.ReadByte() != Back.Written()[0]) {
          return "PeekByte and ReadByte differ";
        }
        break;
      case TOp::Int64:
        Back.WriteInt64(R.ReadInt64());
        break;
      case TOp::Int16:
        Back.WriteInt16(R.ReadInt16());
        break;
      case TOp::Bool: {
        const bool V = R.ReadBool();
        // Any non-zero byte is true, so 2 would not come back as 2 and the byte comparison is
        // skipped. Image[Before] exists here because ReadBool has succeeded.
        if (V != (Image[Before] != 0)) {
          return "boolean misread";
        }
        Canonical = false;
        break;
      }
    }
  } catch (const ENvError &E) {
    if (E.ErrorCode() != TNvErrorCode::seUnexpectedEOP) {
      return "unexpected error code";
    }
    if (R.Offset() != Before) {
      return "a failed read moved the offset";
    }
    return "end";
  } catch (const std::exception &E) {
    return std::string("foreign exception: ") + E.what();
  }
  // Must come before subspan, whose behaviour is undefined for a range outside the image.
  if (R.Offset() < Before || R.Offset() > Image.size()) {
    return "offset out of range";
  }
  const std::span<const uint8_t> Used = Image.subspan(Before, R.Offset() - Before);
  if (Canonical && !std::equal(Used.begin(), Used.end(), Back.Written().begin(), Back.Written().end())) {
    return "value does not write back as the bytes it was read from";
  }
  return "";
}

}  // namespace

std::string CheckSSHData(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return "";
  }
  const uint8_t Script = Data[0];
  const std::span<const uint8_t> Body(Data + 1, Size - 1);
  TSSH2DataReader R(Body);
  for (size_t Step = 0;; ++Step) {
    // Script 0xE4 holds the pairs 0, 1, 2, 3 from the low end: steps 0 to 3 read Uint32, String,
    // MpInt, BitInt, and steps 4 to 7 Byte, Int64, Int16, Bool.
    const auto Op = static_cast<TOp>(((Script >> (2 * (Step % 4))) & 3) + (Step % 8 >= 4 ? 4 : 0));
    const std::string Result = Run(R, Op);
    if (Result == "end") {
      break;
    }
    if (!Result.empty()) {
      return Result;
    }
    // When the first read uses up the body, one more still runs, so reading at the very end is
    // tried too.
    if (R.Rest() == 0 && Step > 0) {
      break;
    }
  }
  // ReadAll takes the rest; a second one returns nothing.
  const size_t Rest = R.Rest();
  if (R.ReadAll().size() != Rest || R.Rest() != 0 || !R.ReadAll().empty()) {
    return "ReadAll";
  }
  // Count-limited readers never look past their count.
  for (size_t Count : {size_t{0}, Body.size() / 2}) {
    TSSHDataReader Part(Body, Count);
    try {
      // Only an exception ends the loop; each string takes at least its 4-byte length, so the
      // count runs out.
      while (true) {
        (void)Part.ReadString();
      }
    } catch (const ENvError &) {
    }
    if (Part.Offset() > Count) {
      return "read past the count";
    }
  }
  return "";
}

}  // namespace qn::test
