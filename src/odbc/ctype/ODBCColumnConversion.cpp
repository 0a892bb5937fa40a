#include "odbc/ctype/ODBCColumnConversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ConverterManager.h"
#include "convert/ConverterRules.h"
#include "odbc/api/ODBCArgs.h"
#include "odbc/ctype/ODBCDataConverters.h"
#include "odbc/handles/ODBCDescRecords.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCObject.h"
#include "pg/PgTimeStamp.h"
#include "rowstore/Blob.h"
#include "rowstore/Data.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemUtils.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "runtime/FormatSettings.h"
#include "runtime/SqlTimSt.h"

namespace qn {

namespace {

constexpr Word IntervalKindBase = 159;  // interval kind = internal code - 159

bool IsSignedKind(Word DataType) noexcept {
  return (DataType >= dtInt8 && DataType <= dtInt64) || (DataType >= dtSingle && DataType <= dtFMTBCD) ||
         DataType == dtODBCNumeric || DataType == dtODBCDecimal;
}

bool IsUnsignedIntegerKind(Word DataType) noexcept { return DataType >= dtUInt8 && DataType <= dtUInt64; }

bool IsNumericStruct(Word DataType) noexcept { return DataType == dtODBCNumeric || DataType == dtODBCDecimal; }

bool IsAnsiTextKind(Word DataType) noexcept { return DataType == dtAStr || DataType == dtExtAStr; }
bool IsWideTextKind(Word DataType) noexcept { return DataType == dtWStr || DataType == dtExtWStr; }

// The frees a child field's value that the row store handed over as the caller's.
struct TOwnedChildValue {
  void *Ptr = nullptr;
  bool Native = true;
  ~TOwnedChildValue() {
    if (!Native && Ptr != nullptr) {
      Marshal::FreeHGlobal(Ptr);
    }
  }
};

// ValueIsNull: a top-level field's NULL, from its flag where that alone decides.
bool ValueIsNull(const TColumnContext &Ctx, const TColumnPlan &Plan, TFieldDesc &Field, void *RecBuf) {
  if (Plan.NullFlag && Ctx.NullFlags) {
    return static_cast<const Byte *>(RecBuf)[Ctx.Data->NullFlagOffset(Field)] != 0;
  }
  return Ctx.Data->GetNull(Field, RecBuf);
}

void WriteLength(SQLLEN *Ptr, SQLLEN Value) noexcept {
  if (Ptr != nullptr) {
    std::memcpy(Ptr, &Value, sizeof(Value));
  }
}

}  // namespace

TSQLState ConvertStatusToSQLState(TConvertStatus Status) noexcept {
  switch (Status) {
    case TConvertStatus::csSuccess:
      return TSQLState::ssSuccess;
    case TConvertStatus::csBinaryTruncated:
    case TConvertStatus::csStringTruncated:
      return TSQLState::ss01004;
    case TConvertStatus::csDataTruncated:
    case TConvertStatus::csFractionTruncated:
      return TSQLState::ss01S07;
    case TConvertStatus::csInvalidBinaryValue:
    case TConvertStatus::csInvalidBlobValue:
    case TConvertStatus::csInvalidDataMapping:
      return TSQLState::ss07006;
    case TConvertStatus::csInvalidValueScale:
    case TConvertStatus::csValueOverflow:
    case TConvertStatus::csValueOutOfRange:
      return TSQLState::ss22003;
    case TConvertStatus::csInvalidBooleanValue:
    case TConvertStatus::csInvalidGUIDValue:
    case TConvertStatus::csInvalidIntervalValue:
    case TConvertStatus::csInvalidDateTimeValue:
    case TConvertStatus::csInvalidSQLTimeStampValue:
    case TConvertStatus::csInvalidIntegerValue:
    case TConvertStatus::csInvalidNumericValue:
      return TSQLState::ss22018;
  }
  return TSQLState::ss07006;
}

SQLUSMALLINT RowStatusFromState(TSQLState MaxState) noexcept {
  if (MaxState == TSQLState::ssSuccess) {
    return SQL_ROW_SUCCESS;
  }
  return MaxState >= TSQLState::ss02000 ? SQL_ROW_ERROR : SQL_ROW_SUCCESS_WITH_INFO;
}

SQLSMALLINT ResolveIntegerCType(SQLSMALLINT CType, Word DataType) noexcept {
  const bool Signed = IsSignedKind(DataType);
  const bool Unsigned = IsUnsignedIntegerKind(DataType);
  if (!Signed && !Unsigned) {
    return CType;
  }
  switch (CType) {
    case SQL_C_TINYINT:
      return Signed ? SQL_C_STINYINT : SQL_C_UTINYINT;
    case SQL_BIGINT:  // SQL_C_BIGINT
      return Signed ? SQL_C_SBIGINT : SQL_C_UBIGINT;
    case SQL_C_LONG:
      return Signed ? SQL_C_SLONG : SQL_C_ULONG;
    case SQL_C_SHORT:
      return Signed ? SQL_C_SSHORT : SQL_C_USHORT;
    default:
      return CType;
  }
}

bool CanCopyColumnDirectly(Word D, Word A, SQLLEN DefLength, Integer FieldLength, SmallInt Precision, SmallInt Scale,
                           Word FieldScale, bool Force, bool FetchToOuterBuffer) noexcept {
  const bool TextOrBytes = (IsAnsiTextKind(D) && A == dtAStr) || (IsWideTextKind(D) && A == dtWStr) ||
                           (D == dtBytes && A == dtBytes) ||
                           (FetchToOuterBuffer && (D == dtVarBytes || D == dtExtVarBytes) && A == dtBytes);
  if (TextOrBytes) {
    // A column without a declared length may hold any length: never copied blind.
    return !Force && FieldLength > 0 && DefLength >= FieldLength;
  }
  if (IsNumericStruct(A) && IsNumericStruct(D)) {
    return Precision == FieldLength && Scale == static_cast<SmallInt>(FieldScale);
  }
  if (A == D) {
    return true;
  }
  return D == dtBool && (A == dtInt16 || A == dtUInt16);
}

TSQLState DetectColumnConverter(const TColumnContext &Ctx, TAppDesc &ARD, const TIRDesc &IRD, bool Force,
                                TColumnPlan &Plan, Int64 RowNo, Integer ColumnNo) {
  TFieldDesc *Field = IRD.FieldDesc();
  if (Field == nullptr) {
    throw Exception(u"Internal error on set field map rule");
  }
  ARD.SetChanged(false);
  Plan = TColumnPlan{};
  Plan.Record = &ARD;
  Plan.Field = Field;
  Plan.NullFlag = Ctx.Data->NullFlagDecides(*Field);
  if (ARD.DataPtr() == nullptr) {
    return TSQLState::ssSuccess;
  }
  const Word D = Field->DataType();
  SQLSMALLINT CType = ARD.GetConciseType();
  Integer A = ARD.GetInternalType();
  SQLLEN DefLength = ARD.DefLength();
  if (A == 0) {
    const TODBCDescriptors *IRDs = IRD.Owner();
    QN_ASSERT(IRDs != nullptr, u"Row descriptor record without a descriptor");
    CType = IRDs->ConvertInternalTypeToCType(D, IRDs->GetFieldSubType(*Field));
    if (CType == SQL_C_NUMERIC) {
      CType = SQL_C_CHAR;
    }
    A = TODBCDescriptors::ConvertCTypeToInternalType(CType);
    if (A < 0) {
      Ctx.Diag->AddRowError(RowNo, ColumnNo, TSQLState::ssHY021);
      return TSQLState::ssHY021;
    }
    // The room follows the buffer's bytes in the kind the column is read as.
    const SQLLEN Octets = ARD.GetOctetLength();
    if (A == dtAStr) {
      DefLength = Octets - 1;
    } else if (A == dtWStr) {
      DefLength = Octets / 2 - 1;
    } else {
      DefLength = Octets;
    }
    if (DefLength < 0) {
      DefLength = 0;
    }
  }
  Plan.DestType = static_cast<Word>(A);
  Plan.DefLength = DefLength;
  Plan.OctetSize = TODBCDescriptors::GetDefBufferSize(CType);
  if (Plan.OctetSize == 0) {
    Plan.OctetSize = Ctx.Data->GetBufferSize(Plan.DestType, ClampToInteger(DefLength));
  }
  Plan.Copy = CanCopyColumnDirectly(D, Plan.DestType, DefLength, Field->Length(), ARD.GetPrecision(), ARD.GetScale(),
                                    Field->Scale(), Force, Ctx.FetchToOuterBuffer);
  const bool ByLength = IsAnsiTextKind(Plan.DestType) || IsWideTextKind(Plan.DestType) || Plan.DestType == dtBytes ||
                        Plan.DestType == dtVarBytes || Plan.DestType == dtExtVarBytes;
  if (Plan.Copy && !ByLength && !Field->HasParent()) {
    Plan.FixedCopy = true;
    Plan.FixedSize = std::max<SQLLEN>(std::min<SQLLEN>(Plan.OctetSize, Field->Size()), 0);
  }
  const bool SameText =
      (IsAnsiTextKind(D) && Plan.DestType == dtAStr) || (IsWideTextKind(D) && Plan.DestType == dtWStr);
  // A map rule or line-end conversion changes the text on the way: left to the store.
  if (Plan.Copy && SameText && Plan.NullFlag && Field->HasValueLen() && Field->MapDataType() == D &&
      !Ctx.Data->NeedConvertEOL()) {
    Plan.TextCopy = true;
    Plan.Wide = IsWideTextKind(D);
    Plan.ExtText = D == dtExtAStr || D == dtExtWStr;
  }
  const bool NeedsFallback = Plan.Copy && (IsAnsiTextKind(D) || IsWideTextKind(D) || D == dtBytes);
  if (Plan.Copy && !NeedsFallback) {
    return TSQLState::ssSuccess;
  }
  Word Source = D;
  if (Source == dtVarBytes) {
    Source = dtBytes;
  } else if (Source == dtExtVarBytes) {
    Source = dtExtBytes;
  }
  Plan.Converter = Ctx.Registry->DetectOnDemandConverter(Source, Plan.DestType);
  if (Plan.Converter == nullptr && (Source == dtMemo || Source == dtWideMemo)) {
    // A long text converts wherever the same text as a string would.
    Plan.Converter = Ctx.Registry->DetectOnDemandConverter(dtWStr, Plan.DestType);
    Plan.MemoText = Plan.Converter != nullptr;
  }
  if (Plan.Converter == nullptr && !Plan.Copy) {
    Ctx.Diag->AddRowError(RowNo, ColumnNo, TSQLState::ss07006);
    return TSQLState::ss07006;
  }
  return TSQLState::ssSuccess;
}

namespace {

constexpr Int64 MicrosPerSecond = 1000000;
constexpr Int64 MicrosPerDay = 86400 * MicrosPerSecond;

// The targets that carry a time of day finer than milliseconds.
bool KeepsMicroseconds(Word DestType) noexcept {
  return DestType == dtAStr || DestType == dtWStr || DestType == dtSQLTimeStamp;
}

// MicrosecondsOfDay: the stored time of day (a fraction of a day) to the nearest
// microsecond; -1 when it is not within one day, which the plain conversion reports.
Int64 MicrosecondsOfDay(const void *DataBuf) noexcept {
  const double Day = Marshal::ReadDouble(DataBuf);
  if (!(Day >= 0 && Day < 1)) {
    return -1;
  }
  const auto Micros = static_cast<Int64>(std::llround(Day * static_cast<double>(MicrosPerDay)));
  return Micros < MicrosPerDay ? Micros : -1;
}

// ConvertTimeOfDay: a time of day to text or to a time stamp with its microseconds. The
// text is that of the whole seconds under the caller's settings, then the fraction
// without its trailing zeros, as the server prints a time. CI.Source holds the whole
// milliseconds already.
TConvertStatus ConvertTimeOfDay(TConvertInfo &CI, Word DestType, Int64 Micros, const TFormatSettings *Settings) {
  const Int64 Fraction = Micros % MicrosPerSecond;
  if (DestType == dtSQLTimeStamp) {
    const TConvertStatus Status = TDataConverters::TimeToSQLTimeStamp(CI);
    if (Status == TConvertStatus::csSuccess) {
      TSQLTimeStamp Stamp;
      std::memcpy(&Stamp, CI.Dest, sizeof Stamp);
      Stamp.Fractions = static_cast<LongWord>(Fraction * 1000);
      std::memcpy(CI.Dest, &Stamp, sizeof Stamp);
    }
    return Status;
  }
  const TFormatSettings &S = Settings != nullptr ? *Settings : DefaultFormatSettings();
  const double WholeSeconds = static_cast<double>(Micros / MicrosPerSecond);
  String Text = FormatDateTime(S.LongTimeFormat, WholeSeconds / 86400.0, S);
  if (Fraction != 0) {
    WideChar Digits[6];
    Int64 Rest = Fraction;
    for (int I = 5; I >= 0; --I) {
      Digits[I] = static_cast<WideChar>(u'0' + Rest % 10);
      Rest /= 10;
    }
    size_t Count = 6;
    while (Digits[Count - 1] == u'0') {
      --Count;
    }
    Text += u'.';
    Text.append(Digits, Count);
  }
  return WriteValueText(CI, DestType == dtWStr ? TTextTarget::WStr : TTextTarget::AStr, Text,
                        TConvertStatus::csSuccess);
}

}  // namespace

String ServerDoubleText(double Value) {
  if (std::isnan(Value)) {
    return u"NaN";
  }
  if (std::isinf(Value)) {
    return Value < 0 ? u"-Infinity" : u"Infinity";
  }
  // The shortest digits that read back, as d.ddde[+-]x.
  char Scientific[32];
  const auto Result = std::to_chars(Scientific, Scientific + sizeof Scientific, Value, std::chars_format::scientific);
  const std::string_view S(Scientific, static_cast<size_t>(Result.ptr - Scientific));
  const size_t E = S.find('e');
  std::string Digits;
  size_t I = 0;
  const bool Negative = !S.empty() && S[0] == '-';
  if (Negative) {
    I = 1;
  }
  for (; I < E; ++I) {
    if (S[I] != '.') {
      Digits += S[I];
    }
  }
  int Exponent = 0;
  std::from_chars(S.data() + E + 1 + (S[E + 1] == '+' ? 1 : 0), S.data() + S.size(), Exponent);
  std::string Out = Negative ? "-" : "";
  if (Exponent < -4 || Exponent >= 15) {
    Out += Digits[0];
    if (Digits.size() > 1) {
      Out += '.';
      Out.append(Digits, 1);
    }
    Out += Exponent < 0 ? "e-" : "e+";
    const int Magnitude = Exponent < 0 ? -Exponent : Exponent;
    if (Magnitude < 10) {
      Out += '0';
    }
    Out += std::to_string(Magnitude);
  } else if (Exponent < 0) {
    Out += "0.";
    Out.append(static_cast<size_t>(-Exponent - 1), '0');
    Out += Digits;
  } else {
    const auto Whole = static_cast<size_t>(Exponent) + 1;
    if (Digits.size() <= Whole) {
      Out += Digits;
      Out.append(Whole - Digits.size(), '0');
    } else {
      Out.append(Digits, 0, Whole);
      Out += '.';
      Out.append(Digits, Whole);
    }
  }
  return String(Out.begin(), Out.end());
}

namespace {

// ServerText: the text the server prints for a binary value (two hexadecimal digits a
// byte), a real (its shortest exact digits, not those of the widened double), a double (the
// shortest digits that read back) or a uuid (without the braces the store keeps); false
// for other kinds, which their converters turn into text.
bool ServerText(Word Kind, const void *DataBuf, Word DataLen, const TFieldDesc &Field, String &Text) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  const auto PutBytes = [&Text](const Byte *Bytes, size_t Count) {
    Text.resize(Count * 2);
    for (size_t I = 0; I < Count; ++I) {
      Text[2 * I] = Hex[Bytes[I] >> 4];
      Text[2 * I + 1] = Hex[Bytes[I] & 0x0F];
    }
  };
  switch (Kind) {
    case dtBlob: {
      auto *Blob = static_cast<TBlob *>(LoadSlotPointer(DataBuf));
      if (Blob == nullptr) {
        Text.clear();
        return true;
      }
      std::vector<Byte> Bytes(Blob->GetSize());
      const Cardinal Read = Bytes.empty() ? 0 : Blob->Read(0, static_cast<Cardinal>(Bytes.size()), Bytes.data());
      PutBytes(Bytes.data(), std::min<size_t>(Read, Bytes.size()));
      return true;
    }
    case dtBytes:
    case dtVarBytes:
      PutBytes(static_cast<const Byte *>(DataBuf), Field.HasValueLen()
                                                       ? static_cast<size_t>(DataLen)
                                                       : static_cast<size_t>(std::max<Integer>(Field.Length(), 0)));
      return true;
    case dtFloat: {
      double Value = 0;
      std::memcpy(&Value, DataBuf, sizeof Value);
      Text = ServerDoubleText(Value);
      return true;
    }
    case dtGuid: {
      const auto *Chars = static_cast<const char *>(DataBuf);
      size_t Len = 0;
      const auto Room = Field.HasValueLen() ? static_cast<size_t>(DataLen)
                                            : static_cast<size_t>(std::max<Integer>(Field.Length(), 0));
      while (Len < Room && Chars[Len] != 0) {
        ++Len;
      }
      std::string_view Guid(Chars, Len);
      if (Guid.size() >= 2 && Guid.front() == '{' && Guid.back() == '}') {
        Guid = Guid.substr(1, Guid.size() - 2);
      }
      Text.assign(Guid.begin(), Guid.end());
      return true;
    }
    case dtSingle: {
      float Value = 0;
      std::memcpy(&Value, DataBuf, sizeof Value);
      if (std::isnan(Value)) {
        Text = u"NaN";
      } else if (std::isinf(Value)) {
        Text = Value < 0 ? u"-Infinity" : u"Infinity";
      } else {
        char Digits[32];
        const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
        Text.assign(Digits, Result.ptr);
      }
      return true;
    }
    default:
      return false;
  }
}

// BcdAsciiText: the text the decimal converter writes for a TBcd (leading zeros and
// trailing zero decimals dropped, no sign for zero, then at least Scale decimals), with
// Separator, into Out; 0 when the value breaks its layout or the text passes Room.
Integer BcdAsciiText(const TBcd &B, Integer Scale, char Separator, char *Out, Integer Room) noexcept {
  const Integer Precision = B.Precision;
  Integer Places = B.SignSpecialPlaces & BcdPlacesMask;
  if (Precision > BcdMaxDigits || (Precision != 0 && Places > Precision)) {
    return 0;
  }
  if (Precision == 0) {
    Places = 0;
  }
  Byte Digits[BcdMaxDigits];
  Byte Bad = 0;
  for (Integer I = 0; I < Precision; ++I) {
    const Byte Pair = B.Fraction[I / 2];
    Digits[I] = static_cast<Byte>(I % 2 == 0 ? Pair >> 4 : Pair & 0x0F);
    Bad |= static_cast<Byte>(Digits[I] > 9);
  }
  if (Bad != 0) {
    return 0;
  }
  const Integer Whole = Precision - Places;
  Integer First = 0;
  while (First < Whole && Digits[First] == 0) {
    ++First;
  }
  Integer Last = Precision;
  while (Last > Whole && Digits[Last - 1] == 0) {
    --Last;
  }
  const bool Negative = (B.SignSpecialPlaces & BcdNegativeBit) != 0 && (First < Whole || Last > Whole);
  const Integer Decimals = std::max(Last - Whole, Scale);
  const Integer Len = (Negative ? 1 : 0) + std::max(Whole - First, 1) + (Decimals > 0 ? 1 + Decimals : 0);
  if (Len > Room) {
    return 0;
  }
  Integer N = 0;
  if (Negative) {
    Out[N++] = '-';
  }
  if (First == Whole) {
    Out[N++] = '0';
  }
  for (Integer I = First; I < Whole; ++I) {
    Out[N++] = static_cast<char>('0' + Digits[I]);
  }
  if (Decimals > 0) {
    Out[N++] = Separator;
    for (Integer I = Whole; I < Whole + Decimals; ++I) {
      Out[N++] = I < Last ? static_cast<char>('0' + Digits[I]) : '0';
    }
  }
  return N;
}

// BeforeCommonEraText: for a date or a time stamp before the common era as the row store
// keeps it (a day below 0001-01-01; a year past 32767), the text the server prints for it
// ("0044-03-15 10:00:00.5 BC"); false for any other value.
bool BeforeCommonEraText(Word Kind, const void *DataBuf, String &Text) {
  char Out[64];
  int Len = 0;
  if (Kind == dtSQLTimeStamp) {
    TSQLTimeStamp TS;
    std::memcpy(&TS, DataBuf, sizeof TS);
    if (TS.Year <= 32767) {
      return false;
    }
    Len = std::snprintf(Out, sizeof Out, "%04d-%02u-%02u %02u:%02u:%02u", 65536 - static_cast<int>(TS.Year),
                        static_cast<unsigned>(TS.Month), static_cast<unsigned>(TS.Day), static_cast<unsigned>(TS.Hour),
                        static_cast<unsigned>(TS.Minute), static_cast<unsigned>(TS.Second));
    unsigned Micros = static_cast<unsigned>(TS.Fractions / 1000);
    if (Micros != 0 && Micros < 1000000) {
      int Digits = 6;
      while (Micros % 10 == 0) {
        Micros /= 10;
        --Digits;
      }
      Len += std::snprintf(Out + Len, sizeof Out - static_cast<size_t>(Len), ".%0*u", Digits, Micros);
    }
  } else {
    double Value = 0;
    std::memcpy(&Value, DataBuf, sizeof Value);
    static const double FirstDay = TCustomPgTimeStamp::DateToDays(1, 1, 1) + TCustomPgTimeStamp::PgEpochDateTime;
    if (!(Value < FirstDay)) {
      return false;
    }
    Integer Y = 0;
    Integer M = 0;
    Integer D = 0;
    TCustomPgTimeStamp::DaysToDate(static_cast<Integer>(std::floor(Value)) - TCustomPgTimeStamp::PgEpochDateTime, Y, M,
                                   D);
    Len = std::snprintf(Out, sizeof Out, "%04d-%02d-%02d", Y < 0 ? -Y : Y, M, D);
  }
  Text.assign(Out, Out + std::max(Len, 0));
  Text += u" BC";
  return true;
}

// WriteServerText: Text into a text destination from the piece offset on; a cut value is
// 01004, as any text is.
TConvertStatus WriteServerText(TConvertInfo &CI, Word DestType, const String &Text) {
  const auto Len = static_cast<Integer>(Text.size());
  if (DestType == dtWStr) {
    return CopyWideText(CI, Text.data(), Len, CI.SourceOffset, false);
  }
  // The text is ASCII: one byte a character.
  AnsiString Narrow(Text.begin(), Text.end());
  return CopyAnsiText(CI, Narrow.data(), Len, CI.SourceOffset, false);
}

// StoredBeforeCommonEra: a top-level time stamp of the record whose year lies before the
// common era (its value is then left to the checked path).
bool StoredBeforeCommonEra(const TFieldDesc &Field, const void *RecBuf) {
  if (Field.DataType() != dtSQLTimeStamp) {
    return false;
  }
  Word Year = 0;
  std::memcpy(&Year, static_cast<const Byte *>(RecBuf) + Field.DataOffset(), sizeof Year);
  return Year > 32767;
}

// AnswerNull: a NULL value needs an indicator to say so (22002 without one).
inline TSQLState AnswerNull(const TColumnContext &Ctx, SQLLEN *Indicator, Int64 RowNo, Integer ColumnNo,
                            TColumnOutcome &Outcome) {
  Outcome.IsNull = true;
  if (Indicator == nullptr) {
    Ctx.Diag->AddRowError(RowNo, ColumnNo, TSQLState::ss22002);
    return TSQLState::ss22002;
  }
  WriteLength(Indicator, SQL_NULL_DATA);
  return TSQLState::ssSuccess;
}

}  // namespace

TSQLState ConvertColumn(const TColumnContext &Ctx, const TAppDesc &ARD, const TColumnPlan &Plan, TFieldDesc &Field,
                        void *RecBuf, SQLULEN Row, bool CopyValue, SQLLEN DataOffset, Int64 RowNo, Integer ColumnNo,
                        TColumnOutcome &Outcome) {
  Outcome = TColumnOutcome{};
  if (ARD.DataPtr() == nullptr) {
    return TSQLState::ssSuccess;
  }
  TData &Data = *Ctx.Data;
  void *Dest = nullptr;
  SQLLEN *Indicator = nullptr;
  SQLLEN *OctetLength = nullptr;
  ARD.GetRowPointers(Row, Dest, Indicator, OctetLength);

  if (Plan.FixedCopy && CopyValue && !StoredBeforeCommonEra(Field, RecBuf)) {
    // The most common column: the stored bytes are the application's value.
    if (ValueIsNull(Ctx, Plan, Field, RecBuf)) {
      return AnswerNull(Ctx, Indicator, RowNo, ColumnNo, Outcome);
    }
    if (Indicator != nullptr && Indicator != OctetLength) {
      WriteLength(Indicator, 0);
    }
    std::memcpy(Dest, static_cast<const Byte *>(RecBuf) + Field.DataOffset(), static_cast<size_t>(Plan.FixedSize));
    Outcome.Written = Plan.OctetSize;
    WriteLength(OctetLength, Plan.OctetSize);
    return TSQLState::ssSuccess;
  }

  if (Plan.TextCopy && CopyValue && DataOffset == 0 && Ctx.NullFlags) {
    const auto *Rec = static_cast<const Byte *>(RecBuf);
    if (Rec[Data.NullFlagOffset(Field)] != 0) {
      return AnswerNull(Ctx, Indicator, RowNo, ColumnNo, Outcome);
    }
    Word Len = Marshal::ReadUInt16(RecBuf, Field.Offset());
    // A longer value is cut by its converter below.
    if (Len <= Plan.DefLength) {
      if (Indicator != nullptr && Indicator != OctetLength) {
        WriteLength(Indicator, 0);
      }
      const Byte *Slot = Rec + Field.DataOffset();
      const void *Src = Plan.ExtText ? Marshal::ReadIntPtr(Slot) : Slot;
      if (Src == nullptr) {
        Len = 0;
      }
      const bool Trim = Len != 0 && (Field.Fixed() ? Data.TrimFixedChar() : Data.TrimVarChar());
      if (Plan.Wide) {
        auto *To = static_cast<WideChar *>(Dest);
        if (Len != 0) {
          std::memcpy(To, Src, size_t(Len) * 2);
        }
        To[Len] = 0;
        if (Trim) {
          Len = static_cast<Word>(RightTrimBufferW(To, Len));
        }
      } else {
        auto *To = static_cast<AnsiChar *>(Dest);
        if (Len != 0) {
          std::memcpy(To, Src, Len);
        }
        To[Len] = 0;
        if (Trim) {
          Len = static_cast<Word>(RightTrimBuffer(To, Len));
        }
      }
      Outcome.Written = Len;
      WriteLength(OctetLength, Plan.Wide ? SQLLEN(Len) * 2 : SQLLEN(Len));
      return TSQLState::ssSuccess;
    }
  }

  TOwnedChildValue Child;
  void *DataBuf = nullptr;
  Word DataLen = 0;
  bool IsBlank = false;
  if (Field.HasParent()) {
    Data.GetChildField(Field, RecBuf, Child.Ptr, DataLen, IsBlank, Child.Native);
    DataBuf = Child.Ptr;
    IsBlank = IsBlank || DataBuf == nullptr;
  } else {
    IsBlank = ValueIsNull(Ctx, Plan, Field, RecBuf);
    if (Field.HasValueLen()) {
      DataLen = Marshal::ReadUInt16(RecBuf, Field.Offset());
    }
    DataBuf = static_cast<Byte *>(RecBuf) + Field.DataOffset();
  }

  if (IsBlank) {
    return AnswerNull(Ctx, Indicator, RowNo, ColumnNo, Outcome);
  }
  if (Indicator != nullptr && Indicator != OctetLength) {
    WriteLength(Indicator, 0);
  }

  const Word D = Field.DataType();
  // A date or time stamp before the common era reads only as text: no structure holds it.
  String EraText;
  const bool BeforeEra = (D == dtSQLTimeStamp || D == dtDate) && BeforeCommonEraText(D, DataBuf, EraText);
  if (BeforeEra && Plan.DestType != dtAStr && Plan.DestType != dtWStr) {
    Ctx.Diag->AddRowError(RowNo, ColumnNo, TSQLState::ss22008);
    return TSQLState::ss22008;
  }
  const bool FitsAsStored = DataOffset == 0 && (!Field.HasValueLen() || DataLen <= Plan.DefLength);
  if (Plan.Copy && (FitsAsStored || Plan.Converter == nullptr)) {
    Word Copied = 0;
    const bool Text = IsAnsiTextKind(Plan.DestType) || IsWideTextKind(Plan.DestType) || Plan.DestType == dtBytes;
    if (CopyValue && !Text && !Field.HasParent()) {
      // A fixed-size value: exactly the application type's bytes (a stored one-byte integer
      // fills a two-byte slot; the buffer holds one).
      const SQLLEN Size = std::min<SQLLEN>(Plan.OctetSize, Field.Size());
      std::memcpy(Dest, DataBuf, static_cast<size_t>(Size > 0 ? Size : 0));
    } else if (CopyValue) {
      bool Blank = false;
      Data.GetField(Field, RecBuf, Dest, Copied, false, Blank);
    }
    SQLLEN Length = Plan.OctetSize;
    switch (Plan.DestType) {
      case dtAStr:
      case dtExtAStr:
        Length = Copied;
        break;
      case dtWStr:
      case dtExtWStr:
        Length = static_cast<SQLLEN>(Copied) * 2;
        break;
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes:
        if (CopyValue) {
          Length = Copied;
        }
        break;
      default:
        break;
    }
    Outcome.Written = IsWideTextKind(Plan.DestType) || IsAnsiTextKind(Plan.DestType) || Plan.DestType == dtBytes
                          ? static_cast<SQLLEN>(Copied)
                          : Length;
    WriteLength(OctetLength, Length);
    return TSQLState::ssSuccess;
  }
  if (Plan.Converter == nullptr) {
    Ctx.Diag->AddRowError(RowNo, ColumnNo, TSQLState::ss07006);
    return TSQLState::ss07006;
  }

  // A decimal whose text fits is written in one pass, as its converter would write it.
  if (D == dtFMTBCD && (Plan.DestType == dtAStr || Plan.DestType == dtWStr) && DataOffset == 0) {
    const TFormatSettings &S = Ctx.FormatSettings != nullptr ? *Ctx.FormatSettings : DefaultFormatSettings();
    char Text[96];
    TBcd Value;
    std::memcpy(&Value, DataBuf, sizeof Value);
    const auto Room = static_cast<Integer>(std::min<SQLLEN>(Plan.DefLength, sizeof Text));
    const Integer Len = S.DecimalSeparator < 0x80
                            ? BcdAsciiText(Value, Field.Scale(), static_cast<char>(S.DecimalSeparator), Text, Room)
                            : 0;
    if (Len > 0) {
      if (Plan.DestType == dtWStr) {
        auto *To = static_cast<WideChar *>(Dest);
        for (Integer I = 0; I < Len; ++I) {
          To[I] = static_cast<WideChar>(Text[I]);
        }
        To[Len] = 0;
      } else {
        auto *To = static_cast<AnsiChar *>(Dest);
        std::memcpy(To, Text, static_cast<size_t>(Len));
        To[Len] = 0;
      }
      Outcome.Written = Len;
      WriteLength(OctetLength, Plan.DestType == dtWStr ? SQLLEN(Len) * 2 : SQLLEN(Len));
      return TSQLState::ssSuccess;
    }
  }

  // Dates and times are handed to converters in their own forms, built on the stack.
  alignas(8) Byte DateBuf[8] = {};
  void *Source = DataBuf;
  Int64 Micros = -1;
  switch (BeforeEra ? 0 : D) {
    case dtDate:
      Data.GetDateFromBuf(DataBuf, DateBuf, Field.HasParent(), TDateFormat::dfDate);
      Source = DateBuf;
      break;
    case dtTime:
      Data.GetDateFromBuf(DataBuf, DateBuf, Field.HasParent(), TDateFormat::dfTime);
      Source = DateBuf;
      if (KeepsMicroseconds(Plan.DestType)) {
        Micros = MicrosecondsOfDay(DataBuf);
        if (Micros >= 0) {
          // Whole milliseconds cut, not rounded: the date and seconds stay those of the value.
          Marshal::WriteInt32(DateBuf, static_cast<Integer>(Micros / 1000));
        }
      }
      break;
    case dtDateTime:
      Data.GetDateFromBuf(DataBuf, DateBuf, Field.HasParent(), TDateFormat::dfMSecs);
      Source = DateBuf;
      break;
    default:
      break;
  }

  // A text buffer without room for the terminator only learns the length: the converter
  // writes into a scratch cell instead.
  alignas(2) Byte Tiny[2] = {};
  const SQLLEN Octets = ARD.GetOctetLength();
  const bool NoRoomForTerminator = (Plan.DestType == dtAStr && Octets < 1) || (Plan.DestType == dtWStr && Octets < 2);
  void *const AppBuffer = Dest;
  if (NoRoomForTerminator) {
    Dest = Tiny;
  }

  TConvertInfo CI;
  CI.StringHeap = &Data.StringHeap();
  CI.Source = Source;
  CI.SourceOffset = static_cast<Integer>(DataOffset);
  CI.SourceLen = Field.HasValueLen() ? DataLen : Field.Length();
  CI.SourceScale = IsODBCIntervalType(D) ? D - IntervalKindBase : Field.Scale();
  CI.Dest = Dest;
  CI.DestOffset = 0;
  CI.DestLen = static_cast<Integer>(IsNumericStruct(Plan.DestType) ? ARD.GetPrecision() : Plan.DefLength);
  CI.DestScale = IsODBCIntervalType(Plan.DestType) ? Plan.DestType - IntervalKindBase : ARD.GetScale();
  CI.IgnoreConvertErrors = true;
  CI.FormatSettingsPtr = Ctx.FormatSettings;
  String Printed;
  if (BeforeEra) {
    Printed = EraText;
  }
  const bool AsServerText = (Plan.DestType == dtAStr || Plan.DestType == dtWStr) &&
                            (BeforeEra || ServerText(D, DataBuf, DataLen, Field, Printed));
  // Run: the conversion of the value into C's destination.
  const auto Run = [&](TConvertInfo &C) {
    String MemoText;
    if (Plan.MemoText) {
      auto *Blob = static_cast<TBlob *>(LoadSlotPointer(DataBuf));
      if (Blob != nullptr) {
        MemoText = Blob->AsWideString();
      }
      C.Source = MemoText.data();
      C.SourceLen = static_cast<Integer>(std::min<size_t>(MemoText.size(), INT32_MAX));
    }
    return AsServerText  ? WriteServerText(C, Plan.DestType, Printed)
           : Micros >= 0 ? ConvertTimeOfDay(C, Plan.DestType, Micros, Ctx.FormatSettings)
                         : Plan.Converter->GetDataConverter()(C);
  };
  const bool TextTarget = Plan.DestType == dtAStr || Plan.DestType == dtWStr;
  TPieceText *Pieces = TextTarget ? Ctx.PieceText : nullptr;
  TConvertStatus Status = TConvertStatus::csSuccess;
  if (Pieces != nullptr && DataOffset > 0 && Pieces->Kind == Plan.DestType) {
    if (!Pieces->Ready) {
      // The whole text once, into a buffer of the length the first piece reported.
      const size_t Unit = Plan.DestType == dtWStr ? 2 : 1;
      Pieces->Units.assign((static_cast<size_t>(Pieces->Length) + 1) * Unit, 0);
      TConvertInfo Whole = CI;
      Whole.SourceOffset = 0;
      Whole.Dest = Pieces->Units.data();
      Whole.DestLen = Pieces->Length;
      const TConvertStatus Made = Run(Whole);
      Pieces->Ready = Made == TConvertStatus::csSuccess;
      Pieces->Length = std::max<Integer>(Whole.DestLen, 0);
      if (!Pieces->Ready) {
        // Not the length it reported: this value goes on piece by piece from its source.
        Pieces->Kind = 0;
        Pieces->Units.clear();
      }
    }
  }
  if (Pieces != nullptr && DataOffset > 0 && Pieces->Ready && Pieces->Kind == Plan.DestType) {
    Status = Plan.DestType == dtWStr ? CopyWideText(CI, Pieces->Units.data(), Pieces->Length, CI.SourceOffset, false)
                                     : CopyAnsiText(CI, Pieces->Units.data(), Pieces->Length, CI.SourceOffset, false);
  } else {
    Status = Run(CI);
    if (Pieces != nullptr && DataOffset == 0) {
      // The first piece: the length of the whole text, for the pieces that follow.
      *Pieces = TPieceText{};
      Pieces->Kind = Plan.DestType;
      Pieces->Length = std::max<Integer>(CI.SourceLen, 0);
    }
  }
  if (NoRoomForTerminator && Status == TConvertStatus::csSuccess) {
    // Even an empty text needs its terminator: what fits of it is written, the rest is cut.
    if (Octets == 1 && AppBuffer != nullptr) {
      static_cast<Byte *>(AppBuffer)[0] = 0;
    }
    Status = TConvertStatus::csStringTruncated;
  }
  TSQLState State = TSQLState::ssSuccess;
  if (Status != TConvertStatus::csSuccess) {
    State = ConvertStatusToSQLState(Status);
    if (State != TSQLState::ss01004 || Ctx.CutRecorded == nullptr || !*Ctx.CutRecorded) {
      Ctx.Diag->AddRowError(RowNo, ColumnNo, State);
    }
    if (State == TSQLState::ss01004 && Ctx.CutRecorded != nullptr) {
      *Ctx.CutRecorded = true;
    }
    if (IsErrorState(State)) {
      return State;
    }
  }
  SQLLEN Length = Plan.OctetSize;
  switch (Plan.DestType) {
    case dtAStr:
    case dtBytes:
      Length = CI.SourceLen;
      break;
    case dtWStr:
      Length = static_cast<SQLLEN>(CI.SourceLen) * 2;
      break;
    default:
      break;
  }
  Outcome.Written = CI.DestLen < 0 ? 0 : CI.DestLen;
  WriteLength(OctetLength, Length);
  return State;
}

}  // namespace qn

namespace qn {

TSQLState ReadColumnPiece(const TColumnContext &Ctx, const TAppDesc &Scratch, const TColumnPlan &Plan,
                          TFieldDesc &Field, void *RecBuf, Integer FieldNo, SQLLEN &DataOffset, bool &IsReturned,
                          bool &NoData) {
  NoData = false;
  if (IsReturned) {
    NoData = true;
    return TSQLState::ssSuccess;
  }
  TColumnOutcome Outcome;
  const TSQLState State = ConvertColumn(Ctx, Scratch, Plan, Field, RecBuf, 0, true, DataOffset, 1, FieldNo, Outcome);
  if (IsErrorState(State)) {
    return State;
  }
  IsReturned = true;
  if (Outcome.IsNull) {
    return State;
  }
  // A cut piece advances by what was written, not by the room: a UTF-8 text is cut at a
  // character boundary, which may leave some room unused.
  DataOffset += Outcome.Written;
  if (State == TSQLState::ss01004) {
    IsReturned = false;
  }
  return State;
}

}  // namespace qn
