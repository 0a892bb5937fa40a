// The PostgreSQL connection's own properties on a connection that is not open: what each
// one reads back, the rules of the Redshift form, and the ids left to the base class.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "pg/PgProps.h"
#include "pg/PgRow.h"
#include "pg/PgSQLConnection.h"
#include "pg/PgSQLProtocol.h"
#include "rowstore/MemData.h"
#include "session/RkProps.h"

namespace qn {
namespace {

// Sets properties on connections that are never opened and reads them back, and checks which calls
// fail for want of a server. Values pass through SetProp and GetProp as variants, so a rule
// applied to a property, such as trimming or a Redshift override, shows in what is read. Because
// some rules depend on the Redshift flag, the cases that need it set it first. Failures are told
// apart by kind: an id that is unknown or cannot be read raises an assertion failure, while a
// closed connection or a wrong object kind raises an Exception with a fixed message.
std::string Utf8(const String &S) { return StringToUtf8(S); }

TEST(PgSQLConnectionProps, EachPropertyReadsBackWhatItTook) {
  struct TCase {
    const char *Name;
    Integer Id;
    Variant Value;
    // Differs from Value where the connection changes its input: charsets lose their outer spaces,
    // a Redshift schema reads back empty, and protocol 0 reads back as 1 on Redshift.
    Variant Read;  // what GetProp gives afterwards
    bool Redshift = false;
  };
  // The last insert id uses 2 to the power 40, which does not fit in 32 bits, so a narrowed value
  // would show.
  const TCase Cases[] = {
      {"connection timeout", prConnectionTimeout, 17, 17},
      {"database", prDatabase, u"dev", u"dev"},
      {"port", prPort, 5439, 5439},
      {"last insert id", prLastInsertId, Int64{1} << 40, Int64{1} << 40},
      {"multiple connections", prMultipleConnections, true, true},
      {"ip version", prIPVersion, 2, 2},
      {"unicode", prUseUnicode, true, true},
      {"unicode off", prUseUnicode, false, false},
      {"schema", prSchema, u"sales", u"sales"},
      {"schema is ignored for Redshift", prSchema, u"sales", u"", true},
      {"charset trimmed", prCharset, u"  LATIN1 ", u"LATIN1"},
      {"pg time stamps", prEnablePgTimeStamps, true, true},
      {"interval as string", prIntervalAsString, true, true},
      {"geometrics", prEnableGeometrics, true, true},
      {"composites", prEnableComposites, true, true},
      {"protocol version", prProtocolVersion, 0, 0},
      {"protocol 3 for Redshift", prProtocolVersion, 0, 1, true},
      {"ssl mode", prSSLMode, 4, 4},
      {"domains", prEnableDomains, true, true},
      {"immediate notices", prImmediateNotices, true, true},
      {"messages charset trimmed", prMessagesCharset, u" WIN1252", u"WIN1252"},
      {"redshift", prRedshiftConnection, true, true},
      {"questdb", prQuestDBConnection, true, true},
      {"pg gis", prEnablePgGis, true, true},
      {"numerics", prEnableNumerics, true, true},
      // Base properties pass through.
      {"user name", prUsername, u"u", u"u"},
      {"isolation level", prIsolationLevel, 2, 2},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    TPgSQLConnection Conn;
    // The flag has to be on before the property is set, or a rule applied by the setter would not
    // take effect.
    if (C.Redshift) {
      ASSERT_TRUE(Conn.SetProp(prRedshiftConnection, true));
    }
    EXPECT_TRUE(Conn.SetProp(C.Id, C.Value));
    Variant Read;
    EXPECT_TRUE(Conn.GetProp(C.Id, Read));
    EXPECT_TRUE(VarSameValue(Read, C.Read)) << Utf8(VarToStr(Read));
  }
}

// The true has to come first: the rule is that a later false does not clear the flag. A plain
// connection, by contrast, reads back false after false is set.
TEST(PgSQLConnectionProps, RedshiftKeepsUnicodeOnceSet) {
  TPgSQLConnection Conn;
  Conn.SetProp(prRedshiftConnection, true);
  Conn.SetProp(prUseUnicode, true);
  Conn.SetProp(prUseUnicode, false);
  Variant Read;
  Conn.GetProp(prUseUnicode, Read);
  EXPECT_TRUE(Read.AsBoolean());
}

// Trust is switched on before the mode is set, so a false afterwards comes from the mode: both
// verifying modes clear it, and smRequire leaves it alone. smVerifyFull also copies the server
// name set earlier into the identity to be matched, while smVerifyCA leaves that name empty.
TEST(PgSQLConnectionProps, VerifyingSslModesStopTrustingTheServer) {
  struct TCase {
    TPgSSLMode Mode;
    bool Trusted;
    const char *Identity;
  };
  const TCase Cases[] = {
      {TPgSSLMode::smRequire, true, ""},
      {TPgSSLMode::smVerifyCA, false, ""},
      {TPgSSLMode::smVerifyFull, false, "db.example"},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(static_cast<int>(C.Mode));
    TPgSQLConnection Conn;
    Conn.SetProp(prServer, u"db.example");
    Conn.SetProp(prSSLTrustServerCertificate, true);
    Conn.SetProp(prSSLMode, static_cast<Integer>(C.Mode));
    EXPECT_EQ(Conn.SSLOptions().TrustServerCertificate(), C.Trusted);
    EXPECT_EQ(Utf8(Conn.SSLOptions().IdentityDNSName()), C.Identity);
  }
}

// The three listed ids can be set but not read, and reading them fails just as for the unknown id
// 1999. One text serves two of them, as an application name and as precision 10 with scale 2.
TEST(PgSQLConnectionProps, SetOnlyAndUnknownIdsGoToTheBase) {
  TPgSQLConnection Conn;
  for (Integer Id : {prApplicationName, prBCDPrecision, prConvertEOL}) {
    SCOPED_TRACE(Id);
    EXPECT_TRUE(Conn.SetProp(Id, Id == prConvertEOL ? Variant(true) : Variant(u"10, 2")));
    Variant Read;
    EXPECT_THROW(Conn.GetProp(Id, Read), EAssertionFailed);
  }
  Variant Read;
  EXPECT_THROW(Conn.SetProp(1999, 1), EAssertionFailed);
  EXPECT_THROW(Conn.GetProp(1999, Read), EAssertionFailed);
}

// Only the composite kind makes an object: an empty row with no row type yet.
TEST(PgSQLConnectionProps, CreateObjectMakesRowsOnly) {
  TPgSQLConnection Conn;
  TDBObject *Obj = Conn.CreateObject(dtObject, nullptr);
  ASSERT_NE(Obj, nullptr);
  EXPECT_NE(dynamic_cast<TPgRow *>(Obj), nullptr);
  EXPECT_EQ(Obj->ObjectType(), nullptr);
  // The caller owns what CreateObject returns and has to release it.
  ReleaseObject(Obj);
  for (Word Kind : {dtBlob, dtInt32, dtObjectKind36, dtObjectKind38}) {
    SCOPED_TRACE(Kind);
    try {
      // Releasing the result keeps an object from leaking if one is made after all.
      ReleaseObject(Conn.CreateObject(Kind, nullptr));
      ADD_FAILURE() << "no exception";
    } catch (const Exception &E) {
      EXPECT_EQ(Utf8(E.Message()), "Invalid object type");
    }
  }
}

// What needs the server refuses on a connection that is not open, before anything is sent.
TEST(PgSQLConnectionProps, ClosedConnectionRefusesServerCalls) {
  struct TCase {
    const char *Name;
    std::function<void(TPgSQLConnection &)> Call;
  };
  // GetCachedSchema belongs here only because these connections have no schema option; without one
  // it has to ask the server, as GetCurrentSchema does.
  const TCase Cases[] = {
      {"current schema", [](TPgSQLConnection &C) { C.GetCurrentSchema(); }},
      {"cached schema without a schema option", [](TPgSQLConnection &C) { C.GetCachedSchema(); }},
      {"set current schema", [](TPgSQLConnection &C) { C.SetCurrentSchema(u"sales"); }},
      {"describe columns",
       [](TPgSQLConnection &C) {
         std::vector<TPgAttributeDesc> Columns;
         C.DescribeColumns(1259, Columns);
       }},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPgSQLConnection Conn;
    try {
      Case.Call(Conn);
      ADD_FAILURE() << "no exception";
    } catch (const Exception &E) {
      EXPECT_EQ(Utf8(E.Message()), "Operation is not allowed when the connection is closed");
    }
  }
  // A schema option answers without the server.
  TPgSQLConnection Conn;
  ASSERT_TRUE(Conn.SetProp(prSchema, u"sales"));
  EXPECT_EQ(Utf8(Conn.GetCachedSchema()), "sales");
}

}  // namespace
}  // namespace qn
