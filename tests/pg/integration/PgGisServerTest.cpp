// PostGIS values of the PostgreSQL client against the test server's PostGIS database (the
// plain role, there posing as Redshift): with EnablePgGis the type cache finds geometry and geography in the
// catalogue, record sets keep a geometry per field (NULLs included) in both query
// protocols, composite rows hold geometry attributes, and geometry parameters are bound and
// written as literals; psql checks what PostGIS stored. Without EnablePgGis the columns are
// the server's text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "gis/PgGisGeometry.h"
#include "pg/PgClasses.h"
#include "pg/PgProps.h"
#include "pg/PgRow.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLRecordSet.h"
#include "rowstore/Marshal.h"
#include "session/RkProps.h"
#include "support/Psql.h"
#include "support/TestServerEnv.h"

namespace qn {
namespace {

// Runs the client against live tables that psql creates and drops. SetUp stores in FGis a server
// description whose database is the PostGIS one; Connect and Psql both take their settings from
// it, so client and psql see the same tables. Values then travel from the record buffer through
// Geometry or Column into the checks, or from bound parameters to the server and back through
// psql. A failed ASSERT leaves a test before its final DROP, which is why each begins with DROP IF
// EXISTS.
std::string Utf8(const String &S) { return StringToUtf8(S); }

class PgGisServer : public test::TTestServerTest {
 protected:
  void SetUp() override {
    test::TTestServerTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // tested here before Server() is used.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (Server().GisDatabase.empty()) {
      // A missing PostGIS database is an error only where CI is exactly "true"; elsewhere, also
      // with CI unset, the tests are skipped.
      const char *Ci = std::getenv("CI");
      if (Ci != nullptr && std::string(Ci) == "true") {
        GTEST_FAIL() << "the test server has no PostGIS database";
      }
      GTEST_SKIP() << "the test server has no PostGIS; install the Debian package postgresql-15-postgis-3";
    }
    // FGis is a copy, so changing its Database leaves Server() as it was.
    FGis = Server();
    FGis.Database = FGis.GisDatabase;
  }

  std::unique_ptr<TPgSQLConnection> Connect(bool EnablePgGis, bool EnableComposites = false) {
    auto C = std::make_unique<TPgSQLConnection>();
    C->SetServer(Utf8ToString(FGis.Host));
    C->SetProp(prPort, static_cast<Integer>(FGis.Port));
    C->SetProp(prDatabase, Utf8ToString(FGis.Database));
    C->SetUsername(Utf8ToString(FGis.Plain.User));
    C->SetPassword(Utf8ToString(FGis.Plain.Password));
    C->SetProp(prConnectionTimeout, 15);
    C->SetProp(prUseUnicode, true);
    // The PostGIS database shows the plain role Redshift's version text.
    C->SetProp(prRedshiftConnection, true);
    C->SetProp(prEnablePgGis, EnablePgGis);
    C->SetProp(prEnableComposites, EnableComposites);
    // Protocol 3.0 has the extended query messages; a test that wants the simple protocol asks for
    // it on its own record set or command.
    C->SetProp(prProtocolVersion, static_cast<Integer>(TProtocolVersion::pv30));
    C->Connect(String());
    return C;
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
  // statement the test therefore goes on with whatever psql printed.
  std::string Psql(const std::string &Sql) {
    const test::TPsqlResult R = test::RunPsql(FGis, FGis.Plain, Sql);
    EXPECT_EQ(R.ExitCode, 0) << Sql << "\n" << R.Err;
    return R.Out;
  }

  // The record holds a pointer to the object at the field's offset, not the geometry itself. The
  // cast is unchecked: call this only for a dtPgGis field that is not NULL in the current record.
  static TPgGisGeometry *Geometry(TPgSQLRecordSet &R, Integer I) {
    return static_cast<TPgGisGeometry *>(
        Marshal::ReadIntPtr(R.GetCurrentItem()->RecordData() + R.Fields()[I]->DataOffset()));
  }
  // Reads through the field mapping, so a geometry arrives as text and a NULL field as a Null
  // variant.
  static Variant Column(TPgSQLRecordSet &R, Integer I) {
    Variant V;
    R.GetMappedFieldAsVariant(*R.Fields()[I], R.GetCurrentItem()->RecordData(), V);
    return V;
  }

  test::TTestServerEnv FGis;
};

TEST_F(PgGisServer, RecordSetsKeepAGeometryPerFieldInBothProtocols) {
  // Row 3 gives no SRID: the geometry must come back without a prefix, while PostGIS gives the
  // geography its default, 4326.
  Psql(
      "DROP TABLE IF EXISTS qn_gis_rs; CREATE TABLE qn_gis_rs (id int, g geometry, h geography);"
      "INSERT INTO qn_gis_rs VALUES (1, 'SRID=3857;POINT Z (1 2 3)', 'SRID=4326;LINESTRING(0 0,1 1)'),"
      "(2, NULL, NULL), (3, 'GEOMETRYCOLLECTION(POINT(1 2),TRIANGLE((0 0,0 1,1 0,0 0)))', 'POINT(5 6)')");
  auto C = Connect(true);
  for (const bool Simple : {false, true}) {
    SCOPED_TRACE(Simple ? "simple query" : "extended");
    TPgSQLRecordSet R;
    R.SetConnection(C.get());
    R.SetProp(prFetchAll, true);
    // The extended pass relies on the property's default.
    if (Simple) {
      R.SetProp(prSimpleQueryExecute, true);
    }
    R.SetSQL(u"SELECT id, g, h FROM qn_gis_rs ORDER BY id");
    R.Open();
    // These stop the test on another type, because Geometry would misread the field's bytes as a
    // pointer.
    ASSERT_EQ(R.Fields()[1]->DataType(), dtPgGis);
    ASSERT_EQ(R.Fields()[2]->DataType(), dtPgGis);
    R.GetNextRecord(nullptr);
    ASSERT_FALSE(R.Eof());
    // The class shows that the Z dimension chose the value's type, which the text below would not
    // prove.
    EXPECT_NE(dynamic_cast<const TPgGisPoint3DZ *>(&Geometry(R, 1)->Value()), nullptr);
    EXPECT_EQ(Utf8(Column(R, 1).AsString()), "SRID=3857;POINTZ(1 2 3)");
    EXPECT_EQ(Utf8(Column(R, 2).AsString()), "SRID=4326;LINESTRING(0 0,1 1)");
    // Values compare by the text of a geometry made of them; the field maps to text.
    const struct {
      const char *Given;
      Integer Expected;
    } Compares[] = {
        {"SRID=3857;POINT Z (1 2 3)", 0},
        {"01010000A0110F0000000000000000F03F00000000000000400000000000000840", 0},
        {"POINT(1 2)", -1},
        {"SRID=3857;POINTZ(1 2 4)", 1},
    };
    for (const auto &T : Compares) {
      SCOPED_TRACE(T.Given);
      TFieldDesc &G = *R.Fields()[1];
      // The sign is that of the given value against the stored SRID=3857;POINTZ(1 2 3). POINT(1 2)
      // gives -1 because 'P' sorts before 'S'; a last coordinate of 4 against 3 gives 1. "POINT Z
      // (1 2 3)" with the same SRID gives 0 although it is spelled differently.
      EXPECT_EQ(R.CompareValueWithData(T.Given, static_cast<Word>(std::strlen(T.Given)), dtAStr,
                                       R.GetCurrentItem()->RecordData() + G.DataOffset(), 0, dtPgGis, false, false, {}),
                T.Expected);
    }
    Word Type = 0;
    String Name;
    Integer Length = 0, Scale = 0;
    ASSERT_TRUE(R.GetMappedFieldType(*R.Fields()[1], Type, Name, Length, Scale));
    EXPECT_EQ(Type, dtMemo);
    EXPECT_EQ(Name, u"MEMO");
    R.GetNextRecord(nullptr);
    EXPECT_TRUE(R.GetNull(*R.Fields()[1], R.GetCurrentItem()->RecordData()));
    EXPECT_TRUE(Column(R, 2).IsNull());
    R.GetNextRecord(nullptr);
    EXPECT_EQ(Utf8(Column(R, 1).AsString()), "GEOMETRYCOLLECTION(POINT(1 2),TRIANGLE((0 0,0 1,1 0,0 0)))");
    EXPECT_EQ(Utf8(Column(R, 2).AsString()), "SRID=4326;POINT(5 6)");
    // A fourth step, past the three rows, is what sets Eof.
    R.GetNextRecord(nullptr);
    EXPECT_TRUE(R.Eof());
    R.Close();
  }

  // Without EnablePgGis the same columns are text: the server's hexadecimal EWKB.
  auto Plain = Connect(false);
  TPgSQLRecordSet R;
  R.SetConnection(Plain.get());
  R.SetSQL(u"SELECT g FROM qn_gis_rs WHERE id = 1");
  R.Open();
  EXPECT_NE(R.Fields()[0]->DataType(), dtPgGis);
  R.GetNextRecord(nullptr);
  // The expected text is asked of the server, so any conversion by the client would show as a
  // difference.
  EXPECT_EQ(Utf8(Column(R, 0).AsString()), Psql("SELECT g::text FROM qn_gis_rs WHERE id = 1"));
  Psql("DROP TABLE qn_gis_rs");
}

TEST_F(PgGisServer, CompositeRowsReadGeometryAttributes) {
  // The table goes before the type, here and at the end, since PostgreSQL refuses to drop a type
  // that a column still uses.
  Psql(
      "DROP TABLE IF EXISTS qn_gis_rows; DROP TYPE IF EXISTS qn_gis_place;"
      "CREATE TYPE qn_gis_place AS (name text, at geometry);"
      "CREATE TABLE qn_gis_rows (p qn_gis_place);"
      "INSERT INTO qn_gis_rows VALUES (ROW('here', 'SRID=4326;POINT(1 2)')), (ROW('none', NULL))");
  auto C = Connect(true, true);
  TPgSQLRecordSet R;
  R.SetConnection(C.get());
  R.SetProp(prFetchAll, true);
  // The parentheses make p a column; p.name would be read as a table's column. The order puts
  // 'here' before 'none'.
  R.SetSQL(u"SELECT p FROM qn_gis_rows ORDER BY (p).name");
  R.Open();
  ASSERT_EQ(R.Fields()[0]->DataType(), dtObject);
  R.GetNextRecord(nullptr);
  auto *Row =
      static_cast<TPgRow *>(Marshal::ReadIntPtr(R.GetCurrentItem()->RecordData() + R.Fields()[0]->DataOffset()));
  ASSERT_NE(Row, nullptr);
  ASSERT_NE(Row->GetAsPgGis(u"at"), nullptr);
  EXPECT_EQ(Utf8(Row->GetAttrAsString(u"at")), "SRID=4326;POINT(1 2)");
  // The geometry text is quoted because it contains parentheses, a comma-free space and no bare
  // form in a row literal; "here" needs no quotes.
  EXPECT_EQ(Utf8(Row->AsString()), "(here,\"SRID=4326;POINT(1 2)\")");
  R.GetNextRecord(nullptr);
  // The pointer is read again because it lies in the record's data and the current record has
  // changed. This row exists; only its attribute is NULL.
  Row = static_cast<TPgRow *>(Marshal::ReadIntPtr(R.GetCurrentItem()->RecordData() + R.Fields()[0]->DataOffset()));
  EXPECT_TRUE(Row->GetAttrIsNull(u"at"));
  R.Close();
  Psql("DROP TABLE qn_gis_rows; DROP TYPE qn_gis_place");
}

TEST_F(PgGisServer, GeometryParametersAreBoundAndWrittenAsLiterals) {
  Psql("DROP TABLE IF EXISTS qn_gis_params; CREATE TABLE qn_gis_params (id int, g geometry)");
  auto C = Connect(true);
  // Runs on through both passes: ids 1 to 3 are bound, 4 to 6 literals, which fixes the order of
  // the aggregate below.
  Integer Id = 0;
  for (const bool Literal : {false, true}) {
    for (const char16_t *Text : {u"SRID=4326;MULTIPOLYGON(((0 0,1 0,1 1,0 0)))", u"POINTM(1 2 3)",
                                 u"01020000000200000000000000000000000000000000000000000000000000F03F"
                                 u"000000000000F03F"}) {
      SCOPED_TRACE(Utf8(Text) + (Literal ? " as a literal" : " bound"));
      // Released only after Execute, so the object outlives the use of the parameter made from it.
      auto *Value = new TPgGisGeometry(Text);
      TPgSQLCommand Insert;
      Insert.SetConnection(C.get());
      // The simple query protocol carries no parameters, so the values must be written into the
      // statement's text.
      if (Literal) {
        Insert.SetProp(prSimpleQueryExecute, true);
      }
      // The parameters are reached by index after this call, in the order of their names in the
      // text: 0 is :id, 1 is :g.
      Insert.SetSQL(u"INSERT INTO qn_gis_params VALUES (:id, :g)");
      Insert.Params().Items(0)->SetDataType(dtInt32);
      Insert.Params().Items(0)->SetValue(++Id);
      Insert.Params().Items(1)->SetDataType(dtPgGis);
      Insert.Params().Items(1)->SetValue(Value->ToVariant());
      Insert.Execute();
      EXPECT_EQ(Insert.RowsAffected(), 1);
      Value->Release();
    }
  }
  // The same three texts must appear twice, showing that both ways store equal geometries, whether
  // given as text or hexadecimal.
  EXPECT_EQ(Psql("SELECT string_agg(ST_AsEWKT(g), ' | ' ORDER BY id) FROM qn_gis_params"),
            "SRID=4326;MULTIPOLYGON(((0 0,1 0,1 1,0 0))) | POINTM(1 2 3) | LINESTRING(0 0,1 1) | "
            "SRID=4326;MULTIPOLYGON(((0 0,1 0,1 1,0 0))) | POINTM(1 2 3) | LINESTRING(0 0,1 1)");
  Psql("DROP TABLE qn_gis_params");
}

}  // namespace
}  // namespace qn
