// Domains and composite types of the plain PostgreSQL server described by the type cache:
// the catalogue gives each type its OIDs and qualified name, and a composite type its
// attributes in order with their server types, internal kinds, lengths and slots,
// a nested composite as its own described row type and a domain as its base type.
#include <gtest/gtest.h>

#include <cstdio>

#include "rowstore/MemData.h"
#include "session/RkProps.h"
#include "pg/PgProps.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgRow.h"
#include "pg/PgSQLResultSet.h"
#include "pg/PgType.h"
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

}  // namespace
}  // namespace qn
