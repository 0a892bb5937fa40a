/*
 * Turns arbitrary bytes into one conversion target, an Ignore switch and a text, and reports the
 * first rule a converter breaks. CheckTextSource passes the text on twice, as 8-bit and as UTF-16
 * units. For each form CheckOne calls Run two times with different destination fills and compares
 * the outcomes, so a result that leans on old memory shows up as a difference.
 */
#include "convert/support/TextSourceFuzz.h"

#include <cstring>
#include <exception>
#include <vector>

#include "convert/DataConverters.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SqlTimSt.h"

namespace qn::test {

namespace {

struct TTarget {
  const char *Name;
  TConvertProcedure FromAnsi;
  TConvertProcedure FromWide;
  size_t Size;  // the destination's size; the GUID target writes text and its zero
};

// The first input byte indexes this table, so adding or moving a row changes which target a stored
// input reaches.
const TTarget Targets[] = {
    {"Int8", TDataConverters::AStrToInt8, TDataConverters::WStrToInt8, 1},
    {"UInt8", TDataConverters::AStrToUInt8, TDataConverters::WStrToUInt8, 1},
    {"Int16", TDataConverters::AStrToInt16, TDataConverters::WStrToInt16, 2},
    {"UInt16", TDataConverters::AStrToUInt16, TDataConverters::WStrToUInt16, 2},
    {"Int32", TDataConverters::AStrToInt32, TDataConverters::WStrToInt32, 4},
    {"UInt32", TDataConverters::AStrToUInt32, TDataConverters::WStrToUInt32, 4},
    {"Int64", TDataConverters::AStrToInt64, TDataConverters::WStrToInt64, 8},
    {"UInt64", TDataConverters::AStrToUInt64, TDataConverters::WStrToUInt64, 8},
    {"Single", TDataConverters::AStrToSingle, TDataConverters::WStrToSingle, 4},
    {"Float", TDataConverters::AStrToFloat, TDataConverters::WStrToFloat, 8},
    {"Extended", TDataConverters::AStrToExtended, TDataConverters::WStrToExtended, 8},
    {"BCD", TDataConverters::AStrToBCD, TDataConverters::WStrToBCD, 8},
    {"FMTBCD", TDataConverters::AStrToFMTBCD, TDataConverters::WStrToFMTBCD, sizeof(TBcd)},
    {"Bool", TDataConverters::AStrToBool, TDataConverters::WStrToBool, 2},
    {"Date", TDataConverters::AStrToDate, TDataConverters::WStrToDate, 4},
    {"Time", TDataConverters::AStrToTime, TDataConverters::WStrToTime, 4},
    {"DateTime", TDataConverters::AStrToDateTime, TDataConverters::WStrToDateTime, 8},
    {"SQLTimeStamp", TDataConverters::AStrToSQLTimeStamp, TDataConverters::WStrToSQLTimeStamp, sizeof(TSQLTimeStamp)},
    {"SQLTimeStampOffset", TDataConverters::AStrToSQLTimeStampOffset, TDataConverters::WStrToSQLTimeStampOffset,
     sizeof(TSQLTimeStampOffset)},
    {"Guid", TDataConverters::AStrToGuid, TDataConverters::WStrToGuid, 39},
};

// Run: one conversion of the Len units at Source into a heap block of exactly the target's
// size (so a write past it is caught), first filled with Fill.
struct TRun {
  TConvertStatus Status;
  std::vector<Byte> Dest;
};

TRun Run(TConvertProcedure Converter, const void *Source, Integer Len, const TTarget &T, bool Ignore, Byte Fill) {
  TRun R{TConvertStatus::csSuccess, std::vector<Byte>(T.Size, Fill)};
  TConvertInfo Info;
  Info.Source = const_cast<void *>(Source);
  // Counted in units of the source text, without the zero behind it.
  Info.SourceLen = Len;
  Info.Dest = R.Dest.data();
  // No target gets its size through the record; a converter has to keep to the fixed size of its
  // own kind.
  Info.DestLen = 0;
  Info.IgnoreConvertErrors = Ignore;
  Info.FormatSettingsPtr = &DefaultFormatSettings();
  R.Status = Converter(Info);
  return R;
}

std::string CheckOne(const char *Form, TConvertProcedure Converter, const void *Source, Integer Len, const TTarget &T,
                     bool Ignore) {
  const std::string Where = std::string(Form) + " to " + T.Name + (Ignore ? " (ignore)" : "");
  try {
    // The fills 0x00 and 0xFF differ in every bit, so a destination byte left unwritten cannot
    // match between the two runs.
    const TRun A = Run(Converter, Source, Len, T, Ignore, 0x00);
    const TRun B = Run(Converter, Source, Len, T, Ignore, 0xFF);
    if (A.Status != B.Status) {
      return Where + ": the status depends on the destination's old bytes";
    }
    // Bytes are compared only after success, so a failed conversion may leave the destination half
    // written. The whole block counts, including any padding inside a record type.
    if (A.Status == TConvertStatus::csSuccess && A.Dest != B.Dest) {
      return Where + ": a successful conversion left old destination bytes";
    }
  } catch (const EAssertionFailed &E) {
    // This handler stands before the one for Exception, which would otherwise swallow the
    // assertion silently.
    return Where + ": assertion failed: " + StringToUtf8(E.Message());
  } catch (const Exception &) {
    // The run time's conversion errors are the documented way out of a few parsers.
  } catch (const std::exception &E) {
    return Where + ": unexpected exception: " + E.what();
  }
  return {};
}

}  // namespace

std::string CheckTextSource(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return {};
  }
  // Bit 0 is the Ignore switch and the upper seven bits pick the row. With 20 rows, 0x07 gives row
  // 3 (UInt16) with Ignore on, and 0x29 gives 20 % 20 = row 0 (Int8), also with Ignore on.
  const TTarget &T = Targets[(Data[0] >> 1) % (sizeof(Targets) / sizeof(Targets[0]))];
  const bool Ignore = (Data[0] & 1) != 0;
  // Text beyond 512 bytes is cut off, which bounds the work for one input.
  const size_t TextSize = std::min<size_t>(Size - 1, 512);
  // 8-bit text with a zero behind it, as a record holds it.
  std::vector<char> Ansi(Data + 1, Data + 1 + TextSize);
  Ansi.push_back('\0');
  std::string Broken = CheckOne("8-bit", T.FromAnsi, Ansi.data(), static_cast<Integer>(TextSize), T, Ignore);
  if (!Broken.empty()) {
    return Broken;
  }
  // The same bytes as UTF-16 units, at an odd address as records place them.
  const size_t Units = TextSize / 2;
  // One leading byte makes the address odd, and two zero bytes end the text. Five text bytes give
  // 2 units and a 7-byte block; the odd fifth byte is dropped.
  std::vector<Byte> Wide(1 + 2 * Units + 2, 0);
  std::memcpy(Wide.data() + 1, Data + 1, 2 * Units);
  return CheckOne("UTF-16", T.FromWide, Wide.data() + 1, static_cast<Integer>(Units), T, Ignore);
}

}  // namespace qn::test
