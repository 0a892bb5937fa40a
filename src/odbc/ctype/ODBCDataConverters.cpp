// The converter table of the ODBC structure kinds and the steps their converters share:
// writing text by the text output rule, and moving a fixed-size structure to and from
// the byte kinds.
#include "odbc/ctype/ODBCDataConverters.h"

#include <cstring>

#include "convert/ConverterRules.h"
#include "rowstore/StringHeap.h"

namespace qn {

// ---- Shared steps --------------------------------------------------------------------

TConvertStatus TSQLODBCDataConverters::WriteText(TConvertInfo &ConvertInfo, Word DestKind, AnsiStringView Text,
                                                 TConvertStatus TruncStatus) {
  TConvertStatus Status;
  const Integer Len = static_cast<Integer>(Text.size());
  // Both calls pass 0 before the last flag, which is true when the target is the Ext kind of its
  // width. The branch is chosen by width alone, so any kind other than dtAStr and dtExtAStr is
  // written as UTF-16.
  if (DestKind == dtAStr || DestKind == dtExtAStr) {
    Status = CopyAnsiText(ConvertInfo, Text.data(), Len, 0, DestKind == dtExtAStr);
  } else {
    // The texts built here are ASCII; widening is a plain copy.
    WideChar Inline[128];
    String Long;
    WideChar *Wide = Inline;
    // Texts of up to 128 characters stay in the stack buffer; only from 129 on is the string sized
    // and used. It is declared outside this block because Wide still points into it when
    // CopyWideText runs.
    if (Text.size() > std::size(Inline)) {
      Long.resize(Text.size());
      Wide = Long.data();
    }
    // The cast to unsigned char stops sign extension where char is signed: a byte 0xE9 becomes
    // 0x00E9 instead of 0xFFE9.
    for (size_t I = 0; I < Text.size(); ++I) {
      Wide[I] = static_cast<unsigned char>(Text[I]);
    }
    Status = CopyWideText(ConvertInfo, Wide, Len, 0, DestKind == dtExtWStr);
  }
  // Only a cut text has its status replaced, so each caller decides what losing characters means
  // for its source kind. Every other status passes through as the copy reported it.
  return Status == TConvertStatus::csStringTruncated ? TruncStatus : Status;
}

// The same rule for text that is already UTF-16. Narrow targets receive UTF-8, so the length
// handed on is counted after the conversion: a single U+00E9 is one unit in Text but two bytes in
// Narrow. Wide targets take Text directly, with its length in UTF-16 units.
TConvertStatus TSQLODBCDataConverters::WriteText(TConvertInfo &ConvertInfo, Word DestKind, StringView Text,
                                                 TConvertStatus TruncStatus) {
  TConvertStatus Status;
  if (DestKind == dtAStr || DestKind == dtExtAStr) {
    const AnsiString Narrow = StringToUtf8(Text);
    Status = CopyAnsiText(ConvertInfo, Narrow.data(), static_cast<Integer>(Narrow.size()), 0, DestKind == dtExtAStr);
  } else {
    Status = CopyWideText(ConvertInfo, Text.data(), static_cast<Integer>(Text.size()), 0, DestKind == dtExtWStr);
  }
  return Status == TConvertStatus::csStringTruncated ? TruncStatus : Status;
}

// Finds where the bytes of a source value start and how many there are, without copying them. Data
// points into the source, so it is valid only as long as the source is. The pointer of an Ext kind
// is followed first and the length prefix read second, because for dtExtVarBytes the prefix lies
// in the block pointed to, not in the record.
void TSQLODBCDataConverters::SourceBytes(const TConvertInfo &ConvertInfo, Word SourceKind, const Byte *&Data,
                                         Integer &Len) {
  const Byte *Base = static_cast<const Byte *>(ConvertInfo.Source);
  if (SourceKind == dtExtBytes || SourceKind == dtExtVarBytes) {
    Base = static_cast<const Byte *>(LoadSlotPointer(ConvertInfo.Source));
  }
  // A null pointer yields length 0, which ReadFixed then turns into csInvalidBinaryValue for a
  // structure of any real size.
  if (Base == nullptr) {
    Data = nullptr;
    Len = 0;
    return;
  }
  // The Var kinds carry their own length in a leading Word, so SourceLen is ignored for them. With
  // a prefix of 16, Len is 16 and Data starts just behind the prefix.
  if (SourceKind == dtVarBytes || SourceKind == dtExtVarBytes) {
    Len = LoadValue<Word>(Base);
    Data = Base + sizeof(Word);
  } else {
    // A negative SourceLen, which SourceText takes as zero-terminated text, counts as empty here:
    // bytes have no terminator to search for.
    Len = ConvertInfo.SourceLen < 0 ? 0 : ConvertInfo.SourceLen;
    Data = Base;
  }
}

// Fills a fixed-size structure from a byte value, which must have exactly the size of the
// structure. For a Size of 16, a value of 16 bytes succeeds, while 15 or 17 bytes give
// csInvalidBinaryValue and normally leave Dest untouched.
TConvertStatus TSQLODBCDataConverters::ReadFixed(TConvertInfo &ConvertInfo, Word SourceKind, void *Dest, Integer Size) {
  const Byte *Data;
  Integer Len;
  SourceBytes(ConvertInfo, SourceKind, Data, Len);
  if (Len == Size) {
    std::memcpy(Dest, Data, static_cast<size_t>(Size));
    return TConvertStatus::csSuccess;
  }
  // Ignoring errors still returns the error status, but first copies the part that fits. With Size
  // 16 and Len 6, bytes 0 to 5 are written and 6 to 15 keep their earlier content; with Len 20 the
  // last 4 source bytes are dropped. Testing Len > 0 also keeps a null Data away from memcpy.
  if (ConvertInfo.IgnoreConvertErrors && Len > 0) {
    std::memcpy(Dest, Data, static_cast<size_t>(Len < Size ? Len : Size));
  }
  return TConvertStatus::csInvalidBinaryValue;
}

// Writes a fixed-size structure as raw bytes, the counterpart of ReadFixed. Value is read from its
// start; DestOffset and DestLen of the conversion say where and how much of the target is used.
TConvertStatus TSQLODBCDataConverters::WriteFixed(TConvertInfo &ConvertInfo, Word DestKind, const void *Value,
                                                  Integer Size) {
  // A reference, not a copy: the SourceLen set on the next line stays changed in the caller's
  // ConvertInfo after the return, so the original source length must be read before this call.
  TConvertInfo &C = ConvertInfo;
  C.SourceLen = Size;
  switch (DestKind) {
    case dtBytes:
      return BufferToBytes(Value, 0, C.SourceLen, C.Dest, C.DestOffset, C.DestLen, C.IgnoreConvertErrors);
    case dtVarBytes:
      return BufferToVarBytes(Value, 0, C.SourceLen, C.Dest, C.DestOffset, C.DestLen, C.IgnoreConvertErrors);
    case dtExtBytes:
      // The two Ext kinds are the only ones that dereference StringHeap, so it must be set for
      // them and may be null for the others.
      return BufferToExtBytes(*C.StringHeap, Value, 0, C.SourceLen, C.Dest, C.DestOffset, C.DestLen,
                              C.IgnoreConvertErrors);
    case dtExtVarBytes:
      return BufferToExtVarBytes(*C.StringHeap, Value, 0, C.SourceLen, C.Dest, C.DestOffset, C.DestLen,
                                 C.IgnoreConvertErrors);
    default:
      // Every kind not listed above is written as a blob, so a new byte kind with a layout of its
      // own needs a case before this one.
      return BufferToBlob(Value, 0, C.SourceLen, C.Dest, C.DestOffset, C.DestLen, C.IgnoreConvertErrors);
  }
}

// Gives text of any of the four text kinds as UTF-16. A UTF-16 source is copied into Scratch and
// the view refers to that copy, so the caller must keep Scratch alive and not reuse it while the
// view is in use. A null Ext pointer gives an empty view.
StringView TSQLODBCDataConverters::SourceText(const TConvertInfo &ConvertInfo, Word SourceKind, TWideScratch &Scratch) {
  const void *Base = ConvertInfo.Source;
  if (SourceKind == dtExtAStr || SourceKind == dtExtWStr) {
    Base = LoadSlotPointer(ConvertInfo.Source);
  }
  if (Base == nullptr) {
    return StringView();
  }
  Integer Len = ConvertInfo.SourceLen;
  if (SourceKind == dtAStr || SourceKind == dtExtAStr) {
    const char *Text = static_cast<const char *>(Base);
    // A negative length means the text ends at its zero character. A length of 0 is taken as
    // given, so the text is empty and nothing is scanned.
    const size_t N = Len < 0 ? std::strlen(Text) : static_cast<size_t>(Len);
    return Widen(AnsiStringView(Text, N), Scratch);
  }
  // UTF-16 text may lie unaligned in a packed record.
  const Byte *Bytes = static_cast<const Byte *>(Base);
  // Counts the units before the terminator, loading each through memcpy because of the possible
  // misalignment. For "ab" it reads at byte offsets 0, 2 and 4, finds the zero at 4 and stops with
  // Len 2.
  if (Len < 0) {
    Len = 0;
    for (;;) {
      WideChar Ch;
      std::memcpy(&Ch, Bytes + static_cast<size_t>(Len) * 2, 2);
      if (Ch == 0) {
        break;
      }
      ++Len;
    }
  }
  // Len counts UTF-16 units, hence the factor 2 for the bytes copied. The terminator is not part
  // of the copy.
  WideChar *Data = Scratch.Resize(static_cast<size_t>(Len));
  std::memcpy(Data, Bytes, static_cast<size_t>(Len) * 2);
  return Scratch.View();
}

// ---- The converter table -------------------------------------------------------------

namespace {

using C = TSQLODBCDataConverters;

// Registers converters in a manager it only refers to. It holds no entries itself: each call goes
// straight to the manager, which must outlive this object.
class TTable {
 public:
  explicit TTable(TConverterManager &Manager) : FManager(Manager) {}

  // Pair: (A, B) with Get / Put, and (B, A) with the two swapped.
  void Pair(Word A, Word B, TConvertProcedure AToB, TConvertProcedure BToA, bool Sized = false) {
    // Get always converts from the first kind of its entry to the second, so the mirrored entry
    // needs the functions swapped as well as the kinds. Sized applies to both entries; a pair that
    // needs it in one direction only has to use Single twice.
    Single(A, B, AToB, BToA, Sized);
    Single(B, A, BToA, AToB, Sized);
  }
  void Single(Word A, Word B, TConvertProcedure Get, TConvertProcedure Put, bool Sized = false) {
    // The same size function serves both directions of an entry; without Sized the manager is
    // given null for both.
    TCalcSizeFunc Calc = Sized ? &TSizeConverters::Size0 : nullptr;
    FManager.AddOnDemandConverter(A, B, Get, Put, Calc, Calc);
  }

 private:
  TConverterManager &FManager;
};

// One table row, seen from the ODBC structure, which is the first kind in the calls that use it.
// Swapping From and To would still compile, since both have the same type.
struct TKindPair {
  Word Kind;
  TConvertProcedure From;  // structure to Kind
  TConvertProcedure To;    // Kind to structure
  bool Sized;
};

// Registers every interval kind against the other kinds and against each other. The loops depend
// on the interval constants being consecutive, with dtODBCIntervalYear first,
// dtODBCIntervalMinuteToSecond last and the kinds that convert to numbers placed up to
// dtODBCIntervalSecond.
void AddIntervals(TTable &Table) {
  static const TKindPair Numbers[] = {
      {dtInt8, C::IntervalToInt8, C::Int8ToInterval, false},
      {dtUInt8, C::IntervalToUInt8, C::UInt8ToInterval, false},
      {dtInt16, C::IntervalToInt16, C::Int16ToInterval, false},
      {dtUInt16, C::IntervalToUInt16, C::UInt16ToInterval, false},
      {dtInt32, C::IntervalToInt32, C::Int32ToInterval, false},
      {dtUInt32, C::IntervalToUInt32, C::UInt32ToInterval, false},
      {dtInt64, C::IntervalToInt64, C::Int64ToInterval, false},
      {dtUInt64, C::IntervalToUInt64, C::UInt64ToInterval, false},
      {dtFloat, C::IntervalToFloat, C::FloatToInterval, false},
      {dtSingle, C::IntervalToSingle, C::SingleToInterval, false},
      {dtExtended, C::IntervalToExtended, C::ExtendedToInterval, false},
      {dtBCD, C::IntervalToBCD, C::BCDToInterval, true},
      {dtFMTBCD, C::IntervalToFMTBCD, C::FMTBCDToInterval, true},
      {dtBool, C::IntervalToBool, C::BoolToInterval, false},
      {dtODBCBit, C::IntervalToBit, C::BitToInterval, false},
      {dtODBCNumeric, C::IntervalToNumeric, C::NumericToInterval, false},
      {dtODBCDecimal, C::IntervalToNumeric, C::NumericToInterval, false},
  };
  static const TKindPair Others[] = {
      {dtTime, C::IntervalToTime, C::TimeToInterval, false},
      {dtDateTime, C::IntervalToDateTime, C::DateTimeToInterval, false},
      {dtAStr, C::IntervalToAStr, C::AStrToInterval, false},
      {dtWStr, C::IntervalToWStr, C::WStrToInterval, false},
      {dtExtAStr, C::IntervalToExtAStr, C::ExtAStrToInterval, false},
      {dtExtWStr, C::IntervalToExtWStr, C::ExtWStrToInterval, false},
      {dtBytes, C::IntervalToBytes, C::BytesToInterval, false},
      {dtVarBytes, C::IntervalToVarBytes, C::VarBytesToInterval, false},
      {dtExtBytes, C::IntervalToExtBytes, C::ExtBytesToInterval, false},
      {dtExtVarBytes, C::IntervalToExtVarBytes, C::ExtVarBytesToInterval, false},
  };
  for (Word I = dtODBCIntervalYear; I <= dtODBCIntervalMinuteToSecond; ++I) {
    // ODBC converts only intervals of a single field to and from numbers, because one number
    // cannot stand for several fields. The kinds after dtODBCIntervalSecond therefore get only the
    // rows of Others.
    if (I <= dtODBCIntervalSecond) {
      for (const auto &P : Numbers) {
        Table.Pair(I, P.Kind, P.From, P.To, P.Sized);
      }
    }
    for (const auto &P : Others) {
      Table.Pair(I, P.Kind, P.From, P.To, P.Sized);
    }
    for (Word J = dtODBCIntervalYear; J <= dtODBCIntervalMinuteToSecond; ++J) {
      if (J != I) {
        Table.Single(I, J, C::IntervalToInterval, C::IntervalToInterval);
      }
    }
  }
}

// One set of rows and functions serves both dtODBCNumeric and dtODBCDecimal. The 24 rows make 48
// pairs and so 96 entries, and the four calls at the end bring it to 100.
void AddNumerics(TTable &Table) {
  static const TKindPair Kinds[] = {
      {dtInt8, C::NumericToInt8, C::Int8ToNumeric, false},
      {dtUInt8, C::NumericToUInt8, C::UInt8ToNumeric, false},
      {dtInt16, C::NumericToInt16, C::Int16ToNumeric, false},
      {dtUInt16, C::NumericToUInt16, C::UInt16ToNumeric, false},
      {dtInt32, C::NumericToInt32, C::Int32ToNumeric, false},
      {dtUInt32, C::NumericToUInt32, C::UInt32ToNumeric, false},
      {dtInt64, C::NumericToInt64, C::Int64ToNumeric, false},
      {dtUInt64, C::NumericToUInt64, C::UInt64ToNumeric, false},
      {dtSingle, C::NumericToSingle, C::SingleToNumeric, false},
      {dtFloat, C::NumericToFloat, C::FloatToNumeric, false},
      {dtCurrency, C::NumericToFloat, C::FloatToNumeric, false},
      {dtExtended, C::NumericToExtended, C::ExtendedToNumeric, false},
      {dtBCD, C::NumericToBCD, C::BCDToNumeric, true},
      {dtFMTBCD, C::NumericToFMTBCD, C::FMTBCDToNumeric, true},
      {dtBool, C::NumericToBool, C::BoolToNumeric, false},
      {dtODBCBit, C::NumericToBit, C::BitToNumeric, false},
      {dtAStr, C::NumericToAStr, C::AStrToNumeric, false},
      {dtWStr, C::NumericToWStr, C::WStrToNumeric, false},
      {dtExtAStr, C::NumericToExtAStr, C::ExtAStrToNumeric, false},
      {dtExtWStr, C::NumericToExtWStr, C::ExtWStrToNumeric, false},
      {dtBytes, C::NumericToBytes, C::BytesToNumeric, false},
      {dtVarBytes, C::NumericToVarBytes, C::VarBytesToNumeric, false},
      {dtExtBytes, C::NumericToExtBytes, C::ExtBytesToNumeric, false},
      {dtExtVarBytes, C::NumericToExtVarBytes, C::ExtVarBytesToNumeric, false},
  };
  for (Word N : {dtODBCNumeric, dtODBCDecimal}) {
    for (const auto &P : Kinds) {
      Table.Pair(N, P.Kind, P.From, P.To, P.Sized);
    }
  }
  // A kind is registered against itself too, unlike the intervals, since two values of one numeric
  // kind can still differ in precision and scale. One function serves as both Get and Put.
  Table.Single(dtODBCNumeric, dtODBCDecimal, C::NumericToNumeric, C::NumericToNumeric);
  Table.Single(dtODBCNumeric, dtODBCNumeric, C::NumericToNumeric, C::NumericToNumeric);
  Table.Single(dtODBCDecimal, dtODBCNumeric, C::NumericToNumeric, C::NumericToNumeric);
  Table.Single(dtODBCDecimal, dtODBCDecimal, C::NumericToNumeric, C::NumericToNumeric);
}

// Registers the bit against the plain kinds. Its pairs with the interval and numeric structures
// come from AddIntervals and AddNumerics, so they must not be repeated here.
void AddBits(TTable &Table) {
  static const TKindPair Kinds[] = {
      {dtBool, C::BitToBool, C::BoolToBit, false},
      {dtInt8, C::BitToInt8, C::Int8ToBit, false},
      {dtUInt8, C::BitToUInt8, C::UInt8ToBit, false},
      {dtInt16, C::BitToInt16, C::Int16ToBit, false},
      {dtUInt16, C::BitToUInt16, C::UInt16ToBit, false},
      {dtInt32, C::BitToInt32, C::Int32ToBit, false},
      {dtUInt32, C::BitToUInt32, C::UInt32ToBit, false},
      {dtInt64, C::BitToInt64, C::Int64ToBit, false},
      {dtSingle, C::BitToSingle, C::SingleToBit, false},
      {dtFloat, C::BitToFloat, C::FloatToBit, false},
      {dtCurrency, C::BitToFloat, C::FloatToBit, false},
      {dtExtended, C::BitToExtended, C::ExtendedToBit, false},
      {dtAStr, C::BitToAStr, C::AStrToBit, false},
      {dtExtAStr, C::BitToExtAStr, C::ExtAStrToBit, false},
      {dtWStr, C::BitToWStr, C::WStrToBit, false},
      {dtExtWStr, C::BitToExtWStr, C::ExtWStrToBit, false},
      {dtBytes, C::BitToBytes, C::BytesToBit, false},
      {dtVarBytes, C::BitToVarBytes, C::VarBytesToBit, false},
      {dtExtBytes, C::BitToExtBytes, C::ExtBytesToBit, false},
      {dtExtVarBytes, C::BitToExtVarBytes, C::ExtVarBytesToBit, false},
      {dtVariant, C::BitToVariant, C::VariantToBit, false},
  };
  for (const auto &P : Kinds) {
    Table.Pair(dtODBCBit, P.Kind, P.From, P.To, P.Sized);
  }
  // Only the direction from the bit to the decimal kinds takes the size rules.
  Table.Single(dtODBCBit, dtBCD, C::BitToBCD, C::BCDToBit, true);
  // Sized is left at its default of false, so this entry has no size functions, while its mirror
  // above has them. A single Pair call could not express that difference.
  Table.Single(dtBCD, dtODBCBit, C::BCDToBit, C::BitToBCD);
  Table.Single(dtODBCBit, dtFMTBCD, C::BitToFMTBCD, C::FMTBCDToBit, true);
  Table.Single(dtFMTBCD, dtODBCBit, C::FMTBCDToBit, C::BitToFMTBCD);
  // These two entries exist only with dtODBCBit as the second kind; the functions starting from
  // the bit are given as their Put side.
  Table.Single(dtUInt64, dtODBCBit, C::UInt64ToBit, C::BitToUInt64);
  Table.Single(dtBlob, dtODBCBit, C::BlobToBit, C::BitToBlob);
}

void AddDatesAndTimes(TTable &Table) {
  static const TKindPair Dates[] = {
      {dtDate, C::ODBCDateToDate, C::DateToODBCDate, false},
      {dtDateTime, C::ODBCDateToDateTime, C::DateTimeToODBCDate, false},
      {dtSQLTimeStamp, C::ODBCDateToSQLTimeStamp, C::SQLTimeStampToODBCDate, false},
      {dtAStr, C::ODBCDateToAStr, C::AStrToODBCDate, false},
      {dtWStr, C::ODBCDateToWStr, C::WStrToODBCDate, false},
      {dtExtAStr, C::ODBCDateToExtAStr, C::ExtAStrToODBCDate, false},
      {dtExtWStr, C::ODBCDateToExtWStr, C::ExtWStrToODBCDate, false},
      {dtBytes, C::ODBCDateToBytes, C::BytesToODBCDate, false},
      {dtVarBytes, C::ODBCDateToVarBytes, C::VarBytesToODBCDate, false},
      {dtExtBytes, C::ODBCDateToExtBytes, C::ExtBytesToODBCDate, false},
      {dtExtVarBytes, C::ODBCDateToExtVarBytes, C::ExtVarBytesToODBCDate, false},
  };
  static const TKindPair Times[] = {
      {dtTime, C::ODBCTimeToTime, C::TimeToODBCTime, false},
      {dtDateTime, C::ODBCTimeToDateTime, C::DateTimeToODBCTime, false},
      {dtSQLTimeStamp, C::ODBCTimeToSQLTimeStamp, C::SQLTimeStampToODBCTime, false},
      {dtAStr, C::ODBCTimeToAStr, C::AStrToODBCTime, false},
      {dtWStr, C::ODBCTimeToWStr, C::WStrToODBCTime, false},
      {dtExtAStr, C::ODBCTimeToExtAStr, C::ExtAStrToODBCTime, false},
      {dtExtWStr, C::ODBCTimeToExtWStr, C::ExtWStrToODBCTime, false},
      {dtBytes, C::ODBCTimeToBytes, C::BytesToODBCTime, false},
      {dtVarBytes, C::ODBCTimeToVarBytes, C::VarBytesToODBCTime, false},
      {dtExtBytes, C::ODBCTimeToExtBytes, C::ExtBytesToODBCTime, false},
      {dtExtVarBytes, C::ODBCTimeToExtVarBytes, C::ExtVarBytesToODBCTime, false},
  };
  // The text kinds are left out because AddODBCGuidConverters adds them; rows for them here would
  // register the same pairs twice.
  static const TKindPair Guids[] = {
      {dtGuid, C::ODBCGuidToGuid, C::GuidToODBCGuid, false},
      {dtBytes, C::ODBCGuidToBytes, C::BytesToODBCGuid, false},
      {dtVarBytes, C::ODBCGuidToVarBytes, C::VarBytesToODBCGuid, false},
      {dtExtBytes, C::ODBCGuidToExtBytes, C::ExtBytesToODBCGuid, false},
      {dtExtVarBytes, C::ODBCGuidToExtVarBytes, C::ExtVarBytesToODBCGuid, false},
  };
  // These three loops do not pass Sized on, so setting it in one of their rows would have no
  // effect until the call is changed too.
  for (const auto &P : Dates) {
    Table.Pair(dtODBCDate, P.Kind, P.From, P.To);
  }
  for (const auto &P : Times) {
    Table.Pair(dtODBCTime, P.Kind, P.From, P.To);
  }
  for (const auto &P : Guids) {
    Table.Pair(dtODBCGuid, P.Kind, P.From, P.To);
  }
}

}  // namespace

// Registers only the text pairs of the GUID structure, eight entries in all.
// AddSQLODBCConvertersTo already calls it, so a manager filled by that method does not need this
// call as well.
void TSQLODBCConverterManager::AddODBCGuidConverters(TConverterManager &ConverterManager) const {
  TTable Table(ConverterManager);
  Table.Pair(dtODBCGuid, dtAStr, C::ODBCGuidToAStr, C::AStrToODBCGuid);
  Table.Pair(dtODBCGuid, dtWStr, C::ODBCGuidToWStr, C::WStrToODBCGuid);
  Table.Pair(dtODBCGuid, dtExtAStr, C::ODBCGuidToExtAStr, C::ExtAStrToODBCGuid);
  Table.Pair(dtODBCGuid, dtExtWStr, C::ODBCGuidToExtWStr, C::ExtWStrToODBCGuid);
}

// Fills a manager with the whole table. Each ordered pair of kinds comes from exactly one of the
// groups, so their order does not matter; a new pair between two structure kinds should be added
// to one group only.
void TSQLODBCConverterManager::AddSQLODBCConvertersTo(TConverterManager &ConverterManager) const {
  TTable Table(ConverterManager);
  AddIntervals(Table);
  AddNumerics(Table);
  AddBits(Table);
  AddDatesAndTimes(Table);
  AddODBCGuidConverters(ConverterManager);
}

const TSQLODBCConverterManager &TSQLODBCConverterManager::Instance() {
  // Built on the first call and shared from then on; C++ guarantees that concurrent first calls
  // construct it once. It is const, which suffices because both registering methods are const and
  // write only to the manager passed in.
  static const TSQLODBCConverterManager Manager;
  return Manager;
}

}  // namespace qn
