/*
 * Holds and computes the fields of ODBC descriptor records. Stored records keep a verbose type
 * with a sub-code, two lengths of which one can be derived from the other, precision and scale;
 * row records keep a field pointer and a cached type-information index and work their answers out
 * from the field. A setter that changes a stored field runs Modified, which drops what rested on
 * the old value: the data pointer of an application record, the resolved internal type of a
 * parameter record. SetDataPtr then checks the record and resolves its internal type again, so the
 * fields have to be set before the pointer.
 */
#include "odbc/handles/ODBCDescRecords.h"

#include <cstdint>

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCSQLState.h"
#include "odbc/ctype/ODBCTypeMapping.h"
#include "odbc/handles/ODBCDescServices.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/MemData.h"
#include "runtime/Variants.h"
#include "session/RkRecordSet.h"
#include "sqltext/SQLInfo.h"

namespace qn {

namespace {

// These two limits apply in IsConsistent and BindParameter to a record without an owner; an owned
// record asks its descriptor for the limits.
constexpr SmallInt DefaultMaxPrecision = 64;
constexpr SmallInt DefaultMaxScale = 32;

// The concise types whose values have a precision and a scale of decimal digits.
bool IsDecimalType(Integer Concise) noexcept {
  switch (Concise) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

bool IsIntegerType(Integer Concise) noexcept {
  return Concise == SQL_INTEGER || Concise == SQL_SMALLINT || Concise == SQL_BIGINT || Concise == SQL_TINYINT;
}

// Relies on the interval codes of sqlext.h being contiguous, 101 (SQL_INTERVAL_YEAR) to 113
// (SQL_INTERVAL_MINUTE_TO_SECOND).
bool IsIntervalType(Integer Concise) noexcept {
  return Concise >= SQL_INTERVAL_YEAR && Concise <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// The time, timestamp and interval types that carry fractional seconds.
bool HasFractionalSeconds(Integer Concise) noexcept {
  switch (Concise) {
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return true;
    default:
      return false;
  }
}

// Decides both whether SetPrecision stores a value and whether GetPrecision shows it.
// SQL_C_DEFAULT is included, so a precision can be stored before a definite type is chosen.
bool IsPrecisionType(Integer Concise) noexcept {
  return IsDecimalType(Concise) || Concise == SQL_C_DEFAULT || IsIntegerType(Concise) || HasFractionalSeconds(Concise);
}

// Narrower than IsPrecisionType: integers and types with fractional seconds carry a precision but
// no scale, so SetScale leaves them unchanged.
bool IsScaleType(Integer Concise) noexcept { return IsDecimalType(Concise) || Concise == SQL_C_DEFAULT; }

bool IsCharType(SmallInt Type) noexcept { return Type == SQL_CHAR || Type == SQL_VARCHAR || Type == SQL_LONGVARCHAR; }

bool IsWideCharType(SmallInt Type) noexcept {
  return Type == SQL_WCHAR || Type == SQL_WVARCHAR || Type == SQL_WLONGVARCHAR;
}

// Catalog answers that do not apply to a type arrive as a null or empty Variant and count as 0.
Integer VariantToInteger(const Variant &V) { return V.IsNull() || V.IsEmpty() ? 0 : V.AsInteger(); }

// Negative lengths, such as the -1 that marks an unknown one, become 0; the rest is clamped
// because SQLLEN can be wider than Integer.
Integer LengthArg(SQLLEN Length) noexcept { return ClampToInteger(Length < 0 ? 0 : Length); }

}  // namespace

// ---- TODBCBaseDescriptor ----

bool TODBCBaseDescriptor::Assign(const TODBCBaseDescriptor & /*Source*/) { return true; }

SQLLEN TODBCBaseDescriptor::GetColumnSize() const {
  QN_ASSERT(FOwner != nullptr, u"Descriptor record without a descriptor");
  // The last argument is the unsigned flag, hence the negated GetSigned.
  const Integer Size =
      FOwner->Catalog().GetColumnSize(GetConciseType(), LengthArg(GetLength()), GetScale(), !GetSigned());
  return Size < 0 ? 0 : Size;
}

// ---- TODBCDescriptor ----

bool TODBCDescriptor::Assign(const TODBCBaseDescriptor &Source) {
  // The setter is used here so that a differing length runs Modified. The fields below are stored
  // directly, since SetType would replace the copied precision and scale with its defaults.
  SetLength(Source.GetLength());
  FPrecision = Source.GetPrecision();
  FScale = Source.GetScale();
  FDatetimeIntervalPrecision = Source.GetDatetimeIntervalPrecision();
  FDatetimeIntervalCode = Source.GetDatetimeIntervalCode();
  FType = Source.GetType();
  return true;
}

// Rebuilds the concise code from the verbose type and sub-code: SQL_DATETIME with sub-code 3 gives
// 93 (SQL_TYPE_TIMESTAMP), SQL_INTERVAL with sub-code 10 gives 110 (SQL_INTERVAL_DAY_TO_SECOND).
// For other types both codes are the same.
SmallInt TODBCDescriptor::GetConciseType() const {
  if (FType == SQL_DATETIME) {
    return static_cast<SmallInt>(90 + FDatetimeIntervalCode);
  }
  if (FType == SQL_INTERVAL) {
    return static_cast<SmallInt>(100 + FDatetimeIntervalCode);
  }
  return FType;
}

// A stored length wins; otherwise it is derived from the octet length by taking off the
// terminator. An octet length of 11 gives 10 for SQL_CHAR, and 22 gives 10 for SQL_WCHAR at two
// bytes a character.
SQLLEN TODBCDescriptor::GetLength() const {
  if (FLength != -1) {
    return FLength;
  }
  // Covers both an unset octet length (-1) and the 0 a new record starts with, so that no
  // terminator is subtracted from nothing.
  if (FOctetLength <= 0) {
    return 0;
  }
  if (IsCharType(FType)) {
    return FOctetLength - 1;
  }
  if (IsWideCharType(FType)) {
    return FOctetLength / 2 - 1;
  }
  return FOctetLength;
}

// The inverse of GetLength: a length of 10 gives 11 octets for SQL_CHAR and 22 for SQL_WCHAR,
// terminator included. Each getter tests the stored fields and does not call the other, so two
// unknown lengths cannot recurse.
SQLLEN TODBCDescriptor::GetOctetLength() const {
  if (FOctetLength != -1) {
    return FOctetLength;
  }
  if (FLength == -1) {
    return 0;  // neither length is known
  }
  if (IsCharType(FType)) {
    return FLength + 1;
  }
  if (IsWideCharType(FType)) {
    return FLength * 2 + 2;
  }
  return FLength;
}

Integer TODBCDescriptor::GetNumPrecRadix() const { return IsDecimalType(GetConciseType()) ? 10 : 0; }

SmallInt TODBCDescriptor::GetPrecision() const { return IsPrecisionType(GetConciseType()) ? FPrecision : 0; }

SmallInt TODBCDescriptor::GetScale() const { return IsScaleType(GetConciseType()) ? FScale : 0; }

// With an owner the answer follows the current concise type, even before SetInternalType has run;
// a stand-alone record falls back on its stored internal code. A negative code means no internal
// type and counts as unsigned.
bool TODBCDescriptor::GetSigned() const {
  Integer Internal = FInternalType;
  if (FOwner != nullptr) {
    Word SubType = 0;
    FOwner->ConvertConciseTypeToInternalType(GetConciseType(), Internal, SubType);
  }
  return Internal >= 0 && IsNumericDataType(static_cast<Word>(Internal));
}

Integer TODBCDescriptor::GetDatetimeIntervalPrecision() const {
  return FType == SQL_INTERVAL ? FDatetimeIntervalPrecision : 0;
}

void TODBCDescriptor::SetType(SmallInt Value) {
  // Repeating the current type keeps lengths, precision and the binding. SQL_C_DEFAULT is exempt,
  // so setting it again still applies the defaults and unbinds.
  if (Value != SQL_C_DEFAULT && Value == FType) {
    return;
  }
  Modified();
  // The sub-code has a meaning for these two verbose types only; a stale one would make
  // SetConciseType misjudge the next change.
  if (Value != SQL_DATETIME && Value != SQL_INTERVAL) {
    FDatetimeIntervalCode = 0;
  }
  FType = Value;
  // From here the octet length follows FLength. If FLength is -1 as well, both getters answer 0
  // until a length is set.
  FOctetLength = -1;
  switch (Value) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      // One character by default, which GetOctetLength reports as 2 bytes for SQL_CHAR and 4 for
      // SQL_WCHAR.
      FLength = 1;
      FPrecision = 0;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      FPrecision = 38;
      FScale = 0;
      break;
    case SQL_INTERVAL:
      FDatetimeIntervalPrecision = 2;
      break;
    default:
      FPrecision = 0;
      break;
  }
  // Has to follow the switch, whose default branch zeroes the precision. It tests the concise
  // type, so the sub-code must already be stored: SQL_DATETIME with sub-code 3 gets precision 6,
  // with sub-code 1 (a date) it keeps 0.
  if (HasFractionalSeconds(GetConciseType())) {
    FPrecision = 6;
  }
}

void TODBCDescriptor::SetConciseType(SmallInt Value) {
  if (Value >= SQL_TYPE_DATE && Value <= SQL_TYPE_TIMESTAMP) {
    // Going from 91 to 93 leaves the verbose type at SQL_DATETIME, so SetType would return early
    // and the record would stay bound; the change is therefore reported here.
    if (Value != 90 + FDatetimeIntervalCode) {
      Modified();
    }
    // Stored before SetType, which reads the sub-code to choose the default precision.
    FDatetimeIntervalCode = static_cast<SmallInt>(Value - 90);
    SetType(SQL_DATETIME);
  } else if (IsIntervalType(Value)) {
    if (Value != 100 + FDatetimeIntervalCode) {
      Modified();
    }
    FDatetimeIntervalCode = static_cast<SmallInt>(Value - 100);
    SetType(SQL_INTERVAL);
  } else {
    // Clearing a date/time sub-code changes the concise type even when the verbose type
    // stays, so it unbinds like every other change.
    if (FDatetimeIntervalCode != 0) {
      Modified();
      FDatetimeIntervalCode = 0;
    }
    SetType(Value);
  }
}

void TODBCDescriptor::SetDatetimeIntervalCode(SmallInt Value) {
  if (Value != FDatetimeIntervalCode) {
    Modified();
    FDatetimeIntervalCode = Value;
  }
}

// Storing one length marks the other as derived, so the two cannot contradict each other.
// SetOctetLength does the same the other way round.
void TODBCDescriptor::SetLength(SQLLEN Value) {
  if (Value != FLength) {
    Modified();
    FLength = Value;
    FOctetLength = -1;
  }
}

void TODBCDescriptor::SetOctetLength(SQLLEN Value) {
  if (Value != FOctetLength) {
    Modified();
    FOctetLength = Value;
    FLength = -1;
  }
}

// Neither length is marked as derived here, so later reads return both values as given, even when
// they do not match by the terminator rule.
void TODBCDescriptor::SetExtendedLength(SQLLEN Length, SQLLEN OctetLength) {
  if (Length != FLength || OctetLength != FOctetLength) {
    Modified();
  }
  FLength = Length;
  FOctetLength = OctetLength;
}

// The type has to be set first: a precision given while the type carries none is dropped without
// an error, and a later SetType would overwrite it with its default.
void TODBCDescriptor::SetPrecision(SmallInt Value) {
  if (IsPrecisionType(GetConciseType()) && Value != FPrecision) {
    Modified();
    FPrecision = Value;
  }
}

void TODBCDescriptor::SetScale(SmallInt Value) {
  if (IsScaleType(GetConciseType()) && Value != FScale) {
    Modified();
    FScale = Value;
  }
}

void TODBCDescriptor::SetDatetimeIntervalPrecision(Integer Value) {
  if (FType == SQL_INTERVAL && Value != FDatetimeIntervalPrecision) {
    Modified();
    FDatetimeIntervalPrecision = Value;
  }
}

// Call after type and lengths are set, since DefLength is computed once here and does not follow
// later length changes.
void TODBCDescriptor::SetInternalType(Word InternalType, Word InternalSubType) {
  FInternalType = InternalType;
  FInternalSubType = InternalSubType;
  SQLLEN Size = TODBCDescriptors::GetDefBufferSize(GetConciseType());
  // A size of 0 stands for a type without a fixed buffer size. The stored length is then used, or
  // else the octet length less its terminator: 22 octets give 10 for dtWStr, 21 for dtAStr and 22
  // for a type that is not text.
  if (Size == 0) {
    if (FLength != -1) {
      Size = FLength;
    } else if (InternalType == dtAStr || InternalType == dtMemo) {
      Size = FOctetLength - 1;
    } else if (InternalType == dtWStr || InternalType == dtWideMemo) {
      Size = FOctetLength / 2 - 1;
    } else {
      Size = FOctetLength;
    }
  }
  // A buffer without room (octet length 0 or unknown) holds nothing; never a negative size.
  FDefLength = Size < 0 ? 0 : Size;
}

// Concise date/time and interval codes are refused because FType holds the verbose type and the
// sub-code is kept apart. Other values are left to CheckConciseType, which differs for C types and
// SQL types.
bool TODBCDescriptor::CheckType(SmallInt Value) const {
  if (Value == SQL_DATETIME || Value == SQL_INTERVAL) {
    return true;
  }
  if ((Value >= SQL_TYPE_DATE && Value <= SQL_TYPE_TIMESTAMP) || IsIntervalType(Value)) {
    return false;  // concise codes, not verbose types
  }
  return CheckConciseType(Value);
}

// Tests the stored precision and scale, not the getters, so a value out of range fails the check
// even where the current type would hide it.
bool TODBCDescriptor::IsConsistent() const {
  const SmallInt MaxPrecision = FOwner != nullptr ? FOwner->GetMaxPrecision() : DefaultMaxPrecision;
  const SmallInt MaxScale = FOwner != nullptr ? FOwner->GetMaxScale() : DefaultMaxScale;
  return CheckType(FType) && FPrecision >= 0 && FPrecision <= MaxPrecision && FScale >= 0 && FScale <= MaxScale;
}

bool TODBCDescriptor::SetDataPtr(SQLPOINTER /*Value*/) { return IsConsistent(); }

// ---- TAppDesc ----

bool TAppDesc::Assign(const TODBCBaseDescriptor &Source) {
  TODBCDescriptor::Assign(Source);
  // Only another application record has pointers to copy; any other source leaves the indicator
  // and octet-length pointers as they were.
  if (const auto *App = dynamic_cast<const TAppDesc *>(&Source)) {
    FIndicatorPtr = App->FIndicatorPtr;
    FOctetLengthPtr = App->FOctetLengthPtr;
    return SetDataPtr(App->FDataPtr);
  }
  return SetDataPtr(nullptr);
}

bool TAppDesc::CheckConciseType(SmallInt Value) const { return IsValidCType(Value); }

bool TAppDesc::SetDataPtr(SQLPOINTER Value) {
  const bool IsAPD = FOwner != nullptr && FOwner->DescType() == TODBCDescriptorType::dtAPD;
  // Setters clear the pointer through Modified when they change a field, so the next non-null
  // pointer after such a change goes through the check below. In an APD even a null pointer on an
  // unbound record is checked and resolves the internal type.
  if (FDataPtr != nullptr || (Value == nullptr && !IsAPD)) {
    FDataPtr = Value;
    return true;
  }
  if (!IsConsistent()) {
    return false;
  }
  const Integer Internal = TODBCDescriptors::ConvertCTypeToInternalType(GetConciseType());
  if (Internal < 0) {
    return false;
  }
  SetInternalType(static_cast<Word>(Internal), 0);
  FDataPtr = Value;
  return true;
}

void TAppDesc::SetOctetLength(SQLLEN Value) {
  // The concise type must be set before the octet length, because it decides whether Value is used
  // at all.
  const Integer Size = TODBCDescriptors::GetDefBufferSize(GetConciseType());
  TODBCDescriptor::SetOctetLength(Size != 0 ? Size : Value);
}

// The indicator and octet-length pointers survive a change; only the data pointer is dropped.
void TAppDesc::Modified() {
  FDataPtr = nullptr;
  FChanged = true;
}

SQLLEN TAppDesc::GetRowDataSkip() const {
  // Bind type 0 is column-wise binding, where each column is an array of its own and the step is
  // the size of one element.
  const SQLLEN BindType = FOwner != nullptr ? FOwner->BindType : 0;
  return BindType != 0 ? BindType : GetOctetLength();
}

SQLLEN TAppDesc::GetRowIndSkip() const {
  const SQLLEN BindType = FOwner != nullptr ? FOwner->BindType : 0;
  return BindType != 0 ? BindType : static_cast<SQLLEN>(sizeof(SQLLEN));
}

SQLLEN TAppDesc::RowOffset(SQLULEN Row, SQLLEN Step) const {
  // Unsigned arithmetic: an absurd row or step wraps instead of overflowing.
  SQLULEN Offset = Row * static_cast<SQLULEN>(Step);
  // The offset is read through the pointer on each call, so the application can move its buffers
  // between fetches without binding again. With a bind type of 40 and an offset of 16, row 3 lies
  // 3 * 40 + 16 = 136 bytes past the bound address.
  if (FOwner != nullptr && FOwner->BindOffsetPtr != nullptr) {
    Offset += static_cast<SQLULEN>(*FOwner->BindOffsetPtr);
  }
  return static_cast<SQLLEN>(Offset);
}

namespace {

// Offset counts bytes, not elements of T: an offset of 40 moves an SQLLEN pointer by 40 bytes. The
// sum is made on uintptr_t, so a negative offset wraps to the lower address it stands for.
template <class T>
T *OffsetPointer(T *Base, SQLLEN Offset) noexcept {
  if (Base == nullptr) {
    return nullptr;  // the bind offset applies to bound buffers only
  }
  return reinterpret_cast<T *>(reinterpret_cast<uintptr_t>(Base) + static_cast<uintptr_t>(Offset));
}

}  // namespace

SQLPOINTER TAppDesc::GetDataPtrByRow(SQLULEN Row) const {
  return OffsetPointer(FDataPtr, RowOffset(Row, GetRowDataSkip()));
}

SQLLEN *TAppDesc::GetIndicatorPtrByRow(SQLULEN Row) const {
  return OffsetPointer(FIndicatorPtr, RowOffset(Row, GetRowIndSkip()));
}

SQLLEN *TAppDesc::GetOctetLengthPtrByRow(SQLULEN Row) const {
  return OffsetPointer(FOctetLengthPtr, RowOffset(Row, GetRowIndSkip()));
}

// ---- TIPDesc ----

TIPDesc::TIPDesc(TODBCDescriptors *Owner) noexcept : TODBCDescriptor(Owner) {
  // Replaces the inherited SQL_C_DEFAULT, which is a C type code. With the unresolved marker, the
  // first SetDataPtr does the type resolution.
  FType = SQL_UNKNOWN_TYPE;
  FInternalType = InternalTypeUnresolved;
}

bool TIPDesc::Assign(const TODBCBaseDescriptor &Source) {
  TODBCDescriptor::Assign(Source);
  if (const auto *Param = dynamic_cast<const TIPDesc *>(&Source)) {
    FName = Param->FName;
    // Only a parameter record has a parameter type; copying from a row record takes the column
    // name and leaves the parameter type alone.
    FParameterType = Param->FParameterType;
  } else if (const auto *Row = dynamic_cast<const TIRDesc *>(&Source)) {
    FName = Row->GetName();
  }
  return SetDataPtr(nullptr);
}

bool TIPDesc::CheckConciseType(SmallInt Value) const { return IsValidSQLType(Value); }

bool TIPDesc::SetDataPtr(SQLPOINTER /*Value*/) {
  // Modified puts the marker back, so the resolution is repeated after a change and skipped
  // otherwise.
  if (FInternalType != InternalTypeUnresolved) {
    return true;
  }
  // SQL_UNKNOWN_TYPE may fail the consistency check and still go on to the conversion, which
  // decides whether it has an internal code.
  if (!IsConsistent() && FType != SQL_UNKNOWN_TYPE) {
    return false;
  }
  Integer Internal = -1;
  Word SubType = 0;
  if (FOwner != nullptr) {
    FOwner->ConvertConciseTypeToInternalType(GetConciseType(), Internal, SubType);
  } else {
    ConciseTypeToInternalType(GetConciseType(), Internal, SubType);
  }
  if (Internal < 0) {
    return false;
  }
  if (FOwner != nullptr) {
    // Runs between conversion and storing, so the owner and its statement get their say on the
    // codes before DefLength is computed from them.
    FOwner->AdjustParamType(FOwner->Statement(), Internal, SubType);
  }
  SetInternalType(static_cast<Word>(Internal), SubType);
  return true;
}

// Binding the same SQL type, sizes and direction again changes no field, so Modified does not run
// and the resolved type and value block are kept.
void TIPDesc::BindParameter(SmallInt InputOutputType, SmallInt ParameterType, SQLULEN ColumnSize,
                            SmallInt DecimalDigits, SQLLEN BufferLength) {
  const SmallInt MaxScale = FOwner != nullptr ? FOwner->GetMaxScale() : DefaultMaxScale;
  if (IsDecimalType(ParameterType) && (DecimalDigits < 0 || DecimalDigits > MaxScale)) {
    throw EODBCError(TSQLState::ssHY104);
  }
  SetParameterType(InputOutputType);
  // Must come before the sizes, because SetType fills in defaults. DECIMAL(10, 2) first gets
  // precision 38 and scale 0, then 10 and 2 below.
  SetConciseType(ParameterType);
  if (IsDecimalType(ParameterType)) {
    SetPrecision(static_cast<SmallInt>(ColumnSize));
    SetScale(DecimalDigits);
  } else if (IsIntegerType(ParameterType)) {
    SetPrecision(static_cast<SmallInt>(ColumnSize));
  } else if (ParameterType == SQL_CHAR || ParameterType == SQL_VARCHAR) {
    // BufferLength is stored as the octet length as given, not derived from ColumnSize.
    SetExtendedLength(static_cast<SQLLEN>(ColumnSize), BufferLength);
  } else {
    // The octet length is derived afterwards: SQL_WVARCHAR with ColumnSize 10 reports 22 octets.
    SetLength(static_cast<SQLLEN>(ColumnSize));
    if (HasFractionalSeconds(ParameterType)) {
      SetPrecision(DecimalDigits);
    }
  }
}

void TIPDesc::SetParameterType(SmallInt Value) {
  if (Value != FParameterType) {
    Modified();
    FParameterType = Value;
  }
}

void TIPDesc::SetUnnamed(SmallInt Value) {
  if (Value == SQL_UNNAMED) {
    FName.clear();
  }
}

SmallInt TIPDesc::GetFixedPrecScale() const { return IsDecimalType(GetConciseType()) ? SQL_TRUE : SQL_FALSE; }

Integer TIPDesc::TypeInfoIndex() const {
  QN_ASSERT(FOwner != nullptr, u"Descriptor record without a descriptor");
  // A negative index means not looked up; Modified resets it, so a changed type or length leads to
  // a new lookup.
  if (FTypeInfoIndex < 0) {
    const SQLLEN Length = GetLength();
    FTypeInfoIndex = FOwner->Catalog().GetTypeInfoIndex(GetConciseType(), FInternalSubType,
                                                        static_cast<UInt64>(Length < 0 ? 0 : Length));
  }
  return FTypeInfoIndex;
}

TODBCDescTypeInfo TIPDesc::TypeInfo() const {
  // Fetched first because TypeInfoIndex asserts that there is an owner before the next line uses
  // it.
  const Integer Index = TypeInfoIndex();
  return FOwner->Catalog().GetDescTypeInfo(Index);
}

String TIPDesc::GetTypeName() const { return TypeInfo().TypeName; }

String TIPDesc::GetLocalTypeName() const { return VarToStr(TypeInfo().LocalTypeName); }

Integer TIPDesc::GetCaseSensitive() const { return TypeInfo().CaseSensitive; }

void TIPDesc::Modified() {
  FTypeInfoIndex = -1;
  FInternalType = InternalTypeUnresolved;
  // Swapping with an empty temporary hands the old block over to be freed at the end of the
  // statement; clear could keep the memory allocated.
  TBytes().swap(FTmpData);
}

// ---- TIRDesc ----

namespace {

TODBCDescStatement &DescStatement(const TODBCDescriptors &Owner) {
  auto *S = dynamic_cast<TODBCDescStatement *>(Owner.Statement());
  QN_ASSERT(S != nullptr, u"Row descriptor without a statement");
  return *S;
}

}  // namespace

// A null Value is accepted here, but the getters that go through Field then raise the assertion.
void TIRDesc::SetFieldDesc(TFieldDesc *Value) noexcept {
  FFieldDesc = Value;
  FTypeInfoIndex = -1;
}

const TFieldDesc &TIRDesc::Field() const {
  QN_ASSERT(FOwner != nullptr && FFieldDesc != nullptr, u"Row descriptor without a field");
  return *FFieldDesc;
}

SmallInt TIRDesc::GetConciseType() const {
  const TFieldDesc &F = Field();
  return FOwner->ConvertInternalTypeToConciseType(F.DataType(), FOwner->GetFieldSubType(F));
}

// Folds the concise code back into the verbose one: 93 becomes SQL_DATETIME and 101 to 113 become
// SQL_INTERVAL, matching what a stored record keeps in FType.
SmallInt TIRDesc::GetType() const {
  const SmallInt Concise = GetConciseType();
  if (Concise >= SQL_TYPE_DATE && Concise <= SQL_TYPE_TIMESTAMP) {
    return SQL_DATETIME;
  }
  if (IsIntervalType(Concise)) {
    return SQL_INTERVAL;
  }
  return Concise;
}

SmallInt TIRDesc::GetDatetimeIntervalCode() const {
  Variant SubType;
  TODBCDescriptors::ConvertConciseTypeToSqlType(GetConciseType(), SubType);
  return static_cast<SmallInt>(VariantToInteger(SubType));
}

// A text column is sized in the characters it was declared with; the field's own length
// counts the bytes its buffer holds, up to several a character.
SQLLEN TIRDesc::GetLength() const {
  const TFieldDesc &F = Field();
  const Word Sub = FOwner->GetFieldSubType(F);
  if (Sub == dtAStr || Sub == dtWStr || Sub == dtFixedChar || Sub == dtFixedWideChar) {
    // A field of another class, or one whose DBLength is not positive, falls through to the plain
    // field length.
    const auto *Rk = dynamic_cast<const TRkFieldDesc *>(&F);
    if (Rk != nullptr && Rk->DBLength() > 0) {
      return Rk->DBLength();
    }
  }
  return F.Length();
}

SmallInt TIRDesc::GetPrecision() const {
  const SmallInt Concise = GetConciseType();
  if ((Concise == SQL_NUMERIC || Concise == SQL_DECIMAL) && Field().Length() == 0) {
    // GetColumnSize reads the length, scale and signedness but not the precision, so this call
    // cannot come back here.
    return ClampToSmallInt(GetColumnSize());  // no declared precision: the largest
  }
  if (IsDecimalType(Concise) || IsIntervalType(Concise) || IsIntegerType(Concise)) {
    // For these types the field's length is taken as the precision, clamped to what SmallInt can
    // hold.
    return ClampToSmallInt(Field().Length());
  }
  return 0;
}

SmallInt TIRDesc::GetScale() const {
  const SmallInt Concise = GetConciseType();
  if (IsDecimalType(Concise) || HasFractionalSeconds(Concise)) {
    // For types with fractional seconds the field's scale gives the number of fractional digits.
    return ClampToSmallInt(Field().Scale());
  }
  return 0;
}

Integer TIRDesc::GetDatetimeIntervalPrecision() const { return GetType() == SQL_INTERVAL ? 2 : 0; }

bool TIRDesc::GetSigned() const { return IsNumericDataType(Field().DataType()); }

Integer TIRDesc::GetNumPrecRadix() const {
  const SmallInt Concise = GetConciseType();
  return VariantToInteger(FOwner->Catalog().GetNumPrecRadix(Concise));
}

SQLLEN TIRDesc::GetOctetLength() const {
  const SmallInt Concise = GetConciseType();
  // Takes the field's own length, not GetLength, which may count declared characters instead of
  // bytes.
  return VariantToInteger(FOwner->Catalog().GetOctetLength(Concise, LengthArg(Field().Length())));
}

Integer TIRDesc::GetDisplaySize() const {
  // Needed here because TIBookmarkDesc inherits this method while its own getters never pass
  // through Field, which otherwise checks the owner.
  QN_ASSERT(FOwner != nullptr, u"Descriptor record without a descriptor");
  const SmallInt Concise = GetConciseType();
  return FOwner->Catalog().GetDisplaySize(Concise, LengthArg(GetLength()), GetScale(), !GetSigned());
}

SmallInt TIRDesc::GetFixedPrecScale() const {
  const TFieldDesc &F = Field();
  switch (F.DataType()) {
    case dtFloat:
    case dtBCD:
    case dtFMTBCD:
    case dtODBCNumeric:
    case dtODBCDecimal:
      return F.Fixed() ? SQL_TRUE : SQL_FALSE;
    default:
      return SQL_FALSE;
  }
}

// The origin answers read the record set's extended field information, which it reads on
// the first such question.
Integer TIRDesc::GetAutoUniqueValue() const {
  // Has to run before the field is asked, since IsAutoIncrement rests on the extended information;
  // GetBaseColumnName keeps the same order.
  DescStatement(*FOwner).EnsureExtFieldsInfo();
  return Field().IsAutoIncrement() ? SQL_TRUE : SQL_FALSE;
}

// The name the server gave the column: two columns may share it.
String TIRDesc::GetName() const { return Field().GivenName(); }

String TIRDesc::GetBaseColumnName() const {
  DescStatement(*FOwner).EnsureExtFieldsInfo();
  return Field().ActualName();
}

SmallInt TIRDesc::GetUnnamed() const { return Field().Name().empty() ? SQL_UNNAMED : SQL_NAMED; }

SmallInt TIRDesc::GetNullable() const {
  const TFieldDesc &F = Field();
  return DescStatement(*FOwner).GetFieldNullable(F) ? SQL_NULLABLE : SQL_NO_NULLS;
}

SmallInt TIRDesc::GetUpdatable() const { return Field().ReadOnly() ? SQL_ATTR_READONLY : SQL_ATTR_WRITE; }

// Splits the table's full name and picks one part. A name that splits into schema and table only
// gives the connection's current catalog for tpCatalog; the table name itself has no such
// fallback.
String TIRDesc::TablePart(TTablePart Part) const {
  const TFieldDesc &F = Field();
  TODBCDescStatement &S = DescStatement(*FOwner);
  S.InitExtFieldsInfo();
  String FullName;
  // A column without a known table, such as an expression, ends here with an empty text, before
  // the fallbacks to the current schema or catalog.
  if (!S.GetFieldTableName(F, FullName)) {
    return String();
  }
  const TSQLInfo &Info = S.GetSQLInfo();
  TSQLObjectInfo Parts;
  Info.SplitObjectName(FullName, Parts);
  switch (Part) {
    case TTablePart::tpName:
      return Info.UnQuote(Parts.Name);
    case TTablePart::tpSchema:
      return Parts.Schema.empty() ? FOwner->DescConnection().GetCurrentSchema() : Info.UnQuote(Parts.Schema);
    case TTablePart::tpCatalog:
      return Parts.Catalog.empty() ? FOwner->DescConnection().GetCurrentCatalog() : Info.UnQuote(Parts.Catalog);
  }
  return String();
}

String TIRDesc::GetTableName() const { return TablePart(TTablePart::tpName); }

String TIRDesc::GetSchemaName() const { return TablePart(TTablePart::tpSchema); }

String TIRDesc::GetCatalogName() const { return TablePart(TTablePart::tpCatalog); }

Integer TIRDesc::TypeInfoIndex() const {
  // The index is kept until SetFieldDesc points the record at a field again; a negative lookup
  // result is not kept as an answer and is asked for anew.
  if (FTypeInfoIndex < 0) {
    const TFieldDesc &F = Field();
    const SmallInt Concise = GetConciseType();
    FTypeInfoIndex = FOwner->Catalog().GetTypeInfoIndex(Concise, FOwner->GetFieldSubType(F), F.Length());
  }
  return FTypeInfoIndex;
}

TODBCDescTypeInfo TIRDesc::TypeInfo() const {
  const Integer Index = TypeInfoIndex();
  return FOwner->Catalog().GetDescTypeInfo(Index);
}

String TIRDesc::GetTypeName() const { return TypeInfo().TypeName; }

String TIRDesc::GetLocalTypeName() const { return VarToStr(TypeInfo().LocalTypeName); }

String TIRDesc::GetLiteralPrefix() const { return VarToStr(TypeInfo().LiteralPrefix); }

String TIRDesc::GetLiteralSuffix() const { return VarToStr(TypeInfo().LiteralSuffix); }

Integer TIRDesc::GetCaseSensitive() const { return TypeInfo().CaseSensitive; }

SmallInt TIRDesc::GetSearchable() const { return TypeInfo().Searchable; }

}  // namespace qn
