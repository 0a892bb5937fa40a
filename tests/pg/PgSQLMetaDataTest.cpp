// The metadata reader's kinds, restriction names, result columns and filter conditions.
#include <gtest/gtest.h>

#include "pg/PgSQLMetaData.h"
#include "rowstore/FieldDesc.h"
#include "rowstore/MemData.h"
#include "runtime/SysUtils.h"

namespace qn {
namespace {

std::string U8(const String &S) { return StringToUtf8(S); }

// TReader: the reader's helpers opened to the test.
class TReader : public TPgSQLMetaData {
 public:
  using TRkMetaData::AddField;
  using TRkMetaData::AddWhere;
  using TRkMetaData::MemData;
};

// Collects one column over all rows as text. Rows are read into a single record buffer that each
// GetNextRecord overwrites, so every value is copied out before the next step.
std::vector<std::string> Texts(TData &Data, Integer Column) {
  std::vector<std::string> Result;
  void *RecBuf = Data.AllocRecBuf();
  // SetToBegin stands before the first row. The end is tested after each read, so an empty set
  // never enters the loop.
  Data.SetToBegin();
  for (Data.GetNextRecord(RecBuf); !Data.GetEof(); Data.GetNextRecord(RecBuf)) {
    Variant V;
    Data.GetFieldAsVariant(*Data.Fields()[Column], RecBuf, V);
    Result.push_back(U8(V.AsString()));
  }
  TData::FreeRecBuf(RecBuf);
  return Result;
}

TEST(PgSQLMetaData, KindsAndRestrictions) {
  TReader R;
  // An empty kind name returns the list of kinds.
  TData &Kinds = R.GetMetaData(nullptr, nullptr, u"", {});
  EXPECT_EQ(Texts(Kinds, 0),
            (std::vector<std::string>{"Columns", "ConstraintColumns", "Constraints", "Databases", "DataTypes",
                                      "IndexColumns", "Indexes", "MetaDataKinds", "ProcedureParameters", "Procedures",
                                      "Restrictions", "Schemas", "Sequences", "Tables", "Users"}));
  static const struct {
    const char16_t *Kind;
    std::vector<std::string> Names;
  } Cases[] = {
      {u"  Tables ", {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}},
      {u"procedures",
       {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE", "PROCEDURE_OVERLOAD"}},
      {u"DataTypes", {"DATATYPE_SCHEMA", "DATATYPE_NAME", "DATATYPE_OID", "DATATYPE_TYPE"}},
      {u"databases", {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(U8(C.Kind));
    // The kind is matched without regard to case or outer blanks. A known kind without
    // restrictions, such as databases, gives no rows, not an error.
    TData &Rows = R.GetMetaData(nullptr, nullptr, u"Restrictions", {u"METADATA_NAME=" + String(C.Kind)});
    EXPECT_EQ(Texts(Rows, 1), C.Names);
    const std::vector<std::string> Kind = Texts(Rows, 0);
    for (const std::string &K : Kind) {
      // Column 0 holds the kind in its normalized form: "  Tables " comes back as tables.
      EXPECT_EQ(K, U8(LowerCase(Trim(C.Kind))));
    }
  }
  // An unknown kind raises instead of returning an empty set.
  EXPECT_THROW(R.GetMetaData(nullptr, nullptr, u"synonyms", {}), Exception);
}

TEST(PgSQLMetaData, FieldsAndConditions) {
  TReader R;
  R.AddField(u"X", dtWStr, 10);
  R.AddField(u"N", dtInt32, 0);
  R.AddField(u"B", dtBool, 0);
  ASSERT_EQ(R.MemData().Fields().Count(), 3);
  // Ten characters and a terminator at two bytes each: (10 + 1) * 2 = 22.
  EXPECT_EQ(R.MemData().Fields()[0]->Size(), 22);
  EXPECT_EQ(R.MemData().Fields()[1]->Size(), 4);
  EXPECT_EQ(R.MemData().Fields()[2]->Size(), 1);
  // FieldNo counts from one, while the index counts from zero.
  EXPECT_EQ(R.MemData().Fields()[2]->FieldNo(), 3);

  // The conditions build up in one string. An empty value with a false last argument adds nothing,
  // not even an AND, so the next condition still opens the text; with true it becomes IS NULL.
  // Quotes and backslashes in a value are doubled.
  String Where;
  R.AddWhere(Where, u"n", u"", false);
  EXPECT_EQ(U8(Where), "");
  R.AddWhere(Where, u"n", u"abc", false);
  R.AddWhere(Where, u"m", u"O'Brien\\", false);
  R.AddWhere(Where, u"k", u"", true);
  EXPECT_EQ(U8(Where), "n = 'abc' AND m = 'o''brien\\\\' AND k IS NULL");  // names fold to lower case
}

}  // namespace
}  // namespace qn
