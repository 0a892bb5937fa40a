/*
 * Checks which connection-string keywords the Redshift and PostgreSQL builders know, and how their
 * values travel from text to stored properties and back. Expected keywords are kept in tables that
 * follow the builders' registration order, and each builder is compared with its own sequence of
 * tables. The other tests give a Redshift builder a connection string, which it parses into a
 * property target through a setter, and then read the target by numeric code or ask the builder to
 * write the string again. They fix the accepted spellings, the refusal of bad values and the
 * canonical form of the written text.
 */
#include <gtest/gtest.h>

#include <set>

#include "odbc/dialect/ODBCPgServerKeywords.h"
#include "odbc/dialect/ODBC_RedshiftConnectionString.h"
#include "odbc/handles/ODBCProps.h"
#include "session/support/PropertyTarget.h"

namespace qn {
namespace {

using test::BoolOf;
using test::IntOf;
using test::TextOf;
using test::TPropertyTarget;
using enum TConnectionStringParamType;

// The expected description of one keyword. Synonyms leaves out the main name, and Code is the
// number under which the property target stores the value, so two keywords of one builder must not
// share it.
struct Keyword {
  const char16_t *Name;
  std::vector<const char16_t *> Synonyms;
  Integer Code;
  TConnectionStringParamType Kind;
  Variant Default;
};

// The tables below copy this value. They are built on the first call of their functions, when a
// test runs, so it is already initialized by then.
const Variant Empty(u"");

// The ODBC keywords, then MinFetchRows, then the Redshift sign-in keywords.
const std::vector<Keyword> &MainTable() {
  // Rows stand in registration order, not in code order: CallbackPort, 60009, comes between 60003
  // and 60004. CheckTables compares by position, so a row in the wrong place makes the rows after
  // it fail too.
  static const std::vector<Keyword> T = {
      {u"DRIVER", {}, 10001, ptString, Empty},
      {u"DSN", {}, 10002, ptString, Empty},
      {u"FILEDSN", {}, 10003, ptString, Empty},
      {u"SAVEFILE", {}, 10004, ptString, Empty},
      {u"Description", {}, 10006, ptString, Empty},
      {u"AllowNullStringsInMetadata", {}, 10009, ptBoolean, Variant(true)},
      {u"EmptyStringsAsNullInMetadata", {}, 10010, ptBoolean, Variant(false)},
      {u"RegionalNumberSettings", {}, 10012, ptBoolean, Variant(false)},
      {u"RegionalDateTimeSettings", {}, 10013, ptBoolean, Variant(false)},
      {u"String Types", {u"StringTypes"}, 10018, ptEnumeration, Variant(Integer(0))},
      {u"ODBC Behavior", {u"ODBCBehavior", u"ODBC Behaviour", u"ODBCBehaviour"}, 10019, ptInteger, Variant(Integer(0))},
      {u"MinFetchRows", {}, 10014, ptInteger, Variant(Integer(200))},
      {u"Authentication", {u"Authentication Method"}, 60001, ptEnumeration, Variant(Integer(0))},
      {u"InitiateSSOURL", {u"Initiate SSO URL"}, 60002, ptString, Empty},
      {u"AWSAccountID", {u"AWS Account ID"}, 60003, ptString, Empty},
      {u"CallbackPort", {u"Callback Port"}, 60009, ptInteger, Variant(Integer(7890))},
      {u"IAMProvider", {u"IAM Provider"}, 60004, ptString, Empty},
      {u"IAMRole", {u"IAM Role"}, 60005, ptString, Empty},
      {u"IAMUserID", {u"IAM User ID"}, 60006, ptString, Empty},
      {u"IAMPassword", {u"IAM Password"}, 60007, ptString, Empty},
      {u"SaveIAMPassword", {u"Save IAM Password"}, 60008, ptBoolean, Variant(true)},
  };
  return T;
}

// The server keywords every PostgreSQL-family builder has.
const std::vector<Keyword> &CommonTable() {
  // Port and Multiple Connections are not here although both builders have them, because they are
  // registered after these keywords, and Port has a different default in each.
  static const std::vector<Keyword> T = {
      {u"Data Source", {u"Server", u"Host"}, 3, ptString, Empty},
      {u"Database", {}, 24, ptString, Empty},
      {u"User ID", {u"UserID", u"UID", u"User", u"User Name", u"UserName"}, 1, ptString, Empty},
      {u"Password", {u"PWD"}, 2, ptString, Empty},
      {u"Connection Timeout",
       {u"ConnectionTimeout", u"Connect Timeout", u"ConnectTimeout"},
       4,
       ptInteger,
       Variant(Integer(15))},
      {u"IP Version", {u"IPVersion"}, 80, ptEnumeration, Variant(Integer(0))},
      {u"EnablePgGIS", {}, 1040, ptBoolean, Variant(false)},
      {u"Use SSL", {u"UseSSL"}, 61, ptBoolean, Variant(false)},
      {u"SSL CA Cert", {u"SSL CACert"}, 62, ptString, Empty},
      {u"SSL Cert", {}, 63, ptString, Empty},
      {u"SSL Key", {}, 64, ptString, Empty},
      {u"SSL Mode", {u"SSLMode"}, 1018, ptEnumeration, Variant(Integer(1))},
      {u"Ignore Server Certificate Validity", {u"SSLIgnoreServerCertificateValidity"}, 66, ptBoolean, Variant(true)},
      {u"Ignore Server Certificate Constraints",
       {u"SSLIgnoreServerCertificateConstraints"},
       67,
       ptBoolean,
       Variant(true)},
      {u"Trust Server Certificate", {u"SSLTrustServerCertificate"}, 68, ptBoolean, Variant(false)},
      {u"Ignore Server Certificate Insecurity",
       {u"SSLIgnoreServerCertificateInsecurity"},
       69,
       ptBoolean,
       Variant(false)},
      {u"Use Http", {u"UseHttp"}, 50, ptBoolean, Variant(false)},
      {u"Http Url", {}, 51, ptString, Empty},
      {u"Http User Name", {u"Http Username"}, 52, ptString, Empty},
      {u"Http Password", {}, 53, ptString, Empty},
      {u"Http Trust Server Certificate", {u"HttpTrustServerCertificate"}, 54, ptBoolean, Variant(false)},
      {u"Proxy Host Name", {u"Proxy Hostname"}, 55, ptString, Empty},
      {u"Proxy Port", {}, 56, ptInteger, Variant(Integer(0))},
      {u"Proxy User Name", {u"Proxy Username"}, 57, ptString, Empty},
      {u"Proxy Password", {}, 58, ptString, Empty},
      {u"Use SSH", {u"UseSSH"}, 71, ptBoolean, Variant(false)},
      {u"SSH Host name", {u"SSH Hostname"}, 72, ptString, Empty},
      {u"SSH Port", {}, 73, ptInteger, Variant(Integer(22))},
      {u"SSH User Name", {u"SSH Username"}, 74, ptString, Empty},
      {u"SSH Password", {}, 75, ptString, Empty},
      {u"SSH Client Key", {u"SSH ClientKey"}, 76, ptString, Empty},
      {u"SSH Client Key Password", {u"SSH ClientKeyPassword"}, 79, ptString, Empty},
      {u"SSH Server Key", {u"SSH ServerKey"}, 77, ptString, Empty},
      {u"SSH Storage Path", {u"SSH StoragePath", u"SSHStoragePath"}, 78, ptString, Empty},
      {u"SSH Host Key", {u"SSH HostKey", u"SSHHostKey"}, 96, ptString, Empty},
      {u"SSH Known Hosts", {u"SSH KnownHosts", u"SSHKnownHosts"}, 97, ptString, Empty},
  };
  return T;
}

const std::vector<Keyword> &PgOnlyTable() {
  // Port shares code 25 with the Redshift table but defaults to 5432. A property target therefore
  // holds one port, and its default depends on the builder.
  static const std::vector<Keyword> T = {
      {u"Protocol", {u"Protocol Version", u"ProtocolVersion"}, 1017, ptEnumeration, Variant(Integer(2))},
      {u"Port", {}, 25, ptInteger, Variant(Integer(5432))},
      {u"Schema", {u"Initial Schema", u"InitialSchema"}, 1001, ptString, Empty},
      {u"Character Set", {u"CharacterSet", u"Charset"}, 1003, ptString, Empty},
      {u"Use Unicode", {u"UseUnicode"}, 90, ptBoolean, Variant(false)},
      {u"Multiple Connections", {u"MultipleConnections"}, 46, ptBoolean, Variant(false)},
      {u"Uuid With Braces", {u"UuidWithBraces"}, 47, ptBoolean, Variant(true)},
  };
  return T;
}

const std::vector<Keyword> &RsOnlyTable() {
  // Of the PostgreSQL builder's own keywords Redshift keeps these two, so a string with Schema or
  // Protocol names a keyword that its builder does not have.
  static const std::vector<Keyword> T = {
      {u"Port", {}, 25, ptInteger, Variant(Integer(5439))},
      {u"Multiple Connections", {u"MultipleConnections"}, 46, ptBoolean, Variant(false)},
  };
  return T;
}

// The type is compared first, so a default of False cannot pass for the integer 0, whatever the
// comparison of the two values says.
bool SameVariant(const Variant &A, const Variant &B) { return VarType(A) == VarType(B) && A == B; }

// Every keyword and synonym finds its description, with its code, kind and default, and the
// builder knows no others.
void CheckTables(const TConnectionStringBuilder &B, const std::vector<const std::vector<Keyword> *> &Tables) {
  std::vector<const TConnectionStringParam *> All = B.GetFullParamList();
  size_t Expected = 0;
  // The position runs on across the tables, so the order in which the caller lists them is checked
  // too.
  size_t Index = 0;
  for (const auto *Table : Tables) {
    Expected += Table->size();
    for (const Keyword &K : *Table) {
      SCOPED_TRACE(StringToUtf8(K.Name));
      // Stops before reading past the end when the builder has fewer keywords than the tables. It
      // leaves this function only, and the calling test goes on.
      ASSERT_LT(Index, All.size());
      const TConnectionStringParam *P = All[Index++];
      EXPECT_EQ(P->Name(), K.Name);  // registration order
      EXPECT_EQ(P->Code(), K.Code);
      EXPECT_EQ(P->DataType(), K.Kind);
      // High priority belongs to codes 10001 to 10006, which are DRIVER, DSN, FILEDSN, SAVEFILE
      // and Description. Every other row must have normal priority.
      EXPECT_EQ(P->Priority(), K.Code >= 10001 && K.Code <= 10006 ? TConnectionStringParamPriotity::ppHigh
                                                                  : TConnectionStringParamPriotity::ppNormal);
      EXPECT_TRUE(SameVariant(P->DefaultValue(), K.Default));
      // Equal counts together with the lookups below mean that an added synonym has to be entered
      // in the table as well.
      ASSERT_EQ(P->SupportedNames().size(), K.Synonyms.size());
      for (const char16_t *S : K.Synonyms) {
        SCOPED_TRACE(StringToUtf8(S));
        // The lookup goes through the whole builder, so a synonym that another keyword claims
        // first is found with the wrong code.
        const TConnectionStringParam *Found = B.FindParamByName(AsciiToString(StringToUtf8(S)));
        ASSERT_NE(Found, nullptr);
        EXPECT_EQ(Found->Code(), K.Code);
      }
    }
  }
  // The loop catches missing keywords, and this total catches extra ones registered after the last
  // table.
  EXPECT_EQ(All.size(), Expected);
}

TEST(KeywordTables, RedshiftBuilderHasEveryKeyword) {
  TPropertyTarget T;
  auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
  // The order of the tables is the order of registration: general keywords, those shared by the
  // PostgreSQL family, then those of this server.
  CheckTables(*B, {&MainTable(), &CommonTable(), &RsOnlyTable()});
}

TEST(KeywordTables, PostgreSQLBuilderHasItsKeywords) {
  TPropertyTarget T;
  auto B = TConnectionStringBuilder::Create<TODBCPostgreSQLConnectionStringBuilder>(T.Getter(), T.Setter());
  // The count cuts off the Redshift sign-in keywords, which this builder must not know. A row
  // added to the main table before Authentication has to raise it, or MinFetchRows drops out of
  // the comparison.
  std::vector<Keyword> Main(MainTable().begin(), MainTable().begin() + 12);  // up to MinFetchRows
  CheckTables(*B, {&Main, &CommonTable(), &PgOnlyTable()});
}

// An enumeration is stored as its ordinal, and its text may be given with or without the prefix,
// in any letter case. The SSL mode numbers do not follow strictness: require is 1, prefer 2 and
// allow 3, so code must not compare them with less or greater.
TEST(KeywordTables, EnumerationTexts) {
  struct Row {
    const char16_t *Text;
    Integer Code;
    Int64 Ordinal;
  };
  static const Row Rows[] = {
      {u"SSL Mode=smVerifyFull", 1018, 5},
      {u"SSL Mode=verify-full", 1018, 5},
      {u"SSL Mode=VERIFY-CA", 1018, 4},
      {u"SSL Mode=disable", 1018, 0},
      {u"SSL Mode=allow", 1018, 3},
      {u"SSL Mode=prefer", 1018, 2},
      {u"SSL Mode=require", 1018, 1},
      {u"SSL Mode=smallow", 1018, 3},
      // libpq's and psqlODBC's spellings of the keyword, in any case.
      {u"sslmode=verify-full", 1018, 5},
      {u"SSLmode=require", 1018, 1},
      {u"SSLMode=smPrefer", 1018, 2},
      // The first pair wins, whichever spelling of the keyword it uses.
      {u"SSL Mode=verify-full;sslmode=disable", 1018, 5},
      {u"sslmode=verify-ca;SSL Mode=allow", 1018, 4},
      {u"IP Version=ivIPv6", 80, 1},
      {u"IPVersion=ivipboth", 80, 2},
      {u"String Types=Unicode", 10018, 2},
      {u"StringTypes=stmAnsi", 10018, 1},
      {u"String Types=default", 10018, 0},
      {u"Authentication=PingOneBrowserBased", 60001, 1},
      {u"Authentication Method=raPingOneBrowserBased", 60001, 1},
      {u"Authentication=Default", 60001, 0},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    // A fresh target for each row keeps a value left by the previous row from hiding a pair that
    // was not applied.
    TPropertyTarget T;
    auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
    B->SetConnectionString(R.Text);
    EXPECT_EQ(IntOf(T.GetProp(R.Code)), R.Ordinal);
  }
}

// Texts a keyword cannot take are refused naming the keyword, never read as its default.
TEST(KeywordTables, ValuesOutsideAKeywordsChoicesAreRefused) {
  struct Row {
    const char16_t *Text;
    const char16_t *Keyword;
  };
  // The expected keyword is the main name even where the text uses a synonym, so sslmode= is
  // reported as SSL Mode. An empty value is refused for an enumeration and does not select its
  // default. An ordinal is not accepted as text either, as IP Version=7 shows. Booleans refuse 2
  // and yes, and a port ends at 65535.
  static const Row Rows[] = {
      {u"SSL Mode=", u"SSL Mode"},
      {u"sslmode=", u"SSL Mode"},
      {u"IP Version=xyz", u"IP Version"},
      {u"IP Version=7", u"IP Version"},
      {u"IP Version=v6", u"IP Version"},
      {u"String Types=Wide", u"String Types"},
      {u"StringTypes=bogus", u"String Types"},
      {u"Authentication=", u"Authentication"},
      {u"CallbackPort=70000", u"CallbackPort"},
      {u"Callback Port=-1", u"CallbackPort"},
      {u"Connection Timeout=-1", u"Connection Timeout"},
      {u"MinFetchRows=-5", u"MinFetchRows"},
      {u"Use SSL=2", u"Use SSL"},
      {u"UseSSL=yes", u"Use SSL"},
      // A later pair of a keyword is not applied, but a mistake in it is still one.
      {u"SSL Mode=disable;sslmode=bogus", u"SSL Mode"},
      {u"Port=1;Port=x", u"Port"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(StringToUtf8(R.Text));
    TPropertyTarget T;
    auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
    // The handler takes the exception that carries the keyword. Another type of exception would
    // leave the loop and fail the test.
    try {
      B->SetConnectionString(R.Text);
      ADD_FAILURE() << "accepted";
    } catch (const EConnectionStringValueError &E) {
      EXPECT_EQ(E.Keyword(), R.Keyword);
    }
  }
  // The edges that are taken.
  for (const char16_t *Good : {u"CallbackPort=65535", u"Connection Timeout=0", u"MinFetchRows=0", u"Use SSL=1",
                               u"Use SSL=0", u"IP Version=IVIPV4"}) {
    SCOPED_TRACE(StringToUtf8(Good));
    TPropertyTarget T;
    auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
    // These values lie on the limits, next to the refused 70000, -1, -5 and 2 above, so the two
    // lists together fix where each range ends.
    EXPECT_NO_THROW(B->SetConnectionString(Good));
  }
}

// A mistyped SSL mode must not quietly pick a mode: it is refused, naming what is accepted,
// and the previous settings stay.
TEST(KeywordTables, UnknownSSLModeIsRefused) {
  TPropertyTarget T;
  auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
  B->SetConnectionString(u"Server=h;SSL Mode=verify-full");
  // Near misses: an underscore for a hyphen, a part of a name, and a valid name with more text
  // after it. A match by prefix or substring would accept some of them.
  for (const char16_t *Bad : {u"verify_full", u"full", u"smVerify", u"verify-full-ish"}) {
    SCOPED_TRACE(StringToUtf8(Bad));
    try {
      // The valid Server pair comes before the bad one, so a builder that stored pairs while
      // reading would already have changed the server when it throws.
      B->SetConnectionString(u"Server=other;SSL Mode=" + String(Bad));
      ADD_FAILURE() << "accepted";
    } catch (const EConnectionStringError &E) {
      // The whole message is compared, including the order of the accepted values: the libpq names
      // first, then the prefixed names by ordinal. A new mode or spelling changes this text.
      EXPECT_EQ(E.Message(),
                u"Invalid connection parameter or value:\r\n  SSL Mode=" + String(Bad) + u"\r\n'" + String(Bad) +
                    u"' is not a valid value; accepted values are: disable, allow, prefer, require, verify-ca, "
                    u"verify-full, smDisable, smRequire, smPrefer, smAllow, smVerifyCA, smVerifyFull");
    }
    // Mode 5 is verify-full and h is the first server, both from the string accepted before the
    // loop.
    EXPECT_EQ(IntOf(T.GetProp(1018)), 5);
    EXPECT_EQ(TextOf(T.GetProp(3)), u"h");
  }
}

TEST(KeywordTables, WrittenOrderAndPort) {
  TPropertyTarget T;
  auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
  // The pairs are out of order and use synonyms on purpose. The written string must come back in
  // registration order with main names and canonical values: uid becomes User ID, 1 becomes True,
  // and verify-ca becomes smVerifyCA.
  B->SetConnectionString(
      u"Port=0;Multiple Connections=True;SSL Mode=verify-ca;IAM Role=r;MinFetchRows=50;Server=h;"
      u"uid=u;RegionalNumberSettings=1;DSN=d;DRIVER=Quillonar;Authentication Method=raPingOneBrowserBased");
  // Port 0 is stored as given, yet the string below has no Port, so reading that string again
  // would not restore the 0.
  EXPECT_EQ(IntOf(T.GetProp(25)), 0);
  EXPECT_EQ(B->ConnectionString(),
            u"DRIVER=Quillonar;DSN=d;RegionalNumberSettings=True;MinFetchRows=50;Authentication=PingOneBrowserBased;"
            u"IAMRole=r;Data Source=h;User ID=u;SSL Mode=smVerifyCA;Multiple Connections=True");
  // 5439 is the Redshift default, and a value equal to its default is not written.
  T.Set(25, Variant(Integer(5439)));
  // The search would also hit CallbackPort, Proxy Port and SSH Port, so it relies on those still
  // having their defaults.
  EXPECT_EQ(B->ConnectionString().find(u"Port"), String::npos);
  T.Set(25, Variant(Integer(5440)));
  // The semicolons on both sides rule out those longer names and place Port between SSL Mode and
  // Multiple Connections.
  EXPECT_NE(B->ConnectionString().find(u";Port=5440;"), String::npos);
}

TEST(KeywordTables, UserSynonymsSetOneValue) {
  for (const char16_t *Name : {u"UID", u"User", u"UserName", u"User ID", u"user name", u"USERID"}) {
    SCOPED_TRACE(StringToUtf8(Name));
    TPropertyTarget T;
    auto B = TConnectionStringBuilder::Create<TODBCRedshiftConnectionStringBuilder>(T.Getter(), T.Setter());
    B->SetConnectionString(String(Name) + u"=alice");
    EXPECT_EQ(TextOf(T.GetProp(prUsername)), u"alice");
    // Comparing the whole string shows that the synonym is replaced by the main name and that
    // untouched keywords are left out.
    EXPECT_EQ(B->ConnectionString(), u"User ID=alice");
  }
}

}  // namespace
}  // namespace qn
