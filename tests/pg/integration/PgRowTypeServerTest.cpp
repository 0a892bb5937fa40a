// Domains and composite types of the plain PostgreSQL server described by the type cache:
// the catalogue gives each type its OIDs and qualified name, and a composite type its
// attributes in order with their server types, internal kinds, lengths and slots,
// a nested composite as its own described row type and a domain as its base type.
// Record sets read composite columns, in text and in binary, into rows with nested values,
// shown also as child fields.
#include <gtest/gtest.h>

#include <cstdio>

#include "pg/PgProps.h"
#include "pg/PgRow.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLMetaData.h"
#include "pg/PgSQLRecordSet.h"
#include "pg/PgSQLResultSet.h"
#include "pg/PgType.h"
#include "rowstore/Marshal.h"
#include "rowstore/MemData.h"
#include "runtime/DateUtils.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

class PgRowTypes : public test::TTestServerTest {
 protected:
  std::unique_ptr<TPgSQLConnection> Make() {
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(Server().Host));
    C->SetProp(prPort, static_cast<Integer>(Server().Port));
    C->SetProp(prDatabase, Utf8ToString(Server().Database));
    C->SetUsername(Utf8ToString(Server().Plain.User));
    C->SetPassword(Utf8ToString(Server().Plain.Password));
    C->SetProp(prConnectionTimeout, 15);
    C->SetProp(prUseUnicode, true);
    C->SetProp(prEnableComposites, true);
    C->SetProp(prEnableDomains, true);
    return C;
  }
  std::string Psql(const std::string &Sql) {
    test::TPsqlResult R = test::RunPsql(Server(), Server().Plain, Sql);
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    return R.Out;
  }
};

TEST_F(PgRowTypes, CompositeAttributesNestedRowsAndDomainsFromTheCatalogue) {
  Psql(
      "DROP TYPE IF EXISTS qn_rt_outer; DROP TYPE IF EXISTS qn_rt_inner; DROP DOMAIN IF EXISTS qn_rt_posint;"
      "CREATE DOMAIN qn_rt_posint AS integer CHECK (VALUE > 0);"
      "CREATE TYPE qn_rt_inner AS (x integer, label varchar(10));"
      "CREATE TYPE qn_rt_outer AS (id bigint, inner_part qn_rt_inner, amount qn_rt_posint, dropped int, note text);"
      "ALTER TYPE qn_rt_outer DROP ATTRIBUTE dropped");
  const std::string Oids = Psql(
      "SELECT 'qn_rt_outer'::regtype::oid || ',' || 'qn_rt_inner'::regtype::oid || ',' || "
      "'qn_rt_posint'::regtype::oid || ',' || (SELECT typrelid FROM pg_type WHERE typname = 'qn_rt_outer')");
  Cardinal OuterOid = 0, InnerOid = 0, DomainOid = 0, OuterRel = 0;
  ASSERT_EQ(std::sscanf(Oids.c_str(), "%u,%u,%u,%u", &OuterOid, &InnerOid, &DomainOid, &OuterRel), 4) << Oids;

  auto C = Make();
  C->Connect(String());
  TPgType *Outer = C->GetTypes().GetRowType(u"qn_rt_outer");
  ASSERT_NE(Outer, nullptr);
  ASSERT_TRUE(Outer->IsDescribed());
  auto *Row = dynamic_cast<TPgRowType *>(Outer);
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->TypeOID(), OuterOid);
  EXPECT_EQ(Row->TableOID(), OuterRel);
  EXPECT_EQ(Row->Name(), u"public.qn_rt_outer");
  EXPECT_EQ(Row->DataType(), dtObject);

  // The dropped attribute is gone; the rest keep their order and lie one after another.
  struct TExpected {
    const char16_t *Name;
    Cardinal TypeOID;
    Word DataType;
    Word Length;
  };
  const TExpected Expected[] = {
      {u"id", 20, dtInt64, 0},
      {u"inner_part", InnerOid, dtObject, 0},
      {u"amount", DomainOid, dtInt32, 0},
      {u"note", 25, dtWideMemo, 0},
  };
  ASSERT_EQ(Row->AttributeCount(), 4);
  Integer Offset = 0;
  for (Integer I = 0; I < 4; ++I) {
    SCOPED_TRACE(I);
    auto *A = dynamic_cast<TPgAttribute *>(Row->Attributes(I));
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->Name(), Expected[I].Name);
    EXPECT_EQ(A->AttributeNo(), I + 1);
    EXPECT_EQ(A->TypeOID(), Expected[I].TypeOID);
    EXPECT_EQ(A->DataType(), Expected[I].DataType);
    EXPECT_EQ(A->Offset(), Offset);
    EXPECT_GT(A->Size(), 0);
    Offset += A->Size();
  }
  EXPECT_EQ(Row->Size(), Offset);
  EXPECT_EQ(Row->BufferSize(), Offset + 4);

  // The nested composite is a described row type of its own, found through the path.
  auto *Inner = dynamic_cast<TPgRowType *>(Row->Attributes(1)->ObjectType());
  ASSERT_NE(Inner, nullptr);
  EXPECT_EQ(Inner->TypeOID(), InnerOid);
  EXPECT_EQ(Inner->Name(), u"public.qn_rt_inner");
  ASSERT_EQ(Inner->AttributeCount(), 2);
  EXPECT_EQ(Inner->Attributes(1)->Name(), u"label");
  EXPECT_EQ(Inner->Attributes(1)->Length(), 10);
  EXPECT_EQ(Row->GetAttribute(u"INNER_PART.LABEL"), Inner->Attributes(1));
  EXPECT_EQ(C->GetTypes().GetRowType(InnerOid), Inner) << "cached once";

  // The domain, by OID, names its base type.
  TPgType *Domain = C->GetTypes().GetDomainType(DomainOid);
  ASSERT_NE(Domain, nullptr);
  EXPECT_EQ(Domain->BaseTypeOID(), 23u);
  EXPECT_EQ(Domain->Name(), u"public.qn_rt_posint");

  // A composite value as the server writes it, read with its nested row, and written back
  // in a form the server reads as the same value.
  const String Expr = u"ROW(7, ROW(2, 'a b')::qn_rt_inner, 5, 'x\"y' || chr(92) || 'z,(')::qn_rt_outer";
  TPgSQLResultSet R(*C->GetProtocol());
  R.Open(u"SELECT (" + Expr + u")::text");
  ASSERT_EQ(R.RecordsCount(), 1);
  TPgRow Value(Row);
  Value.SetAsString(R.GetValue(0, 0));
  EXPECT_EQ(Value.GetAttrValue(u"id").AsInt64(), 7);
  EXPECT_EQ(Value.GetAttrValue(u"inner_part.x").AsInt64(), 2);
  EXPECT_EQ(Value.GetAttrValue(u"inner_part.label").AsString(), u"a b");
  EXPECT_EQ(Value.GetAttrValue(u"amount").AsInt64(), 5);
  EXPECT_EQ(Value.GetAttrValue(u"note").AsString(), u"x\"y\\z,(");
  TPgSQLResultSet Same(*C->GetProtocol());
  Same.Open(u"SELECT $q$" + Value.AsString() + u"$q$::qn_rt_outer = " + Expr);
  ASSERT_EQ(Same.RecordsCount(), 1);
  EXPECT_EQ(Same.GetValue(0, 0), u"t") << StringToUtf8(Value.AsString());
  TPgSQLResultSet Nulls(*C->GetProtocol());
  Nulls.Open(u"SELECT ROW(8, NULL, NULL, '')::qn_rt_outer::text");
  Value.SetAsString(Nulls.GetValue(0, 0));
  EXPECT_TRUE(Value.GetAttrIsNull(u"inner_part"));
  EXPECT_TRUE(Value.GetAttrIsNull(u"amount"));
  EXPECT_FALSE(Value.GetAttrIsNull(u"note"));
  EXPECT_EQ(Value.GetAttrValue(u"note").AsString(), u"");

  // A name the catalogue does not know.
  EXPECT_EQ(C->GetTypes().GetRowType(u"qn_rt_missing"), nullptr);
  C->Disconnect();
  Psql("DROP TYPE qn_rt_outer; DROP TYPE qn_rt_inner; DROP DOMAIN qn_rt_posint");
}

// A type whose name is quoted keeps its case through the catalogue description: the
// metadata reader folds unquoted names, so the exact name must reach it quoted.
TEST_F(PgRowTypes, QuotedTypeNamesKeepTheirCase) {
  Psql(
      "DROP TYPE IF EXISTS \"Qn_Mixed\"; DROP TYPE IF EXISTS qn_mixed;"
      "CREATE TYPE \"Qn_Mixed\" AS (a integer); CREATE TYPE qn_mixed AS (a integer, b integer)");
  auto C = Make();
  C->Connect(String());
  auto *Mixed = dynamic_cast<TPgRowType *>(C->GetTypes().GetRowType(u"\"Qn_Mixed\""));
  ASSERT_NE(Mixed, nullptr);
  EXPECT_EQ(Mixed->Name(), u"public.\"Qn_Mixed\"");
  EXPECT_EQ(Mixed->AttributeCount(), 1);
  auto *Lower = dynamic_cast<TPgRowType *>(C->GetTypes().GetRowType(u"public.QN_MIXED"));
  ASSERT_NE(Lower, nullptr);
  EXPECT_EQ(Lower->Name(), u"public.qn_mixed");
  EXPECT_EQ(Lower->AttributeCount(), 2);
  EXPECT_NE(Lower->TypeOID(), Mixed->TypeOID());
  C->Disconnect();
  Psql("DROP TYPE \"Qn_Mixed\"; DROP TYPE qn_mixed");
}

// The metadata kinds the type cache describes types with: a domain among the data types
// with its base type, and the attributes of a composite type as the columns of its relation.
TEST_F(PgRowTypes, DataTypesAndColumnsMetadataDescribeTypes) {
  Psql(
      "DROP TYPE IF EXISTS qn_md_pair; DROP DOMAIN IF EXISTS qn_md_code;"
      "CREATE DOMAIN qn_md_code AS varchar(12); CREATE TYPE qn_md_pair AS (n integer, code qn_md_code)");
  auto C = Make();
  C->Connect(String());
  TPgSQLMetaData M;
  auto Rows = [&](StringView Kind, const TRkMetaDataRestrictions &R, std::initializer_list<const char16_t *> Names) {
    TData &D = M.GetMetaData(C.get(), nullptr, Kind, R);
    std::vector<std::string> Out;
    void *RecBuf = D.AllocRecBuf();
    D.SetToBegin();
    for (D.GetNextRecord(RecBuf); !D.GetEof(); D.GetNextRecord(RecBuf)) {
      std::string Line;
      for (const char16_t *N : Names) {
        Variant V;
        D.GetFieldAsVariant(*D.FieldByName(N), RecBuf, V);
        Line += (Line.empty() ? "" : "|") + (V.IsNull() ? std::string("<null>") : StringToUtf8(V.AsString()));
      }
      Out.push_back(Line);
    }
    TData::FreeRecBuf(RecBuf);
    return Out;
  };
  EXPECT_EQ(Rows(u"DataTypes", {u"DATATYPE_SCHEMA=public", u"DATATYPE_NAME=qn_md_code", u"DATATYPE_TYPE=d"},
                 {u"DATATYPE_NAME", u"DATATYPE_TYPE", u"DATATYPE_BASETYPE", u"TABLE_OID"}),
            (std::vector<std::string>{"qn_md_code|domain|1043|0"}));
  const std::vector<std::string> Pair =
      Rows(u"DataTypes", {u"DATATYPE_NAME=qn_md_pair", u"DATATYPE_TYPE=c"}, {u"TABLE_OID"});
  ASSERT_EQ(Pair.size(), 1u);
  ASSERT_NE(Pair[0], "0");
  const std::string Domain = Psql("SELECT 'qn_md_code'::regtype::oid");
  EXPECT_EQ(Rows(u"Columns", {Utf8ToString(("TABLE_OID=" + Pair[0]).c_str())},
                 {u"COLUMN_NAME", u"DATA_TYPE", u"TYPE_MODIFIER"}),
            (std::vector<std::string>{"n|23|-1", "code|" + Domain + "|-1"}));

  // The type cache reads the same: the domain attribute has the kind of its base type and
  // the length its own type modifier gives (none: the domain carries it).
  auto *Type = dynamic_cast<TPgRowType *>(C->GetTypes().GetRowType(u"qn_md_pair"));
  ASSERT_NE(Type, nullptr);
  ASSERT_EQ(Type->AttributeCount(), 2);
  EXPECT_EQ(Type->Attributes(1)->Name(), u"code");
  EXPECT_EQ(Type->Attributes(1)->DataType(), dtWideMemo);
  C->Disconnect();
  Psql("DROP TYPE qn_md_pair; DROP DOMAIN qn_md_code");
}

// Composite columns in a record set, by the simple query protocol (text) and the extended
// one (binary, except for a type with an array attribute, whose binary form would be read
// as characters: that column comes as text). Each composite field holds a row with its
// nested row; its attributes are child fields after it, and the next column's field
// follows them. NULL composites, NULL attributes and rows of NULL attributes stay apart.
TEST_F(PgRowTypes, RecordSetsReadCompositeColumnsWithNestedValues) {
  Psql(
      "DROP TABLE IF EXISTS qn_rs_rows; DROP TYPE IF EXISTS qn_rs_outer; DROP TYPE IF EXISTS qn_rs_tagged;"
      "DROP TYPE IF EXISTS qn_rs_inner; DROP DOMAIN IF EXISTS qn_rs_posint;"
      "CREATE DOMAIN qn_rs_posint AS integer CHECK (VALUE > 0);"
      "CREATE TYPE qn_rs_inner AS (x integer, label varchar(10));"
      "CREATE TYPE qn_rs_outer AS (id bigint, inner_part qn_rs_inner, amount qn_rs_posint, note text, day date,"
      "  ratio float8, flag boolean);"
      "CREATE TYPE qn_rs_tagged AS (name varchar(20), tags integer[], inner_part qn_rs_inner, u uuid);"
      "CREATE TABLE qn_rs_rows (k int, o qn_rs_outer, t qn_rs_tagged, n qn_rs_posint);"
      "INSERT INTO qn_rs_rows VALUES"
      " (1, ROW(7, ROW(2, 'a b,\"c\"'), 5, E'x\\\\y (z)', '2024-02-29', 0.5, true),"
      "     ROW('t1', '{1,2,3}', ROW(3, E'\\u00fc\\U0001D11E'), 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'), 9),"
      " (2, ROW(8, NULL, NULL, '', NULL, NULL, false), ROW(NULL, '{}', ROW(NULL, NULL), NULL), NULL),"
      " (3, NULL, NULL, NULL)");
  struct TMode {
    const char *Name;
    bool Simple;
  };
  for (const TMode Mode : {TMode{"simple query", true}, TMode{"extended query", false}}) {
    SCOPED_TRACE(Mode.Name);
    auto C = Make();
    C->Connect(String());
    TPgSQLRecordSet R;
    R.SetConnection(C.get());
    R.SetProp(prFetchAll, true);
    R.SetProp(prSimpleQueryExecute, Mode.Simple);
    R.SetSQL(u"SELECT k, o, t, n FROM qn_rs_rows ORDER BY k");
    R.Open();

    // k, o and its nine child fields, t and its six, then n.
    ASSERT_EQ(R.Fields().Count(), 1 + 1 + 9 + 1 + 6 + 1);
    auto &O = static_cast<TPgSQLFieldDesc &>(*R.FieldByName(u"o"));
    auto &T = static_cast<TPgSQLFieldDesc &>(*R.FieldByName(u"t"));
    auto &N = static_cast<TPgSQLFieldDesc &>(*R.FieldByName(u"n"));
    EXPECT_EQ(O.DataType(), dtObject);
    EXPECT_EQ(T.DataType(), dtObject);
    EXPECT_EQ(N.DataType(), dtInt32) << "a domain has the kind of its base type";
    EXPECT_EQ(R.Fields()[2], R.FieldByName(u"o.id"));
    EXPECT_EQ(R.Fields()[11], &T);
    EXPECT_EQ(R.Fields()[18], &N);
    EXPECT_EQ(R.FieldByName(u"o.inner_part.label")->ParentField(), R.FieldByName(u"o.inner_part"));
    EXPECT_EQ(O.IsTextMode(), Mode.Simple);
    EXPECT_TRUE(T.IsTextMode()) << "an array attribute makes the row come as text";
    EXPECT_EQ(N.IsTextMode(), Mode.Simple);

    auto Value = [&R](StringView Name) {
      Variant V;
      R.GetFieldAsVariant(*R.FieldByName(Name), R.GetCurrentItem()->RecordData(), V);
      return V;
    };
    auto Null = [&R](StringView Name) { return R.GetNull(*R.FieldByName(Name), R.GetCurrentItem()->RecordData()); };
    auto RowOf = [&R](TFieldDesc &F) {
      return static_cast<TPgRow *>(
          static_cast<TSharedObject *>(Marshal::ReadIntPtr(R.GetCurrentItem()->RecordData() + F.DataOffset())));
    };

    R.GetNextRecord(nullptr);
    ASSERT_FALSE(R.Eof());
    TPgRow *Outer = RowOf(O);
    ASSERT_NE(Outer, nullptr);
    EXPECT_EQ(Outer->RowType(), O.ObjectType());
    EXPECT_EQ(Outer->GetAttrValue(u"inner_part.label").AsString(), u"a b,\"c\"");
    EXPECT_EQ(Outer->GetAsPgRow(u"inner_part")->GetAttrValue(u"x").AsInteger(), 2);
    EXPECT_EQ(Value(u"o.id").AsInt64(), 7);
    EXPECT_EQ(Value(u"o.inner_part.x").AsInteger(), 2);
    EXPECT_EQ(Value(u"o.inner_part.label").AsString(), u"a b,\"c\"");
    EXPECT_EQ(Value(u"o.amount").AsInteger(), 5);
    EXPECT_EQ(Value(u"o.note").AsString(), u"x\\y (z)");
    EXPECT_EQ(Value(u"o.day").AsDateTime(), EncodeDate(2024, 2, 29));
    EXPECT_EQ(Value(u"o.ratio").AsDouble(), 0.5);
    EXPECT_TRUE(Value(u"o.flag").AsBoolean());
    EXPECT_EQ(Value(u"t.name").AsString(), u"t1");
    EXPECT_EQ(Value(u"t.tags").AsString(), u"{1,2,3}");
    EXPECT_EQ(Value(u"t.inner_part.label").AsString(), u"\u00fc\U0001D11E");
    EXPECT_EQ(Value(u"t.u").AsString(), u"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
    EXPECT_EQ(Value(u"n").AsInteger(), 9);
    // The row text reads on the server as the stored value.
    Variant Text;
    R.GetMappedFieldAsVariant(O, R.GetCurrentItem()->RecordData(), Text);
    EXPECT_EQ(Psql("SELECT $q$" + StringToUtf8(Text.AsString()) + "$q$::qn_rs_outer = o FROM qn_rs_rows WHERE k = 1"),
              "t")
        << StringToUtf8(Text.AsString());

    R.GetNextRecord(nullptr);
    ASSERT_FALSE(R.Eof());
    EXPECT_FALSE(Null(u"o"));
    EXPECT_EQ(Value(u"o.id").AsInt64(), 8);
    EXPECT_TRUE(Null(u"o.inner_part"));
    EXPECT_TRUE(Null(u"o.inner_part.x"));
    EXPECT_TRUE(Null(u"o.amount"));
    EXPECT_FALSE(Null(u"o.note")) << "an empty text is a value";
    EXPECT_EQ(Value(u"o.note").AsString(), u"");
    EXPECT_TRUE(Null(u"o.day"));
    EXPECT_FALSE(Value(u"o.flag").AsBoolean());
    EXPECT_TRUE(Null(u"t.name"));
    EXPECT_EQ(Value(u"t.tags").AsString(), u"{}");
    EXPECT_FALSE(Null(u"t.inner_part")) << "a row of NULL attributes is itself there";
    EXPECT_TRUE(Null(u"t.inner_part.x"));
    EXPECT_TRUE(Null(u"t.u"));
    EXPECT_TRUE(Null(u"n"));

    R.GetNextRecord(nullptr);
    ASSERT_FALSE(R.Eof());
    EXPECT_TRUE(Null(u"o"));
    EXPECT_TRUE(Null(u"o.id"));
    EXPECT_TRUE(Null(u"o.inner_part.label"));
    EXPECT_TRUE(Null(u"t"));
    EXPECT_EQ(Value(u"k").AsInteger(), 3);
    R.GetNextRecord(nullptr);
    EXPECT_TRUE(R.Eof());
    R.Close();
    C->Disconnect();
  }
  Psql(
      "DROP TABLE qn_rs_rows; DROP TYPE qn_rs_outer; DROP TYPE qn_rs_tagged; DROP TYPE qn_rs_inner;"
      "DROP DOMAIN qn_rs_posint");
}

}  // namespace
}  // namespace qn
