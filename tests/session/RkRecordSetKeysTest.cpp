// Key fields, writable fields and the updating table of the database-neutral record set,
// over a provider whose fields the test places in the tables its text names: the cases the
// server cannot arrange (an artificial updating table, read-only fields, the caches, the
// column origins read from the text when the provider leaves them to the record set).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/SysUtils.h"
#include "session/RkProps.h"
#include "session/RkRecordSet.h"

namespace qn::test {
namespace {

class TKeysCommand : public TRkCommand {
 public:
  TKeysCommand() : TRkCommand(RkCommandClass<TKeysCommand>()) {}
  static const TSQLParserClass *GetParserClass() { return SQLParserClass<TSQLParser>(); }
  bool GetPrepared() override { return FState >= TCursorState::csPrepared; }
  void Prepare() override {
    TRkCommand::Prepare();
    FState = TCursorState::csPrepared;
    SetCommandType(TCommandType::ctCursor);
  }
  void Execute() override {
    FState = TCursorState::csExecuted;
    SetCommandType(TCommandType::ctCursor);
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState Value) override { FState = Value; }
  String CreateProcCall(const String &, bool, bool) override { return String(); }

 private:
  TCursorState FState = TCursorState::csInactive;
};

// TFieldSpec: a field, the table (index in the parsed list, -1 for none) it comes from,
// and its flags.
struct TFieldSpec {
  const char16_t *Name;
  Integer Table = 0;
  bool ReadOnly = false;
  bool AutoIncrement = false;
};

class TKeysRecordSet : public TRkRecordSet {
 public:
  TKeysRecordSet(std::vector<TFieldSpec> Specs, bool Internal = true)
      : TRkRecordSet(RkCommandClass<TKeysCommand>()), FSpecs(std::move(Specs)), FInternal(Internal) {
    SetProp(prFetchRows, Integer{25});
  }
  ~TKeysRecordSet() override { Close(); }

  // OpenOn: SQL opened; its tables parsed as a provider would.
  void OpenOn(const String &SQL) {
    SetSQL(SQL);
    Open();
  }
  TRkFieldDesc &F(Integer I) { return dynamic_cast<TRkFieldDesc &>(*Fields()[I]); }
  Integer KeyListCalls = 0;
  String KeyList;
  std::vector<String> AskedTables;
  Integer Requests = 0;

 protected:
  void CreateFieldDescs() override {
    ClearTablesInfo();
    GetCommand().GetSQLInfo().ParseTablesInfo(GetCommand().SQL(), TablesInfo());
    for (const TFieldSpec &S : FSpecs) {
      std::unique_ptr<TFieldDesc> Fd = CreateFieldDesc();
      auto &Rk = dynamic_cast<TRkFieldDesc &>(*Fd);
      Rk.SetName(S.Name);
      Rk.SetActualName(S.Name);
      Rk.SetDataType(dtInt32);
      Rk.SetSize(4);
      Rk.SetFieldNo(static_cast<Word>(Fields().Count() + 1));
      Rk.SetReadOnly(S.ReadOnly);
      Rk.SetIsAutoIncrement(S.AutoIncrement);
      if (FInternal && S.Table >= 0 && S.Table < TablesInfo().Count()) {
        Rk.SetTableInfo(TablesInfo()[S.Table]);
      }
      Fields().Add(std::move(Fd));
    }
  }
  bool ExtFieldsInfoIsInternal() override { return FInternal; }
  void RequestFieldsInfo(const std::vector<TSQLObjectInfo> &, TRkColumnsInfo &) override { ++Requests; }

 private:
  std::vector<TFieldSpec> FSpecs;
  bool FInternal;
};

std::string Names(const TFieldDescArray &Fields) {
  std::string Out;
  for (const TFieldDesc *F : Fields) {
    Out += (Out.empty() ? "" : ",") + StringToUtf8(F->Name());
  }
  return Out;
}

void CountingKeyList(TKeysRecordSet &R, const char16_t *Answer) {
  R.KeyList = Answer;
  R.SetGetDBKeyList([&R](const String &Table, const String &) {
    ++R.KeyListCalls;
    R.AskedTables.push_back(Table);
    return R.KeyList;
  });
}

TEST(RkRecordSetKeys, AnUpdatingTableNamedWithoutParsedTablesIsAddedAsArtificial) {
  TKeysRecordSet R({{u"ID", -1}, {u"NAME", -1}});
  R.OpenOn(u"SELECT ID, NAME FROM some_function()");
  ASSERT_EQ(R.TablesInfo().Count(), 0);
  R.InitUpdatingTableIdx();
  EXPECT_EQ(R.UpdatingTableInfo(), nullptr) << "no name, no table";
  R.SetProp(prUpdatingTable, Variant(String(u"Target")));
  R.InitUpdatingTableIdx();
  ASSERT_NE(R.UpdatingTableInfo(), nullptr);
  EXPECT_TRUE(R.UpdTableIsArtificial());
  EXPECT_EQ(R.UpdatingTableInfo()->TableName(), u"Target");
  EXPECT_EQ(R.UpdatingTableInfoIdx(), 0);
}

// The writable fields are the updating table's that are not read-only; with all fields
// the table does not matter, read-only still does; the identity field is not written.
TEST(RkRecordSetKeys, WritableFieldsLeaveOutReadOnlyForeignAndIdentityFields) {
  TKeysRecordSet R({{u"A_ID", 0, false, true}, {u"A_NAME", 0}, {u"A_STAMP", 0, true}, {u"B_X", 1}, {u"B_RO", 1, true}});
  R.OpenOn(u"SELECT * FROM ta a JOIN tb b ON b.id = a.id");
  R.InitExtFieldsInfo();
  ASSERT_EQ(R.UpdatingTableInfoIdx(), 0);
  EXPECT_EQ(R.IdentityField(), &R.F(0));
  TFieldDescArray Data;
  R.GetDataFieldDescs(Data);
  EXPECT_EQ(Names(Data), "A_NAME");
  R.GetDataFieldDescs(Data, true);
  EXPECT_EQ(Names(Data), "A_NAME,B_X");
  // The identity field alone is the key, without asking the catalog.
  TFieldDescArray Keys;
  R.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), "A_ID");
}

TEST(RkRecordSetKeys, KeyFieldsAreKeptUntilTheirSourceChanges) {
  TKeysRecordSet R({{u"ID", 0}, {u"CODE", 0}, {u"V", 0}});
  R.OpenOn(u"SELECT ID, CODE, V FROM s.things t");
  CountingKeyList(R, u"ID;CODE;GONE");
  R.InitExtFieldsInfo();
  TFieldDescArray Keys;
  R.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), "ID,CODE") << "a key column that is not a field is skipped";
  R.GetKeyFieldDescs(Keys);
  EXPECT_EQ(R.KeyListCalls, 1);
  ASSERT_EQ(R.AskedTables.size(), 1u);
  EXPECT_EQ(R.AskedTables[0], u"s.things");
  // Named key fields replace the catalog's, and are themselves kept.
  R.SetProp(prKeyFields, Variant(String(u"V")));
  R.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), "V");
  R.SetProp(prKeyFields, Variant(String()));
  R.GetKeyFieldDescs(Keys);
  EXPECT_EQ(Names(Keys), "ID,CODE");
  EXPECT_EQ(R.KeyListCalls, 2);
  R.ClearCachedFieldDescs();
  R.InitExtFieldsInfo();
  R.GetKeyFieldDescs(Keys);
  EXPECT_EQ(R.KeyListCalls, 3);
  // A new open starts afresh: the fields are new.
  R.Close();
  R.Open();
  R.InitExtFieldsInfo();
  R.GetKeyFieldDescs(Keys);
  EXPECT_EQ(R.KeyListCalls, 4);
  EXPECT_EQ(Keys[0], R.Fields()[0]);
}

TEST(RkRecordSetKeys, KeysFromTheCatalogNeedTheKeyListProvider) {
  TKeysRecordSet R({{u"ID", 0}});
  R.OpenOn(u"SELECT ID FROM t");
  R.InitExtFieldsInfo();
  TFieldDescArray Keys;
  EXPECT_THROW(R.GetKeyFieldDescs(Keys), EAssertionFailed);
}

TEST(RkRecordSetKeys, TheKeyGeneratorIsTheFirstNamedKeyField) {
  TKeysRecordSet R({{u"ID", 0}, {u"CODE", 0}});
  R.OpenOn(u"SELECT ID, CODE FROM t");
  R.DetectKeyGeneratorField();
  EXPECT_EQ(R.KeyGeneratorField(), nullptr);
  R.SetProp(prKeyFields, Variant(String(u" code ;ID")));
  R.DetectKeyGeneratorField();
  EXPECT_EQ(R.KeyGeneratorField(), &R.F(1));
  R.SetProp(prKeyFields, Variant(String(u"missing")));
  R.DetectKeyGeneratorField();
  EXPECT_EQ(R.KeyGeneratorField(), nullptr);
}

// With SetFieldsReadOnly, fields of other tables (or none) become read-only; without it
// every field becomes writable and those of other tables lose Required.
TEST(RkRecordSetKeys, FieldsOfOtherTablesFollowSetFieldsReadOnly) {
  TKeysRecordSet R({{u"A", 0}, {u"B", 1}, {u"E", -1}});
  R.OpenOn(u"SELECT a.A, b.B, 1 AS E FROM ta a, tb b");
  R.InitExtFieldsInfo();
  for (Integer I = 0; I < 3; ++I) {
    R.F(I).SetRequired(true);
  }
  R.SetProp(prSetFieldsReadOnly, Variant(true));
  R.SetFieldsReadOnly();
  EXPECT_FALSE(R.F(0).ReadOnly());
  EXPECT_TRUE(R.F(1).ReadOnly());
  EXPECT_TRUE(R.F(2).ReadOnly());
  R.SetProp(prSetFieldsReadOnly, Variant(false));
  R.SetFieldsReadOnly();
  for (Integer I = 0; I < 3; ++I) {
    EXPECT_FALSE(R.F(I).ReadOnly()) << I;
  }
  EXPECT_TRUE(R.F(0).Required());
  EXPECT_FALSE(R.F(1).Required());
  EXPECT_FALSE(R.F(2).Required());
}

// A provider that leaves the origins to the record set gets them from the select list:
// prefixed columns by their table, an alias by its real column; with several tables an
// unprefixed column has none, and the provider is asked for it.
TEST(RkRecordSetKeys, ColumnOriginsFromTheSelectList) {
  {
    TKeysRecordSet R({{u"X"}, {u"Z"}, {u"W"}}, false);
    R.SetProp(prExtendedFieldsInfo, Variant(true));
    R.OpenOn(u"SELECT a.x, b.y AS z, w FROM ta a, tb b");
    R.InitExtFieldsInfo();
    ASSERT_EQ(R.TablesInfo().Count(), 2);
    EXPECT_EQ(R.F(0).TableInfo(), R.TablesInfo()[0]);
    EXPECT_EQ(R.F(1).TableInfo(), R.TablesInfo()[1]);
    EXPECT_EQ(R.F(1).ActualName(), u"y");
    EXPECT_EQ(R.F(2).TableInfo(), nullptr);
    EXPECT_EQ(R.Requests, 1);
  }
  {
    // One table: a plain column is its own, an expression of none.
    TKeysRecordSet R({{u"X"}, {u"TOTAL"}}, false);
    R.OpenOn(u"SELECT x, count(*) AS total FROM only_one");
    R.InitExtFieldsInfo();
    EXPECT_EQ(R.F(0).TableInfo(), R.TablesInfo()[0]);
    EXPECT_EQ(R.F(1).TableInfo(), nullptr);
    EXPECT_EQ(R.Requests, 0);
  }
}

}  // namespace
}  // namespace qn::test
