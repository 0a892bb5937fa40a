// The column entry points on a statement whose result columns the test describes: names of
// the longest identifiers, the column-attribute table's edges, and binding and unbinding.
#include <gtest/gtest.h>

#include <memory>
#include <sqlext.h>

#include "odbc/api/ODBCColumnEntries.h"
#include "odbc/handles/ODBCStatement.h"
#include "odbc/support/DescTestSupport.h"
#include "rowstore/DataClass.h"
#include "rowstore/FieldDesc.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

using test::TDescFixture;
using test::TDescTestStatement;

// TResult: a statement holding an open result with the given fields.
struct TResult {
  // The fetching state lets the column calls through; the test below that switches to
  // ssNeedParamData gets HY010 instead.
  TResult() : Stmt(Fx.NewStatement()) { Stmt.SetState(TStatementState::ssFetching); }
  // Adds a result column at the end. Record numbers start at 1, so after SetCount the new count is
  // also the number of the new record, which is then pointed at the field.
  TFieldDesc &Add(const String &Name, Word DataType, Word Length = 0) {
    auto F = std::make_unique<TFieldDesc>(&TDataClass::Instance());
    F->SetName(Name);
    F->SetDataType(DataType);
    F->SetLength(Length);
    Fields.push_back(std::move(F));
    Stmt.Ird().SetCount(static_cast<Integer>(Fields.size()));
    Stmt.Ird().GetIRItem(Stmt.Ird().Count()).SetFieldDesc(Fields.back().get());
    return *Fields.back();
  }
  // The state of the first diagnostic record, or ssSuccess when there is none. Older records come
  // first, so tests clear the errors before a call whose state they check.
  TSQLState First() const {
    TODBCError E;
    return Stmt.GetErrorInfo(1, E) ? E.Code : TSQLState::ssSuccess;
  }

  // Must stay ahead of Stmt: members are built in declaration order, and Stmt refers to a
  // statement that the fixture creates.
  TDescFixture Fx;
  TDescTestStatement &Stmt;
  // The descriptor records are given plain pointers to these fields. Holding each one by
  // unique_ptr keeps its address fixed when the vector grows.
  std::vector<std::unique_ptr<TFieldDesc>> Fields;
};

TEST(ColumnEntries, DescribeColKeepsIdentifiersOf127Bytes) {
  TResult R;
  // 127 bytes of UTF-8: 31 four-byte characters outside the BMP and three ASCII ones.
  String Name;
  for (int I = 0; I < 31; ++I) {
    Name += u"\U0001F600";
  }
  Name += u"abc";
  // 31 * 4 + 3 = 127 checks that the name was built as intended before it is used.
  ASSERT_EQ(StringToUtf8(Name).size(), 127u);
  R.Add(Name, dtInt32);
  // Room is counted in UTF-16 units. Each emoji is a surrogate pair, so the name takes 31 * 2 + 3
  // = 65 units plus a terminator, although it is 127 bytes long in UTF-8.
  SQLWCHAR Got[128];
  SQLSMALLINT Length = 0;
  SQLSMALLINT Type = 0;
  EXPECT_EQ(StmtDescribeCol(R.Stmt, 1, Got, 128, &Length, &Type, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(Length, 65);
  EXPECT_EQ(String(reinterpret_cast<const char16_t *>(Got), 65), Name);
  EXPECT_EQ(Got[65], 0);
  EXPECT_EQ(Type, SQL_INTEGER);
  // A buffer one unit short cuts it with 01004 and still reports the whole length.
  R.Stmt.ClearErrors();
  // 65 units leave room for 64 and the terminator, one less than the name needs.
  EXPECT_EQ(StmtDescribeCol(R.Stmt, 1, Got, 65, &Length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Length, 65);
  EXPECT_EQ(R.First(), TSQLState::ss01004);
}

TEST(ColumnEntries, DescribeAndAttributesRefuseWhatIsNotThere) {
  TResult R;
  SQLLEN N = 0;
  // No result columns yet: the count still answers.
  EXPECT_EQ(StmtColAttribute(R.Stmt, 99, SQL_DESC_COUNT, nullptr, 0, nullptr, &N), SQL_SUCCESS);
  EXPECT_EQ(N, 0);
  // With no columns at all the answer is 07005; once there are columns, a number outside 1 to 3
  // gives 07009.
  EXPECT_EQ(StmtColAttribute(R.Stmt, 1, SQL_DESC_NAME, nullptr, 0, nullptr, &N), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ss07005);
  R.Add(u"a", dtInt32);
  R.Add(u"b", dtInt32);
  R.Add(u"c", dtInt32);
  R.Stmt.ClearErrors();
  // The count belongs to the whole result, so the column number 99 is not checked.
  EXPECT_EQ(StmtColAttribute(R.Stmt, 99, SQL_DESC_COUNT, nullptr, 0, nullptr, &N), SQL_SUCCESS);
  EXPECT_EQ(N, 3);
  EXPECT_EQ(StmtColAttribute(R.Stmt, 4, SQL_DESC_NAME, nullptr, 0, nullptr, &N), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ss07009);
  R.Stmt.ClearErrors();
  // Column 0 is refused as long as bookmarks are off; it is accepted further down, after
  // SetUseBookmarks.
  EXPECT_EQ(StmtColAttribute(R.Stmt, 0, SQL_DESC_NAME, nullptr, 0, nullptr, &N), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ss07009);
  R.Stmt.ClearErrors();
  // The column exists, so the unknown attribute number is what is refused.
  EXPECT_EQ(StmtColAttribute(R.Stmt, 1, 9999, nullptr, 0, nullptr, &N), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ssHY091);
  R.Stmt.ClearErrors();
  EXPECT_EQ(StmtColAttribute(R.Stmt, 1, 1201, nullptr, 0, nullptr, &N), SQL_SUCCESS);
  EXPECT_EQ(N, 256);
  // With bookmarks on, column 0 is the bookmark column.
  R.Stmt.SetUseBookmarks(TUseBookmarks::ubVariable);
  SQLWCHAR Name[4] = {'x', 0};
  SQLSMALLINT Length = -1;
  SQLSMALLINT Type = 0;
  SQLSMALLINT Digits = -1;
  SQLSMALLINT Nullable = -1;
  EXPECT_EQ(StmtDescribeCol(R.Stmt, 0, Name, 4, &Length, &Type, nullptr, &Digits, &Nullable), SQL_SUCCESS);
  EXPECT_EQ(Length, 0);
  EXPECT_EQ(Type, SQL_BINARY);
  EXPECT_EQ(Digits, 0);
  EXPECT_EQ(Nullable, SQL_NO_NULLS);
  // Out of sequence.
  R.Stmt.SetState(TStatementState::ssNeedParamData);
  EXPECT_EQ(StmtDescribeCol(R.Stmt, 1, Name, 4, &Length, &Type, nullptr, &Digits, &Nullable), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ssHY010);
}

TEST(ColumnEntries, BindingAndUnbinding) {
  struct TCase {
    const char *Name;
    // Columns to unbind, in this order, after 1, 2 and 3 have been bound.
    std::vector<SQLUSMALLINT> Unbind;
    Integer Count;
    std::vector<bool> Bound;
  };
  // Unbinding the last column lowers the count past every unbound one before it: after 2 the count
  // is still 3, and after 3 it falls to 1. Unbinding only a middle column leaves a gap, and
  // unbinding column 7 does not create records up to 7.
  const TCase Cases[] = {
      {"the last column", {3}, 2, {true, true}},
      {"a middle one, then the last", {2, 3}, 1, {true}},
      {"a middle one", {2}, 3, {true, false, true}},
      {"beyond the count", {7}, 3, {true, true, true}},
  };
  SQLINTEGER Value = 0;
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TResult R;
    for (SQLUSMALLINT Col : {1, 2, 3}) {
      ASSERT_EQ(StmtBindCol(R.Stmt, Col, SQL_C_SLONG, &Value, 0, nullptr), SQL_SUCCESS);
    }
    for (SQLUSMALLINT Col : C.Unbind) {
      // A null data pointer is what unbinds a column.
      EXPECT_EQ(StmtBindCol(R.Stmt, Col, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    }
    ASSERT_EQ(R.Stmt.Ard().Count(), C.Count);
    for (size_t I = 0; I < C.Bound.size(); ++I) {
      EXPECT_EQ(R.Stmt.Ard().GetAppItem(static_cast<Integer>(I) + 1).DataPtr() != nullptr, C.Bound[I]) << I;
    }
  }
  TResult R;
  // The buffer length of 1 is not used for a fixed-size type; the record takes the 4 bytes of the
  // type itself.
  EXPECT_EQ(StmtBindCol(R.Stmt, 1, SQL_C_LONG, &Value, 1, nullptr), SQL_SUCCESS);
  EXPECT_EQ(R.Stmt.Ard().GetAppItem(1).GetOctetLength(), 4);
  // Each refused call breaks a single rule: 3 is not a C type, -1 is not a length, and column 0
  // cannot be bound while bookmarks are off.
  EXPECT_EQ(StmtBindCol(R.Stmt, 1, 3, &Value, 4, nullptr), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ssHY003);
  R.Stmt.ClearErrors();
  EXPECT_EQ(StmtBindCol(R.Stmt, 1, SQL_C_CHAR, &Value, -1, nullptr), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ssHY090);
  R.Stmt.ClearErrors();
  EXPECT_EQ(StmtBindCol(R.Stmt, 0, SQL_C_BINARY, &Value, 8, nullptr), SQL_ERROR);
  EXPECT_EQ(R.First(), TSQLState::ss07006);
}

}  // namespace
}  // namespace qn
