/*
 * Reads, writes and copies ODBC descriptors, both the header fields held on the descriptor itself
 * and the fields of its numbered records. A read first makes sure a statement's row descriptor is
 * ready, then answers header fields directly and looks record fields up in a sorted compile-time
 * table that says which record kinds answer and how wide the result is. A write rejects fields the
 * descriptor kind may not change, grows the record count when needed and then goes through the
 * record's own setters. Failures are mostly recorded as a SQLSTATE on the descriptor, and the
 * call's code is then taken from it.
 */
#include "odbc/api/ODBCDescEntries.h"

#include <algorithm>
#include <cstring>

#include "odbc/api/ODBCArgs.h"
#include "odbc/api/ODBCCall.h"
#include "odbc/handles/ODBCDescRecords.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/handles/ODBCStatement.h"

namespace qn {

namespace {

using TKind = TODBCDescriptorType;

// An explicitly allocated descriptor (dtCustom) counts as an application one, because ODBC lets
// such a handle stand in for a statement's ARD or APD but not for its implementation descriptors.
bool IsAppKind(TKind Kind) noexcept { return Kind == TKind::dtCustom || Kind == TKind::dtARD || Kind == TKind::dtAPD; }

// Records the state and yields SQL_ERROR in one expression, so a check can leave with "return
// Fail(...)" and the diagnostic cannot be forgotten.
SQLRETURN Fail(TODBCObject &Obj, TSQLState State) {
  Obj.AddError(State);
  return SQL_ERROR;
}

// T decides how many bytes land in the caller's buffer, so callers spell it out instead of letting
// it be deduced: Put<SQLSMALLINT> writes 2 bytes, Put<SQLINTEGER> writes 4. The copy goes through
// memcpy because an application's buffer need not be aligned for T.
template <class T>
void Put(SQLPOINTER Value, T V) {
  CheckOutPointer(Value, "ValuePtr");
  std::memcpy(Value, &V, sizeof(V));
}

// ODBC measures the text buffer of SQLGetDescFieldW in bytes and that of SQLGetDescRecW in
// characters; the last argument of PutWideStringArg is true here and false in DescGetRec. The
// outcome goes to D through CheckError and is not returned, so callers must finish with
// D.ReturnCode().
void PutText(TODBCDescriptors &D, StringView Text, SQLPOINTER Value, SQLINTEGER BufferLength,
             SQLINTEGER *StringLength) {
  Int64 Length = 0;
  D.CheckError(PutWideStringArg(Text, Value, BufferLength, Length, true));
  if (StringLength != nullptr) {
    *StringLength = ClampToInteger(Length);
  }
}

// ReadyToRead: an implementation row descriptor is read only for a statement that has
// left its inactive state; a delayed preparation runs first. SQL_SUCCESS to go on.
SQLRETURN ReadyToRead(TODBCDescriptors &D) {
  // Application and parameter descriptors, and a row descriptor without a statement, have nothing
  // to wait for.
  if (D.DescType() != TKind::dtIRD || D.Statement() == nullptr) {
    return SQL_SUCCESS;
  }
  TODBCStatement &S = *D.Statement();
  if (S.State() == TStatementState::ssInactive) {
    return Fail(D, TSQLState::ssHY007);
  }
  // Compared with SQL_ERROR alone, so a preparation that ends with SQL_SUCCESS_WITH_INFO still
  // lets the read go on.
  if (S.NeedToPrepare() && S.RunPrepare() == SQL_ERROR) {
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

// RecordFor: the record RecNumber names (0: the bookmark record), or nullptr after
// recording 07009. Numbers above the count are the caller's to handle.
TODBCBaseDescriptor *RecordFor(TODBCDescriptors &D, SQLSMALLINT RecNumber) {
  // ODBC bookmarks belong to rows, so record 0 is refused for both parameter descriptor kinds, and
  // for the other kinds when no bookmark record exists. The null check also protects the reference
  // callers form from the result.
  if (RecNumber == 0) {
    if (D.DescType() == TKind::dtAPD || D.DescType() == TKind::dtIPD || D.Bookmark() == nullptr) {
      D.AddError(TSQLState::ss07009);
      return nullptr;
    }
    return D.Bookmark();
  }
  return &D.GetItem(RecNumber);
}

// ODBC passes integer fields inside the pointer argument itself. Only the low 32 bits count, as an
// application may leave the upper half of a 64-bit pointer unset: 0x00000000FFFFFFFF gives -1.
Integer LowInteger(SQLPOINTER Value) noexcept {
  return static_cast<Integer>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Value)));
}

// Same idea for 16-bit fields: a Value of 0xFFFF, or one with all bits set, gives -1, and 0x10004
// gives 4.
SmallInt LowSmallInt(SQLPOINTER Value) noexcept {
  return static_cast<SmallInt>(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(Value)));
}

// Length fields are as wide as a pointer, so nothing is cut off and the application must pass a
// full-width value: on a 64-bit build 0x00000000FFFFFFFF stays 4294967295 here, where LowInteger
// would give -1.
SQLLEN WholeLen(SQLPOINTER Value) noexcept { return static_cast<SQLLEN>(reinterpret_cast<intptr_t>(Value)); }

// TFieldValue: the C type a record field is written as.
enum class TFieldValue : Byte { fvSmallInt, fvInteger, fvLength, fvPointer, fvText };

// TFieldSource: which records answer a field.
enum class TFieldSource : Byte {
  fsEvery,           // every record
  fsImplementation,  // every record of an implementation descriptor; others write nothing
  fsRecordKind,      // row or parameter records with their own answer; others write nothing
  fsApplication,     // application records; others give a null pointer
};

// TFieldAnswer: a number, an address or a text, as the entry's value says.
struct TFieldAnswer {
  // GetRecordField reads just the member that the entry's TFieldValue selects. The defaults matter
  // too: an answer nobody filled in is written as a null pointer for pointer fields.
  Int64 Number = 0;
  SQLPOINTER Pointer = nullptr;
  String Text;
};

TFieldAnswer Num(Int64 V) { return {V, nullptr, String()}; }
TFieldAnswer Ptr(SQLPOINTER V) { return {0, V, String()}; }
TFieldAnswer Txt(String V) { return {0, nullptr, std::move(V)}; }

using TAnyField = TFieldAnswer (*)(TODBCBaseDescriptor &);
using TRowField = TFieldAnswer (*)(TIRDesc &);
using TParamField = TFieldAnswer (*)(TIPDesc &);
using TAppField = TFieldAnswer (*)(TAppDesc &);

// One row of the lookup table. Source decides which function pointers may be used: Any for fsEvery
// and fsImplementation, Row and Param for fsRecordKind, App for fsApplication. With fsRecordKind
// either of the two may be null, meaning that record kind has no answer.
struct TRecordFieldEntry {
  SQLSMALLINT Field;
  TFieldValue Value;
  TFieldSource Source;
  TAnyField Any;
  TRowField Row;
  TParamField Param;
  TAppField App;
};

// The four builders below keep Source and the filled pointer in step, so a table row cannot name a
// source whose function is left in the wrong slot. They are constexpr, and the captureless lambdas
// convert to plain function pointers, which lets the table be checked at compile time.
constexpr TRecordFieldEntry Every(SQLSMALLINT Field, TFieldValue Value, TAnyField Any) {
  return {Field, Value, TFieldSource::fsEvery, Any, nullptr, nullptr, nullptr};
}
constexpr TRecordFieldEntry Implementation(SQLSMALLINT Field, TFieldValue Value, TAnyField Any) {
  return {Field, Value, TFieldSource::fsImplementation, Any, nullptr, nullptr, nullptr};
}
constexpr TRecordFieldEntry ByKind(SQLSMALLINT Field, TFieldValue Value, TRowField Row, TParamField Param) {
  return {Field, Value, TFieldSource::fsRecordKind, nullptr, Row, Param, nullptr};
}
// Takes no TFieldValue, since the application-only fields in the table are all addresses.
constexpr TRecordFieldEntry Application(SQLSMALLINT Field, TAppField App) {
  return {Field, TFieldValue::fvPointer, TFieldSource::fsApplication, nullptr, nullptr, nullptr, App};
}

using V = TFieldValue;

// The record fields SQLGetDescFieldW answers, sorted by identifier.
constexpr TRecordFieldEntry RecordFieldTable[] = {
    Every(SQL_DESC_CONCISE_TYPE, V::fvSmallInt, [](TODBCBaseDescriptor &R) { return Num(R.GetConciseType()); }),
    ByKind(
        SQL_DESC_DISPLAY_SIZE, V::fvLength, [](TIRDesc &R) { return Num(R.GetDisplaySize()); }, nullptr),
    Implementation(SQL_DESC_UNSIGNED, V::fvSmallInt, [](TODBCBaseDescriptor &R) { return Num(R.GetUnsigned()); }),
    ByKind(
        SQL_DESC_FIXED_PREC_SCALE, V::fvSmallInt, [](TIRDesc &R) { return Num(R.GetFixedPrecScale()); },
        [](TIPDesc &P) { return Num(P.GetFixedPrecScale()); }),
    ByKind(
        SQL_DESC_UPDATABLE, V::fvSmallInt, [](TIRDesc &R) { return Num(R.GetUpdatable()); }, nullptr),
    ByKind(
        SQL_DESC_AUTO_UNIQUE_VALUE, V::fvInteger, [](TIRDesc &R) { return Num(R.GetAutoUniqueValue()); }, nullptr),
    ByKind(
        SQL_DESC_CASE_SENSITIVE, V::fvInteger, [](TIRDesc &R) { return Num(R.GetCaseSensitive()); },
        [](TIPDesc &P) { return Num(P.GetCaseSensitive()); }),
    ByKind(
        SQL_DESC_SEARCHABLE, V::fvSmallInt, [](TIRDesc &R) { return Num(R.GetSearchable()); }, nullptr),
    ByKind(
        SQL_DESC_TYPE_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetTypeName()); },
        [](TIPDesc &P) { return Txt(P.GetTypeName()); }),
    ByKind(
        SQL_DESC_TABLE_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetTableName()); }, nullptr),
    ByKind(
        SQL_DESC_SCHEMA_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetSchemaName()); }, nullptr),
    ByKind(
        SQL_DESC_CATALOG_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetCatalogName()); }, nullptr),
    ByKind(
        SQL_DESC_LABEL, V::fvText, [](TIRDesc &R) { return Txt(R.GetLabel()); }, nullptr),
    ByKind(
        SQL_DESC_BASE_COLUMN_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetBaseColumnName()); }, nullptr),
    ByKind(
        SQL_DESC_BASE_TABLE_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetBaseTableName()); }, nullptr),
    Every(SQL_DESC_DATETIME_INTERVAL_PRECISION, V::fvInteger,
          [](TODBCBaseDescriptor &R) { return Num(R.GetDatetimeIntervalPrecision()); }),
    ByKind(
        SQL_DESC_LITERAL_PREFIX, V::fvText, [](TIRDesc &R) { return Txt(R.GetLiteralPrefix()); }, nullptr),
    ByKind(
        SQL_DESC_LITERAL_SUFFIX, V::fvText, [](TIRDesc &R) { return Txt(R.GetLiteralSuffix()); }, nullptr),
    ByKind(
        SQL_DESC_LOCAL_TYPE_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetLocalTypeName()); },
        [](TIPDesc &P) { return Txt(P.GetLocalTypeName()); }),
    Every(SQL_DESC_NUM_PREC_RADIX, V::fvInteger, [](TODBCBaseDescriptor &R) { return Num(R.GetNumPrecRadix()); }),
    ByKind(SQL_DESC_PARAMETER_TYPE, V::fvSmallInt, nullptr, [](TIPDesc &P) { return Num(P.GetParameterType()); }),
    ByKind(
        SQL_DESC_ROWVER, V::fvSmallInt, [](TIRDesc &R) { return Num(R.GetRowver()); },
        [](TIPDesc &P) { return Num(P.GetRowver()); }),
    Every(SQL_DESC_TYPE, V::fvSmallInt, [](TODBCBaseDescriptor &R) { return Num(R.GetType()); }),
    Every(SQL_DESC_LENGTH, V::fvLength, [](TODBCBaseDescriptor &R) { return Num(R.GetColumnSize()); }),
    Application(SQL_DESC_OCTET_LENGTH_PTR, [](TAppDesc &A) { return Ptr(A.OctetLengthPtr()); }),
    Every(SQL_DESC_PRECISION, V::fvSmallInt, [](TODBCBaseDescriptor &R) { return Num(R.GetPrecision()); }),
    Every(SQL_DESC_SCALE, V::fvSmallInt, [](TODBCBaseDescriptor &R) { return Num(R.GetScale()); }),
    Every(SQL_DESC_DATETIME_INTERVAL_CODE, V::fvSmallInt,
          [](TODBCBaseDescriptor &R) { return Num(R.GetDatetimeIntervalCode()); }),
    ByKind(
        SQL_DESC_NULLABLE, V::fvSmallInt, [](TIRDesc &R) { return Num(R.GetNullable()); },
        [](TIPDesc &P) { return Num(P.GetNullable()); }),
    Application(SQL_DESC_INDICATOR_PTR, [](TAppDesc &A) { return Ptr(A.IndicatorPtr()); }),
    Application(SQL_DESC_DATA_PTR, [](TAppDesc &A) { return Ptr(A.DataPtr()); }),
    ByKind(
        SQL_DESC_NAME, V::fvText, [](TIRDesc &R) { return Txt(R.GetName()); },
        [](TIPDesc &P) { return Txt(P.GetName()); }),
    ByKind(
        SQL_DESC_UNNAMED, V::fvSmallInt, [](TIRDesc &R) { return Num(R.GetUnnamed()); },
        [](TIPDesc &P) { return Num(P.GetUnnamed()); }),
    Every(SQL_DESC_OCTET_LENGTH, V::fvLength, [](TODBCBaseDescriptor &R) { return Num(R.GetOctetLength()); }),
};

// GetRecordField finds entries by binary search, which would miss fields if a new row were put out
// of order. Sorting is by the numeric value of the identifier, not by its name.
static_assert(std::ranges::is_sorted(RecordFieldTable, {}, &TRecordFieldEntry::Field));
// In a sorted table equal identifiers are neighbours, so this proves there are no duplicates;
// lower_bound would reach only the first of two.
static_assert(std::ranges::adjacent_find(RecordFieldTable, {}, &TRecordFieldEntry::Field) ==
              std::end(RecordFieldTable));

// Answers one record field in two steps: the entry's Source picks the function that produces the
// answer, then its Value picks the width or text form it is written in. StringLength is set for
// text fields only; for the fixed-size ones it is left as the caller had it.
SQLRETURN GetRecordField(TODBCDescriptors &D, TODBCBaseDescriptor &Rec, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                         SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  const TRecordFieldEntry *Entry =
      std::ranges::lower_bound(RecordFieldTable, FieldIdentifier, {}, &TRecordFieldEntry::Field);
  // lower_bound gives the first entry not below the identifier, which may be a different field:
  // asking for 3 lands on SQL_DESC_DISPLAY_SIZE (6). The end test must come first, as an
  // identifier above the last row has no entry to compare.
  if (Entry == std::end(RecordFieldTable) || Entry->Field != FieldIdentifier) {
    return Fail(D, TSQLState::ssHY091);
  }
  const TKind Kind = D.DescType();
  TFieldAnswer Answer;
  switch (Entry->Source) {
    case TFieldSource::fsImplementation:
      if (Kind != TKind::dtIRD && Kind != TKind::dtIPD) {
        // A field that has no meaning for this descriptor is not an error: the caller's buffer
        // stays untouched and no state is added.
        return D.ReturnCode();
      }
      Answer = Entry->Any(Rec);
      break;
    case TFieldSource::fsEvery:
      Answer = Entry->Any(Rec);
      break;
    case TFieldSource::fsRecordKind:
      // Chosen by the record's dynamic type together with a non-null function.
      // SQL_DESC_DISPLAY_SIZE on a parameter record finds the TIPDesc but a null Param, so it
      // takes the last branch and writes nothing.
      if (auto *Row = dynamic_cast<TIRDesc *>(&Rec); Row != nullptr && Entry->Row != nullptr) {
        Answer = Entry->Row(*Row);
      } else if (auto *Param = dynamic_cast<TIPDesc *>(&Rec); Param != nullptr && Entry->Param != nullptr) {
        Answer = Entry->Param(*Param);
      } else {
        return D.ReturnCode();
      }
      break;
    case TFieldSource::fsApplication:
      // There is no early return for other records: Answer keeps its defaults and a null pointer
      // is written below.
      if (auto *App = dynamic_cast<TAppDesc *>(&Rec); App != nullptr) {
        Answer = Entry->App(*App);
      }
      break;
  }
  // The casts narrow a 64-bit number without a range check, so a new table row needs a TFieldValue
  // that holds everything its getter can return and matches the type ODBC gives the field.
  switch (Entry->Value) {
    case TFieldValue::fvSmallInt:
      Put<SQLSMALLINT>(Value, static_cast<SQLSMALLINT>(Answer.Number));
      break;
    case TFieldValue::fvInteger:
      Put<SQLINTEGER>(Value, static_cast<SQLINTEGER>(Answer.Number));
      break;
    case TFieldValue::fvLength:
      Put<SQLLEN>(Value, static_cast<SQLLEN>(Answer.Number));
      break;
    case TFieldValue::fvPointer:
      Put<SQLPOINTER>(Value, Answer.Pointer);
      break;
    case TFieldValue::fvText:
      PutText(D, Answer.Text, Value, BufferLength, StringLength);
      break;
  }
  return D.ReturnCode();
}

// Sets one record field from Value, which is the number itself for integer fields and an address
// for pointer and name fields. The caller has already found or created the record.
SQLRETURN SetRecordField(TODBCDescriptors &D, TODBCDescriptor &Rec, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                         SQLINTEGER BufferLength) {
  auto *App = dynamic_cast<TAppDesc *>(&Rec);
  auto *Param = dynamic_cast<TIPDesc *>(&Rec);
  // The fields only application records, or only parameter records, have.
  switch (FieldIdentifier) {
    case SQL_DESC_OCTET_LENGTH_PTR:
    case SQL_DESC_INDICATOR_PTR:
      if (App == nullptr) {
        return Fail(D, TSQLState::ssHY091);
      }
      break;
    case SQL_DESC_PARAMETER_TYPE:
    case SQL_DESC_NAME:
    case SQL_DESC_UNNAMED:
      if (Param == nullptr) {
        return Fail(D, TSQLState::ssHY091);
      }
      break;
    default:
      break;
  }
  switch (FieldIdentifier) {
    case SQL_DESC_CONCISE_TYPE:
      // Tested before the setter runs, so a refused type leaves the record as it was.
      if (!Rec.CheckConciseType(LowSmallInt(Value))) {
        return Fail(D, TSQLState::ssHY021);
      }
      Rec.SetConciseType(LowSmallInt(Value));
      break;
    case SQL_DESC_TYPE:
      if (!Rec.CheckType(LowSmallInt(Value))) {
        return Fail(D, TSQLState::ssHY021);
      }
      Rec.SetType(LowSmallInt(Value));
      break;
    case SQL_DESC_DATETIME_INTERVAL_CODE:
      Rec.SetDatetimeIntervalCode(LowSmallInt(Value));
      break;
    case SQL_DESC_LENGTH:
      Rec.SetLength(WholeLen(Value));
      break;
    case SQL_DESC_OCTET_LENGTH:
      Rec.SetOctetLength(WholeLen(Value));
      break;
    case SQL_DESC_PRECISION:
      Rec.SetPrecision(LowSmallInt(Value));
      break;
    case SQL_DESC_SCALE:
      Rec.SetScale(LowSmallInt(Value));
      break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION:
      Rec.SetDatetimeIntervalPrecision(LowInteger(Value));
      break;
    // Accepted as a success, but nothing is stored from the value.
    case SQL_DESC_NUM_PREC_RADIX:
      break;
    case SQL_DESC_PARAMETER_TYPE: {
      const SmallInt Type = LowSmallInt(Value);
      if (Type != SQL_PARAM_INPUT && Type != SQL_PARAM_INPUT_OUTPUT && Type != SQL_PARAM_OUTPUT) {
        return Fail(D, TSQLState::ssHY105);
      }
      Param->SetParameterType(Type);
      break;
    }
    case SQL_DESC_OCTET_LENGTH_PTR:
      App->SetOctetLengthPtr(static_cast<SQLLEN *>(Value));
      break;
    case SQL_DESC_INDICATOR_PTR:
      App->SetIndicatorPtr(static_cast<SQLLEN *>(Value));
      break;
    case SQL_DESC_DATA_PTR:
      // ODBC ties the consistency check of a record to setting its data pointer, so this setter
      // can refuse, and the refusal is reported as HY021.
      if (!Rec.SetDataPtr(Value)) {
        return Fail(D, TSQLState::ssHY021);
      }
      break;
    case SQL_DESC_NAME: {
      String Name;
      const TSQLState State = GetWideStringArg(static_cast<const SQLWCHAR *>(Value), BufferLength, Name, true);
      if (State != TSQLState::ssSuccess) {
        return Fail(D, State);
      }
      Param->SetName(std::move(Name));
      break;
    }
    case SQL_DESC_UNNAMED:
      Param->SetUnnamed(LowSmallInt(Value));
      break;
    // Fields the read table knows but an application may not set, such as SQL_DESC_NULLABLE or
    // SQL_DESC_TABLE_NAME, end here together with unknown identifiers.
    default:
      return Fail(D, TSQLState::ssHY091);
  }
  return D.ReturnCode();
}

}  // namespace

SQLRETURN DescGetField(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength, SQLINTEGER *StringLength) {
  // Has to precede each use of D.Count(), so that the count and the records looked at are those
  // left by a delayed preparation.
  if (ReadyToRead(D) == SQL_ERROR) {
    return SQL_ERROR;
  }
  const TKind Kind = D.DescType();
  const bool Implementation = Kind == TKind::dtIRD || Kind == TKind::dtIPD;
  // Header fields are answered before RecNumber is looked at, so any record number is accepted
  // with them. Fields that belong to the other descriptor group read as 0 or null and do not fail.
  switch (FieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
      Put<SQLULEN>(Value, Implementation ? 0 : D.ArraySize);
      return D.ReturnCode();
    case SQL_DESC_ARRAY_STATUS_PTR:
      Put<SQLUSMALLINT *>(Value, D.ArrayStatusPtr);
      return D.ReturnCode();
    case SQL_DESC_BIND_OFFSET_PTR:
      Put<SQLLEN *>(Value, Implementation ? nullptr : D.BindOffsetPtr);
      return D.ReturnCode();
    case SQL_DESC_BIND_TYPE:
      Put<SQLINTEGER>(Value, Implementation ? 0 : static_cast<SQLINTEGER>(D.BindType));
      return D.ReturnCode();
    case SQL_DESC_ROWS_PROCESSED_PTR:
      Put<SQLULEN *>(Value, Implementation ? D.RowsProcessedPtr : nullptr);
      return D.ReturnCode();
    case SQL_DESC_COUNT:
      Put<SQLSMALLINT>(Value, ClampToSmallInt(D.Count()));
      return D.ReturnCode();
    case SQL_DESC_ALLOC_TYPE:
      Put<SQLSMALLINT>(Value, D.AllocType());
      return D.ReturnCode();
    default:
      break;
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  // With three records, number 4 gives SQL_NO_DATA without a diagnostic, which lets an application
  // loop until the records run out, while -1 is an error with 07009. What passes is 0 to Count,
  // the range RecordFor expects.
  if (RecNumber > D.Count()) {
    return SQL_NO_DATA;
  }
  TODBCBaseDescriptor *Rec = RecordFor(D, RecNumber);
  if (Rec == nullptr) {
    return SQL_ERROR;
  }
  return GetRecordField(D, *Rec, FieldIdentifier, Value, BufferLength, StringLength);
}

SQLRETURN DescSetField(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                       SQLINTEGER BufferLength) {
  const TKind Kind = D.DescType();
  // A row descriptor describes the result and is read-only apart from these two header pointers.
  // Since both return from the switch below, the record part of this method is not reached for a
  // dtIRD descriptor.
  if (Kind == TKind::dtIRD && FieldIdentifier != SQL_DESC_ARRAY_STATUS_PTR &&
      FieldIdentifier != SQL_DESC_ROWS_PROCESSED_PTR) {
    return Fail(D, TSQLState::ssHY016);
  }
  const bool App = IsAppKind(Kind);
  // The header fields of application descriptors only, and the one of implementation ones.
  const bool AppField = FieldIdentifier == SQL_DESC_ARRAY_SIZE || FieldIdentifier == SQL_DESC_BIND_OFFSET_PTR ||
                        FieldIdentifier == SQL_DESC_BIND_TYPE;
  // By now a dtIRD descriptor has been turned away with HY016 for the three application fields, so
  // the first half of this test concerns parameter implementation descriptors.
  if ((AppField && !App) || (FieldIdentifier == SQL_DESC_ROWS_PROCESSED_PTR && App)) {
    return Fail(D, TSQLState::ssHY091);
  }
  switch (FieldIdentifier) {
    case SQL_DESC_ARRAY_SIZE:
      D.ArraySize = reinterpret_cast<SQLULEN>(Value);
      return D.ReturnCode();
    case SQL_DESC_ARRAY_STATUS_PTR:
      D.ArrayStatusPtr = static_cast<SQLUSMALLINT *>(Value);
      return D.ReturnCode();
    case SQL_DESC_BIND_OFFSET_PTR:
      D.BindOffsetPtr = static_cast<SQLLEN *>(Value);
      return D.ReturnCode();
    case SQL_DESC_BIND_TYPE:
      D.BindType = LowInteger(Value);
      return D.ReturnCode();
    case SQL_DESC_ROWS_PROCESSED_PTR:
      D.RowsProcessedPtr = static_cast<SQLULEN *>(Value);
      return D.ReturnCode();
    case SQL_DESC_COUNT: {
      const SmallInt Count = LowSmallInt(Value);
      // The count travels in the low 16 bits, so 65535 arrives as -1 and is refused; 32767 is the
      // highest count that can be set.
      if (Count < 0) {
        return Fail(D, TSQLState::ss07009);
      }
      D.SetCount(Count);
      return D.ReturnCode();
    }
    case SQL_DESC_ALLOC_TYPE:
      return Fail(D, TSQLState::ssHY091);
    default:
      break;
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  // Writing past the end creates the records: with a count of 2, setting a field of record 5
  // raises the count to 5 first, so that GetItem is asked for a number within it. Reads answer
  // SQL_NO_DATA in the same case.
  if (RecNumber > D.Count()) {
    D.SetCount(RecNumber);
  }
  TODBCBaseDescriptor *Base = RecordFor(D, RecNumber);
  if (Base == nullptr) {
    return SQL_ERROR;
  }
  // The setters live on TODBCDescriptor, not on the base type RecordFor returns, so a record that
  // is not of that type is refused as read-only.
  auto *Rec = dynamic_cast<TODBCDescriptor *>(Base);
  if (Rec == nullptr) {
    return Fail(D, TSQLState::ssHY016);
  }
  return SetRecordField(D, *Rec, FieldIdentifier, Value, BufferLength);
}

// Reads the common fields of one record in a single call, with the same readiness and range rules
// as DescGetField. Each numeric output and the name length are optional, and a null pointer skips
// them.
SQLRETURN DescGetRec(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLWCHAR *Name, SQLSMALLINT BufferLength,
                     SQLSMALLINT *StringLength, SQLSMALLINT *Type, SQLSMALLINT *SubType, SQLLEN *Length,
                     SQLSMALLINT *Precision, SQLSMALLINT *Scale, SQLSMALLINT *Nullable) {
  if (ReadyToRead(D) == SQL_ERROR) {
    return SQL_ERROR;
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  if (RecNumber > D.Count()) {
    return SQL_NO_DATA;
  }
  TODBCBaseDescriptor *Rec = RecordFor(D, RecNumber);
  if (Rec == nullptr) {
    return SQL_ERROR;
  }
  auto *Row = dynamic_cast<TIRDesc *>(Rec);
  auto *Param = dynamic_cast<TIPDesc *>(Rec);
  // These defaults are what application records report: they have no name or nullability of their
  // own, so the caller gets an empty text and 0.
  String Text;
  SmallInt Null = 0;
  if (Row != nullptr) {
    Text = Row->GetName();
    Null = Row->GetNullable();
  } else if (Param != nullptr) {
    Text = Param->GetName();
    Null = Param->GetNullable();
  }
  Int64 TextLength = 0;
  D.CheckError(PutWideStringArg(Text, Name, BufferLength, TextLength, false));
  if (StringLength != nullptr) {
    *StringLength = ClampToSmallInt(TextLength);
  }
  if (Type != nullptr) {
    *Type = Rec->GetType();
  }
  if (SubType != nullptr) {
    *SubType = Rec->GetDatetimeIntervalCode();
  }
  // This is the octet length, matching what DescSetRec stores from its Length argument;
  // SQL_DESC_LENGTH is read through DescGetField.
  if (Length != nullptr) {
    *Length = Rec->GetOctetLength();
  }
  if (Precision != nullptr) {
    *Precision = Rec->GetPrecision();
  }
  if (Scale != nullptr) {
    *Scale = Rec->GetScale();
  }
  if (Nullable != nullptr) {
    *Nullable = Null;
  }
  return D.ReturnCode();
}

// Sets the main fields of one record together, growing the count as DescSetField does. The values
// are applied one after another without a rollback, so a call that ends in HY021 has already
// changed the record.
SQLRETURN DescSetRec(TODBCDescriptors &D, SQLSMALLINT RecNumber, SQLSMALLINT Type, SQLSMALLINT SubType, SQLLEN Length,
                     SQLSMALLINT Precision, SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN *StringLength,
                     SQLLEN *Indicator) {
  if (D.DescType() == TKind::dtIRD) {
    return Fail(D, TSQLState::ssHY016);
  }
  if (RecNumber < 0) {
    return Fail(D, TSQLState::ss07009);
  }
  if (RecNumber > D.Count()) {
    D.SetCount(RecNumber);
  }
  TODBCBaseDescriptor *Base = RecordFor(D, RecNumber);
  if (Base == nullptr) {
    return SQL_ERROR;
  }
  auto *Rec = dynamic_cast<TODBCDescriptor *>(Base);
  if (Rec == nullptr) {
    return Fail(D, TSQLState::ssHY016);
  }
  Rec->SetType(Type);
  Rec->SetDatetimeIntervalCode(SubType);
  Rec->SetOctetLength(Length);
  Rec->SetPrecision(Precision);
  Rec->SetScale(Scale);
  // Comes after the type, length, precision and scale, so that its verdict is given with the new
  // values in place. The result is held back until the two length pointers are stored as well.
  const bool Consistent = Rec->SetDataPtr(Data);
  // Only application records hold these addresses; for a parameter implementation record Indicator
  // and StringLength are ignored.
  if (auto *App = dynamic_cast<TAppDesc *>(Rec)) {
    App->SetIndicatorPtr(Indicator);
    App->SetOctetLengthPtr(StringLength);
  }
  if (!Consistent) {
    return Fail(D, TSQLState::ssHY021);
  }
  return D.ReturnCode();
}

SQLRETURN DescCopy(SQLHDESC SourceHandle, SQLHDESC TargetHandle) noexcept {
  // OdbcCall below looks after the target handle only, so the source is checked here, before the
  // target is touched.
  auto *Source = IsValidHandle<TODBCDescriptors>(SourceHandle, true);
  if (Source == nullptr) {
    return SQL_INVALID_HANDLE;
  }
  return OdbcCall(TargetHandle, [&](TODBCDescriptors &Target) -> SQLRETURN {
    if (Target.DescType() == TKind::dtIRD) {
      return Fail(Target, TSQLState::ssHY016);
    }
    // If the source is the row descriptor of a statement whose preparation was delayed, the
    // preparation must run before Assign, which would otherwise copy records that do not describe
    // the result yet.
    if (ReadyToRead(*Source) == SQL_ERROR) {
      return SQL_ERROR;
    }
    if (!Target.Assign(*Source)) {
      return Fail(Target, TSQLState::ssHY021);
    }
    return SQL_SUCCESS;
  });
}

}  // namespace qn
