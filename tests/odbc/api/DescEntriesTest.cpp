// The descriptor entry points on descriptor objects: header and record fields by kind,
// record numbers, the setters' refusals, whole records and copies.
#include <gtest/gtest.h>

#include <sqlext.h>

#include "odbc/api/ODBCDescEntries.h"
#include "odbc/handles/ODBCDescriptors.h"
#include "odbc/support/DescTestSupport.h"

namespace qn {
namespace {

using test::TDescFixture;
using TKind = TODBCDescriptorType;

// The descriptor calls take integer values in their pointer argument, so the number is carried as
// a pointer and never dereferenced.
SQLPOINTER Int(SQLLEN V) { return reinterpret_cast<SQLPOINTER>(V); }

// Reads the oldest record; ssSuccess stands for no record at all.
TSQLState FirstState(const TODBCObject &Obj) {
  TODBCError E;
  return Obj.GetErrorInfo(1, E) ? E.Code : TSQLState::ssSuccess;
}

TEST(DescEntries, SetFieldRulesByKind) {
  TDescFixture Fx;
  struct TCase {
    const char *Name;
    TKind Kind;
    SQLSMALLINT Rec;
    SQLSMALLINT Field;
    SQLLEN Value;
    SQLRETURN Expected;
    TSQLState State;
  };
  // The kind of descriptor decides which fields can be set. An ARD refuses the parameter type that
  // belongs to an IPD, an IPD refuses the array size, and an IRD refuses record fields with HY016
  // but accepts the row status pointer in its header.
  const TCase Cases[] = {
      {"scale grows an APD", TKind::dtAPD, 4, SQL_DESC_SCALE, 2, SQL_SUCCESS, TSQLState::ssSuccess},
      {"concise date on an ARD", TKind::dtARD, 1, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_DATE, SQL_SUCCESS,
       TSQLState::ssSuccess},
      {"a concise code as verbose type", TKind::dtARD, 1, SQL_DESC_TYPE, SQL_C_TYPE_DATE, SQL_ERROR,
       TSQLState::ssHY021},
      {"not a C type", TKind::dtARD, 1, SQL_DESC_CONCISE_TYPE, 3, SQL_ERROR, TSQLState::ssHY021},
      {"parameter type 3", TKind::dtIPD, 1, SQL_DESC_PARAMETER_TYPE, 3, SQL_ERROR, TSQLState::ssHY105},
      {"parameter type of an ARD", TKind::dtARD, 1, SQL_DESC_PARAMETER_TYPE, 1, SQL_ERROR, TSQLState::ssHY091},
      {"a read-only field", TKind::dtARD, 1, SQL_DESC_NULLABLE, 1, SQL_ERROR, TSQLState::ssHY091},
      {"array size of an IPD", TKind::dtIPD, 0, SQL_DESC_ARRAY_SIZE, 5, SQL_ERROR, TSQLState::ssHY091},
      {"rows processed of an ARD", TKind::dtARD, 0, SQL_DESC_ROWS_PROCESSED_PTR, 0, SQL_ERROR, TSQLState::ssHY091},
      {"a negative count", TKind::dtARD, 0, SQL_DESC_COUNT, -1, SQL_ERROR, TSQLState::ss07009},
      {"allocation type", TKind::dtARD, 0, SQL_DESC_ALLOC_TYPE, 1, SQL_ERROR, TSQLState::ssHY091},
      {"a negative record", TKind::dtARD, -1, SQL_DESC_SCALE, 1, SQL_ERROR, TSQLState::ss07009},
      {"record 0 of an APD", TKind::dtAPD, 0, SQL_DESC_SCALE, 1, SQL_ERROR, TSQLState::ss07009},
      {"record 0 without bookmark", TKind::dtARD, 0, SQL_DESC_SCALE, 1, SQL_ERROR, TSQLState::ss07009},
      {"a row descriptor field", TKind::dtIRD, 1, SQL_DESC_SCALE, 1, SQL_ERROR, TSQLState::ssHY016},
      {"row status of a row descriptor", TKind::dtIRD, 0, SQL_DESC_ARRAY_STATUS_PTR, 0, SQL_SUCCESS,
       TSQLState::ssSuccess},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new descriptor for every row, so neither grown records nor errors carry over to the next.
    auto D = Fx.NewDescriptors(C.Kind);
    EXPECT_EQ(DescSetField(*D, C.Rec, C.Field, Int(C.Value), 0), C.Expected);
    EXPECT_EQ(FirstState(*D), C.State);
  }
  // The grown APD keeps its count; the date type reads back verbose with its sub-code.
  auto Apd = Fx.NewDescriptors(TKind::dtAPD);
  // Setting a field of record 4 on an empty descriptor creates the records up to 4.
  DescSetField(*Apd, 4, SQL_DESC_SCALE, Int(2), 0);
  EXPECT_EQ(Apd->Count(), 4);
  auto Ard = Fx.NewDescriptors(TKind::dtARD);
  // A concise date code is stored as two parts, the verbose type SQL_DATETIME and the sub-code
  // SQL_CODE_DATE. That is why the same code is refused when it is given as the verbose type in
  // the table above.
  DescSetField(*Ard, 1, SQL_DESC_CONCISE_TYPE, Int(SQL_C_TYPE_DATE), 0);
  SQLSMALLINT Type = 0;
  SQLSMALLINT Code = 0;
  EXPECT_EQ(DescGetField(*Ard, 1, SQL_DESC_TYPE, &Type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(DescGetField(*Ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE, &Code, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Type, SQL_DATETIME);
  EXPECT_EQ(Code, SQL_CODE_DATE);
  // A refused field leaves the records it created.
  auto Ipd = Fx.NewDescriptors(TKind::dtIPD);
  // Record 3 is created before the value is checked, so the count is 3 although the value 3 is
  // refused.
  DescSetField(*Ipd, 3, SQL_DESC_PARAMETER_TYPE, Int(3), 0);
  EXPECT_EQ(Ipd->Count(), 3);
}

TEST(DescEntries, GetFieldByKindAndRecordNumber) {
  TDescFixture Fx;
  auto Ard = Fx.NewDescriptors(TKind::dtARD);
  Ard->SetCount(2);
  SQLSMALLINT Small = -1;
  // A record beyond the count of 2 is the end of the data and no error, while a negative number is
  // an error with 07009.
  EXPECT_EQ(DescGetField(*Ard, 5, SQL_DESC_TYPE, &Small, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(DescGetField(*Ard, -1, SQL_DESC_TYPE, &Small, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(*Ard), TSQLState::ss07009);
  Ard->ClearErrors();
  EXPECT_EQ(DescGetField(*Ard, 0, SQL_DESC_COUNT, &Small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Small, 2);
  // A field the kind does not answer writes and records nothing.
  Small = -1;
  // Nullable is a known field that an ARD does not answer. The call succeeds and leaves Small at
  // -1, so a caller cannot tell from the return code that nothing was written. An unknown field
  // such as 9999 is an error.
  EXPECT_EQ(DescGetField(*Ard, 1, SQL_DESC_NULLABLE, &Small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Small, -1);
  EXPECT_EQ(DescGetField(*Ard, 1, 9999, &Small, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(*Ard), TSQLState::ssHY091);
  // Header fields an implementation descriptor does not keep read as zero.
  auto Ipd = Fx.NewDescriptors(TKind::dtIPD);
  // Set on the object directly, because DescSetField refuses the array size of an IPD. The 7 shows
  // that the zero read below is not simply the stored value.
  Ipd->ArraySize = 7;
  SQLULEN Size = 1;
  EXPECT_EQ(DescGetField(*Ipd, 0, SQL_DESC_ARRAY_SIZE, &Size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Size, 0u);
  // The row descriptor of a statement that holds no text yet.
  TODBCStatement &S = Fx.NewStatement();
  // A row descriptor has nothing to describe before its statement has text, so the call fails with
  // HY007 instead of reporting no data.
  EXPECT_EQ(DescGetField(S.Ird(), 1, SQL_DESC_TYPE, &Small, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(S.Ird()), TSQLState::ssHY007);
}

TEST(DescEntries, WholeRecordsAndNames) {
  TDescFixture Fx;
  auto Ard = Fx.NewDescriptors(TKind::dtARD);
  SQLINTEGER Value = 0;
  SQLLEN Ind = 0;
  // Sets type, length, pointers and the rest in one call, and creates record 1 on the way to
  // record 2. The length of 1 is replaced by the 4 bytes of the type.
  EXPECT_EQ(DescSetRec(*Ard, 2, SQL_C_SLONG, 0, 1, 0, 0, &Value, &Ind, &Ind), SQL_SUCCESS);
  EXPECT_EQ(Ard->Count(), 2);
  TAppDesc &Rec = Ard->GetAppItem(2);
  EXPECT_EQ(Rec.DataPtr(), &Value);
  EXPECT_EQ(Rec.GetOctetLength(), 4);  // a fixed-size type takes its own size
  EXPECT_EQ(Rec.IndicatorPtr(), &Ind);
  // Starts with 'x', so the zero found afterwards shows that an empty name was really written.
  SQLWCHAR Name[8] = {'x', 0};
  SQLSMALLINT NameLen = -1;
  SQLSMALLINT Type = 0;
  SQLLEN Length = 0;
  SQLSMALLINT Nullable = -1;
  // Output pointers that are null are skipped; the others are still filled.
  EXPECT_EQ(DescGetRec(*Ard, 2, Name, 8, &NameLen, &Type, nullptr, &Length, nullptr, nullptr, &Nullable), SQL_SUCCESS);
  EXPECT_EQ(Name[0], 0);
  EXPECT_EQ(NameLen, 0);
  EXPECT_EQ(Type, SQL_C_SLONG);
  EXPECT_EQ(Length, 4);
  EXPECT_EQ(Nullable, 0);
  // An inconsistent record: the fields stay, the pointer is refused.
  EXPECT_EQ(DescSetRec(*Ard, 1, SQL_C_NUMERIC, 0, 19, 65, 0, &Value, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(FirstState(*Ard), TSQLState::ssHY021);
  EXPECT_EQ(Ard->GetAppItem(1).GetPrecision(), 65);
  EXPECT_EQ(Ard->GetAppItem(1).DataPtr(), nullptr);

  // A parameter name: set in bytes, read back in characters.
  auto Ipd = Fx.NewDescriptors(TKind::dtIPD);
  const SQLWCHAR In[] = {'p', 'a', 'r', 'a', 'm', 0};
  // The length is in bytes: 6 bytes are three characters, so only "par" of "param" is stored.
  EXPECT_EQ(DescSetField(*Ipd, 1, SQL_DESC_NAME, const_cast<SQLWCHAR *>(In), 6), SQL_SUCCESS);
  SQLWCHAR Out[8];
  SQLINTEGER OutLen = 0;
  // The buffer size is given in bytes too, and the length comes back as 6 bytes for three
  // characters, not counting the terminator in Out[3].
  EXPECT_EQ(DescGetField(*Ipd, 1, SQL_DESC_NAME, Out, sizeof(Out), &OutLen), SQL_SUCCESS);
  EXPECT_EQ(OutLen, 6);
  EXPECT_EQ(Out[2], 'r');
  EXPECT_EQ(Out[3], 0);
  // A buffer too small cuts the text with 01004 and reports the whole length.
  EXPECT_EQ(DescGetField(*Ipd, 1, SQL_DESC_NAME, Out, 4, &OutLen), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(OutLen, 6);
  // A row descriptor cannot be written as a whole record either. The temporary descriptor lives
  // until the call has returned.
  EXPECT_EQ(DescSetRec(*Fx.NewDescriptors(TKind::dtIRD), 1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr),
            SQL_ERROR);
}

}  // namespace
}  // namespace qn
